// Display list processor, hardware path: a bitmap's frame-buffer object drawn through the
// CLUT of the lines it stands for.

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
