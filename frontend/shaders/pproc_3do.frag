// CEL pixel processor on the GPU, full form. The hardware runs two pipelines side by side,
// each a multiplier and two dividers over two sources; the result of one of them, or a mix of
// both steered by the modifier's alpha, is laid over the destination.
//   texUnit0: source CEL   texUnit1: destination frame buffer   texUnit2: modifier
//   xMods[0..8] and xConstants[0..3]: switches and constants of pipeline 0
//   xMods[9..17] and xConstants[4..7]: pipeline 1
//   xMods[18..23]: result selection, blend factor and written alpha
// Switches are compared with 0.25, 0.5 and 0.75 only.

uniform sampler2D texUnit0;
uniform sampler2D texUnit1;
uniform sampler2D texUnit2;
uniform vec3 xConstants[8];
uniform float xMods[24];

vec3 pipeline(int k, int c, vec3 s, vec3 d, vec3 m)
{
    // Secondary divider, primary multiplier and primary divider.
    vec3 e2 = xMods[k] < 0.5 ? xConstants[c] : fract(s * 8.0);
    vec3 g = xMods[k + 1] < 0.25 ? m + 1.0 / 32.0 : (xMods[k + 1] < 0.5 ? xConstants[c + 1] : (floor(s * 8.0) + 1.0) / 8.0);
    vec3 e1 = xConstants[c + 2];
    if (xMods[k + 2] > 0.5) {
        vec3 f = fract(s * 8.0);
        e1 = mix(f, vec3(1.0), vec3(lessThan(f, vec3(0.125))));
    }
    // The two sources.
    vec3 a1 = xMods[k + 3] < 0.5 ? s : d;
    vec3 a2 = xMods[k + 4] < 0.25 ? xConstants[c + 3] : (xMods[k + 4] < 0.5 ? s : d);
    if (xMods[k + 5] > 0.5) a2 -= 0.5;
    a1 = a1 * 8.0 * g / exp2(4.0 * e1);
    a2 = a2 / exp2(4.0 * e2);
    // Combination, halving and wrap-around.
    vec3 r = xMods[k + 6] < 0.25 ? abs(a1 - a2) : (xMods[k + 6] < 0.5 ? a1 - a2 : a1 + a2);
    if (xMods[k + 7] > 0.5) r *= 0.5;
    if (xMods[k + 8] < 0.5) r = fract(r);
    return r;
}

void main()
{
    vec4 s = texture2D(texUnit0, gl_TexCoord[0].st);
    vec4 d = texture2D(texUnit1, gl_TexCoord[1].st);
    vec4 m = texture2D(texUnit2, gl_TexCoord[2].st);
    vec3 r0 = pipeline(0, 0, s.rgb, d.rgb, m.rgb);
    vec3 r1 = pipeline(9, 4, s.rgb, d.rgb, m.rgb);

    // Blend factor: the source's alpha, or the fine bits of a colour held in the lowest
    // step of each channel.
    float a = 1.0;
    if (xMods[20] < 0.25) {
        a = s.a;
    } else if (xMods[20] < 0.5) {
        vec3 low = s.rgb * 32.0;
        if (all(lessThan(low, vec3(1.0)))) a = (fract(low.r) + fract(low.g) + fract(low.b)) / 3.0;
    }

    // Written alpha.
    float w = 0.0;
    if (xMods[21] < 0.25)
        w = m.a;
    else if (xMods[21] < 0.5)
        w = fract(s.b * 16.0) * 2.0;

    vec3 colour;
    if (xMods[18] < 0.5) {
        if (xMods[19] < 0.5) {
            colour = r0;
            if (xMods[22] > 0.5) w = d.a;
        } else {
            colour = r1;
            if (xMods[23] > 0.5) w = d.a;
        }
    } else {
        colour = r1 * m.a + r0 * (1.0 - m.a);
        float w0 = xMods[22] > 0.5 ? d.a : w;
        float w1 = xMods[23] > 0.5 ? d.a : w;
        w = w1 * m.a + w0 * (1.0 - m.a);
    }
    if (xMods[21] > 0.5) w = xMods[21] < 0.75 ? 1.0 : 0.0;

    gl_FragColor = mix(d, vec4(colour, w), a);
}
