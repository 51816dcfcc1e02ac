#include <QDialog>
#include <gtest/gtest.h>

#include "frontend/prompt.h"
#include "testsupport/gl_display.h"
#include "testsupport/qt_test_app.h"

TEST(Prompt, ScriptedAnswersInOrderAndCancelsWhenEmpty)
{
    ScriptedPrompt scripted;
    scripted.buttons = {QMessageBox::Yes};
    scripted.names = {"/tmp/a.iso"};
    ScopedPrompt scope(&scripted);
    ASSERT_EQ(&prompt(), &scripted);

    EXPECT_EQ(prompt().message(nullptr, Prompt::Question, "t", "q?", QMessageBox::Yes | QMessageBox::No),
              QMessageBox::Yes);
    // Nothing queued: the box is closed, which answers its negative button.
    EXPECT_EQ(prompt().message(nullptr, Prompt::Question, "t", "q?", QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(prompt().message(nullptr, Prompt::Warning, "t", "w"), QMessageBox::Ok);
    EXPECT_EQ(prompt().openFileName(nullptr, "open", "/tmp", "*"), "/tmp/a.iso");
    bool ok = true;
    EXPECT_TRUE(prompt().text(nullptr, "t", "l", "v", &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(scripted.unanswered, 3);
    EXPECT_EQ(scripted.count("message"), 3);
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
