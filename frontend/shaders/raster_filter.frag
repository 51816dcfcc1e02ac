// Reference fragment stage of a screen shader: it shows the screen texture unchanged and
// declares the uniforms every screen shader is given (the screen texture's unit, its padded
// size and the part of it the picture uses). User shaders take its place.

uniform sampler2D screenTexture;
uniform vec2 textureSize;
uniform vec2 usedTextureSize;

void main()
{
    vec2 texel = clamp(gl_TexCoord[0].st, vec2(0.0), usedTextureSize / textureSize);
    gl_FragColor = vec4(texture2D(screenTexture, texel).rgb, 1.0);
}
