/*
 * Tests the prompt() interface in two ways. The first two tests install a ScriptedPrompt through
 * ScopedPrompt, so calls take queued answers, are logged and fall back to a refusal once the queue
 * is empty. The last test opens real message boxes, which block their caller, so a timer running
 * inside the box's own event loop inspects each one and clicks a button to let the call return.
 */
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include "frontend/prompt.h"
#include "testsupport/gl_display.h"
#include "testsupport/qt_test_app.h"

TEST(Prompt, ScriptedAnswersInOrderAndCancelsWhenEmpty)
{
    ScriptedPrompt scripted;
    scripted.buttons = {QMessageBox::Yes};
    scripted.names = {"/tmp/a.iso"};
    // Declared after scripted, so it is destroyed first and prompt() stops referring to scripted
    // before that object goes away.
    ScopedPrompt scope(&scripted);
    ASSERT_EQ(&prompt(), &scripted);

    EXPECT_EQ(prompt().message(nullptr, Prompt::Question, "t", "q?", QMessageBox::Yes | QMessageBox::No),
              QMessageBox::Yes);
    // Nothing queued: the box is closed, which answers its negative button.
    EXPECT_EQ(prompt().message(nullptr, Prompt::Question, "t", "q?", QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(prompt().message(nullptr, Prompt::Warning, "t", "w"), QMessageBox::Ok);
    EXPECT_EQ(prompt().openFileName(nullptr, "open", "/tmp", "*"), "/tmp/a.iso");
    // Starts true so that the later check proves text() itself cleared it.
    bool ok = true;
    EXPECT_TRUE(prompt().text(nullptr, "t", "l", "v", &ok).isEmpty());
    EXPECT_FALSE(ok);
    // The second question, the warning and the text request found nothing queued; the first
    // question and the file name used up the two answers.
    EXPECT_EQ(scripted.unanswered, 3);
    EXPECT_EQ(scripted.count("message"), 3);
    // Three messages, one file name and one text request are logged, answered or not. This is an
    // ASSERT because the next line indexes the list; index 2 is the third call, the warning.
    ASSERT_EQ(scripted.asked.size(), 5);
    EXPECT_EQ(scripted.asked[2].icon, int(Prompt::Warning));
}

TEST(Prompt, ExecDrivesTheDialogAndScopesNest)
{
    // The dialog needs no display, but the program's one application is made on an X display
    // when one can be had: the OpenGL tests that run after this one in the process need it.
    ensureGlDisplay();
    testApp();
    ScriptedPrompt outer, inner;
    ScopedPrompt outerScope(&outer);
    {
        ScopedPrompt innerScope(&inner);
        // The queued function takes the place of the user: exec() hands it the dialog and returns
        // its int. It serves one exec() only, so the second call below is rejected.
        inner.dialogs.push_back([](QDialog *dialog) {
            dialog->setWindowTitle("driven");
            return int(QDialog::Accepted);
        });
        QDialog dialog;
        EXPECT_EQ(prompt().exec(&dialog), QDialog::Accepted);
        EXPECT_EQ(dialog.windowTitle(), "driven");
        EXPECT_EQ(prompt().exec(&dialog), QDialog::Rejected); // nothing queued
        EXPECT_EQ(inner.unanswered, 1);
    }
    EXPECT_EQ(&prompt(), &outer);
    EXPECT_TRUE(prompt().openUrl(QUrl::fromLocalFile("/tmp/comp.html")));
    ASSERT_EQ(outer.openedUrls.size(), 1);
}

namespace {

// Runs ask() while a timer inspects the box it opens, saves its picture when a name is
// given, and closes it with the button of the given role.
void inspectBox(const std::function<void()> &ask, const std::function<void(QMessageBox *)> &inspect,
                const char *picture, QMessageBox::StandardButton answer)
{
    // Without this flag, an ask() that opened no box would pass with none of the inspect checks
    // run.
    bool seen = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A tick that comes before the box is on screen leaves the timer running, so the next one
        // tries again 5 ms later.
        if (!box || !box->isVisible()) return;
        // Stopped before the inspection so that no later tick can inspect or click the same box
        // again.
        timer.stop();
        seen = true;
        inspect(box);
        if (picture) {
            // An unset or empty variable means the current directory.
            const char *folder = std::getenv("STELVAR_ARTEFACTS");
            const QString path = QString::fromUtf8(folder && *folder ? folder : ".") + '/' + picture;
            EXPECT_TRUE(box->grab().save(path)) << path.toStdString();
        }
        // The click ends the modal loop and lets ask() return. The answer must be one of the box's
        // own buttons, since button() gives null for others.
        box->button(answer)->click();
    });
    timer.start();
    ask();
    EXPECT_TRUE(seen);
}

} // namespace

// The real boxes: a question with its informative text and neither title nor icon, a plain
// notice, and the About box.
TEST(Prompt, WindowBoxesAsTheProgramBuildsThem)
{
    testApp();
    int answer = -1;
    inspectBox(
        [&] {
            answer =
                prompt().question(nullptr, QString::fromUtf8("Удаление: /games/one.iso"),
                                  QString::fromUtf8("Вы действительно хотите удалить файл с компьютера?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        },
        [](QMessageBox *box) {
            EXPECT_EQ(box->text(), QString::fromUtf8("Удаление: /games/one.iso"));
            EXPECT_EQ(box->informativeText(),
                      QString::fromUtf8("Вы действительно хотите удалить файл с компьютера?"));
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->windowTitle(), QString());
            EXPECT_EQ(box->parentWidget(), nullptr);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            // The default is No while the timer clicks Yes, so the answer checked below can't have
            // come from the default.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        },
        "prompt_question.png", QMessageBox::Yes);
    EXPECT_EQ(answer, QMessageBox::Yes);

    inspectBox(
        [&] {
            answer = prompt().message(nullptr, Prompt::NoIcon, QString(),
                                      QString::fromUtf8("Вы должны выбрать BIOS."));
        },
        [](QMessageBox *box) {
            EXPECT_EQ(box->text(), QString::fromUtf8("Вы должны выбрать BIOS."));
            EXPECT_EQ(box->informativeText(), QString());
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->windowTitle(), QString());
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        },
        "prompt_notice.png", QMessageBox::Ok);
    EXPECT_EQ(answer, QMessageBox::Ok);

    QWidget owner;
    // The unclosed paragraph and the line breaks are deliberate input: the box must hold the text
    // exactly as passed.
    const QString body = QString::fromUtf8("<h2>Проект</h2>\n<p>Версия 2.8\n");
    inspectBox([&] { prompt().about(&owner, QString::fromUtf8("О Проекте"), body); },
               [&](QMessageBox *box) {
                   EXPECT_EQ(box->windowTitle(), QString::fromUtf8("О Проекте"));
                   EXPECT_EQ(box->text(), body);
                   EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
               },
               "prompt_about.png", QMessageBox::Ok);
}
