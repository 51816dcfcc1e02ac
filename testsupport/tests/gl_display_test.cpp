#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "testsupport/gl_display.h"

// The display the helper provides must be a real X server offering GLX, since that is what
// the OpenGL tests of the window need from it.
TEST(GlDisplay, OffersAnXServerWithGlx)
{
    if (!ensureGlDisplay()) {
        if (getenv("CI")) FAIL() << "no X server could be started";
        GTEST_SKIP() << "no X server could be started";
    }
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    EXPECT_STREQ(getenv("QT_QPA_PLATFORM"), "xcb");
    FILE *info = popen("xdpyinfo 2>/dev/null", "r");
    ASSERT_NE(info, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, info)) > 0) text.append(buffer, n);
    EXPECT_EQ(pclose(info), 0);
    EXPECT_NE(text.find("GLX"), std::string::npos);
    EXPECT_TRUE(ensureGlDisplay()); // a second call reuses the same server
}
