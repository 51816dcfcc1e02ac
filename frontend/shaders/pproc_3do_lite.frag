// CEL pixel processor on the GPU, simple form: the source's colour is laid over the
// destination by the source's alpha. The alpha written with it is a constant or the
// modifier's alpha.
//   texUnit0: source CEL   texUnit1: destination frame buffer   texUnit2: modifier
//   xMods[0] > 0.5: write the modifier's alpha, else xMods[1]

uniform sampler2D texUnit0;
uniform sampler2D texUnit1;
uniform sampler2D texUnit2;
uniform float xMods[2];

void main()
{
    vec4 s = texture2D(texUnit0, gl_TexCoord[0].st);
    vec4 d = texture2D(texUnit1, gl_TexCoord[1].st);
    vec4 m = texture2D(texUnit2, gl_TexCoord[2].st);
    float written = xMods[0] > 0.5 ? m.a : xMods[1];
    gl_FragColor = mix(d, vec4(s.rgb, written), s.a);
}
