// Display list processor, hardware path. The bitmap holds 5-bit colour indices widened to 8
// bits (index << 3) and the P bit in alpha. Each channel looks its index up in its own CLUT
// column, blending towards the next entry by the fraction that the widening left behind, so
// that filtered samples between two pixels blend their CLUT colours. Index 0 in all three
// channels is the background. With direct colour selected, pixels with the P bit show their
// own colour.

uniform sampler2D texUnit0;
uniform vec3 xPal[34]; // CLUT entries 0-31 as (red, green, blue), entry 31 repeated twice
uniform vec3 xBack;
uniform float xSel;

void main()
{
    vec4 texel = texture2D(texUnit0, gl_TexCoord[0].st);
    vec3 t = texel.rgb * (32.0 * 255.0 / 256.0);
    vec3 index = floor(t);
    vec3 fraction = t - index;
    ivec3 i = ivec3(index);
    vec3 result = vec3(mix(xPal[i.r].r, xPal[i.r + 1].r, fraction.r),
                       mix(xPal[i.g].g, xPal[i.g + 1].g, fraction.g),
                       mix(xPal[i.b].b, xPal[i.b + 1].b, fraction.b));
    if (all(lessThan(index, vec3(1.0))))
        result = mix(xBack, result, fraction);
    if (xSel > 0.5)
        result = mix(result, texel.rgb, texel.a);
    gl_FragColor = vec4(result, 1.0);
}
