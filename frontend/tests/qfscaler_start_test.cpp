// The scaling scripts at the window's start: the shell chooses the script before the GL set-up
// has brought any in, and a script whose compile does not end in time is left out with its
// reason in its log while the window comes up.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "frontend/qfrontend.h"
#include "frontend/tests/gl_window_host.h"

namespace {

class ScalerStart : public GlWindowTest {};

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ScalerStart, ChosenScriptIsSelectedOnceSetUpAndSlowOnesAreLeftOut)
{
    QTemporaryDir app;
    ASSERT_TRUE(app.isValid());
    const QString dir = app.path();
    ASSERT_TRUE(QDir(dir).mkpath("scalers"));
    writeText(dir + "/scalers/smooth.as", "void filter(int scale, uint w, uint h) { set(0, 0, 0x7C00); }\n");
    // Thousands of erroneous statements: the compiler takes tens of seconds over them.
    QByteArray errors = "void filter(int scale, uint w, uint h) {\nint x = 0;\n";
    for (int i = 0; i < 24000; ++i) errors += "x+1=" + QByteArray::number(i % 10) + ";\n";
    writeText(dir + "/scalers/errors.as", errors + "}\n");

    auto fe = std::make_unique<TestFrontend>(dir);
    fe->scalerSetUpMs = 1000;
    // As the shell does when its window first shows, before the GL set-up.
    fe->zSetScalingMode(3, "smooth");
    EXPECT_EQ(fe->textureScale, 1);
    QElapsedTimer shown;
    shown.start();
    fe->resize(100, 100);
    fe->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.get()));
    // Only a hang would take this long.
    EXPECT_LT(shown.elapsed(), 10 * fe->scalerSetUpMs);

    EXPECT_EQ(fe->textureScale, 3);
    const uint32_t source[1] = {0x001F};
    uint32_t destination[9] = {};
    EXPECT_EQ(fe->xScaleTexture(destination, source, 1, 1, 3), ScalerHost::RunDone);
    EXPECT_EQ(destination[0], 0x7C00u);
    EXPECT_EQ(destination[8], 0x001Fu);
    EXPECT_EQ(readText(dir + "/scalers/smooth.as.log"), QByteArray());
    EXPECT_TRUE(readText(dir + "/scalers/errors.as.log").startsWith("Skipped errors.as: "))
        << readText(dir + "/scalers/errors.as.log").toStdString();

    // A choice once the scripts are in is selected at once.
    fe->zSetScalingMode(2, "errors");
    EXPECT_EQ(fe->textureScale, 1);
    fe->zSetScalingMode(2, "smooth");
    EXPECT_EQ(fe->textureScale, 2);
}

} // namespace
