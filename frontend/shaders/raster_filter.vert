// Vertex stage shared by every screen shader: the emulated screen is one textured quad, so the
// position goes through the fixed matrices and texture coordinate set 0 is passed on.

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
