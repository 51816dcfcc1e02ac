// The scaling scripts at the window's start: the shell chooses the script before the GL set-up
// has brought any in; the window does not wait for a script past the start's time, each script
// arrives in the settings' list when its compile ends, the chosen one is selected the moment it
// is in, a script over its limit is refused with that reason, and no compiler outlives the
// frontend.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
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

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(ScalerStart, ChosenScriptArrivesAfterTheWindowShowsAndIsSelected)
{
    QTemporaryDir app;
    ASSERT_TRUE(app.isValid());
    const QString dir = app.path();
    ASSERT_TRUE(QDir(dir).mkpath("scalers"));
    // Long enough to go to a compiler.
    writeText(dir + "/scalers/smooth.as",
              "void filter(int scale, uint w, uint h) { set(0, 0, 0x7C00); }\n// " + QByteArray(16384, '-') +
                  "\n");
    writeText(dir + "/scalers/tiny.as", "void filter(int scale, uint w, uint h) {}\n");
    // Thousands of erroneous statements: the compiler takes tens of seconds over them.
    QByteArray errors = "void filter(int scale, uint w, uint h) {\nint x = 0;\n";
    for (int i = 0; i < 24000; ++i) errors += "x+1=" + QByteArray::number(i % 10) + ";\n";
    writeText(dir + "/scalers/errors.as", errors + "}\n");

    auto fe = std::make_unique<TestFrontend>(dir);
    // The window waits for none of them.
    fe->scalerSetUpMs = 0;
    fe->scalerCpuLimitMs = 1000;
    QSignalSpy lists(fe.get(), &QFrontend::signalScalerList);
    QSignalSpy states(fe.get(), &QFrontend::signalScalerStates);
    // As the shell does when its window first shows, before the GL set-up.
    fe->zSetScalingMode(3, "smooth");
    EXPECT_EQ(fe->textureScale, 1);
    fe->resize(100, 100);
    fe->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.get()));
    ASSERT_GE(lists.count(), 1);
    EXPECT_EQ(lists.at(0).at(0).toStringList(), QStringList());
    QStringList compiling = states.at(0).at(0).toStringList();
    compiling.sort();
    EXPECT_EQ(compiling, QStringList({"errors", "smooth", "tiny"}));
    ASSERT_TRUE(fe->scalerSetUp);
    const std::vector<pid_t> compilers = fe->scalerSetUp->compilerProcesses();
    EXPECT_FALSE(compilers.empty());

    // The chosen script is selected the moment it is in, and scales the textures.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fe->textureScale == 3; }, 60000));
    const uint32_t source[1] = {0x001F};
    uint32_t destination[9] = {};
    EXPECT_EQ(fe->xScaleTexture(destination, source, 1, 1, 3), ScalerHost::RunDone);
    EXPECT_EQ(destination[0], 0x7C00u);
    EXPECT_EQ(destination[8], 0x001Fu);

    // The slow one is refused by its limit, and then every compiler has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fe->scalerSetUp; }, 60000));
    EXPECT_EQ(readText(dir + "/scalers/errors.as.log"),
              "Skipped errors.as: compiling it took more than 1 s of processor time\n");
    QStringList listed = lists.last().at(0).toStringList();
    listed.sort();
    EXPECT_EQ(listed, QStringList({"smooth", "tiny"}));
    EXPECT_EQ(states.last().at(0).toStringList(), QStringList());
    EXPECT_EQ(states.last().at(1).toStringList(), QStringList({"errors.as"}));
    for (const pid_t pid : compilers) EXPECT_TRUE(processGone(pid)) << pid;

    // A choice once the scripts are in is selected at once.
    fe->zSetScalingMode(2, "errors");
    EXPECT_EQ(fe->textureScale, 1);
    fe->zSetScalingMode(2, "tiny");
    EXPECT_EQ(fe->textureScale, 2);

    // A frontend that goes while scripts compile takes its compilers with it.
    fe = std::make_unique<TestFrontend>(dir);
    fe->scalerSetUpMs = 0;
    fe->resize(100, 100);
    fe->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fe.get()));
    ASSERT_TRUE(fe->scalerSetUp);
    const std::vector<pid_t> working = fe->scalerSetUp->compilerProcesses();
    EXPECT_FALSE(working.empty());
    fe.reset();
    for (const pid_t pid : working) EXPECT_TRUE(processGone(pid)) << pid;
}

} // namespace
