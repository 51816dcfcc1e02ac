// The leak checker's suppressions, linked once into every test program. The font configuration
// library, Mesa, the X libraries and D-Bus (reached by Qt's X platform) keep allocations for the
// life of the process that the leak checker would report at exit.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libX11\nleak:libxcb\nleak:libdbus\n";
}
