// Main-window commands checked through their real actions: the promotion entries' pages.
#include <gtest/gtest.h>

#include <QAction>

#include "frontend/prompt.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"
#include "shell/tests/window_fixture.h"

namespace {

class WindowPartsTest : public WindowFixture {};

// Each promotion entry opens the store page of the application it names, and nothing else.
TEST_F(WindowPartsTest, PromotionEntriesOpenThePagesOfTheAppsTheyName)
{
    MainWindow &w = openWindow();
    const struct {
        QAction *action;
        const char *name;
        const char *page;
    } entries[] = {
        {w.actSiblingApp1, "Стельвар: Диски",
         "https://play.google.com/store/apps/details?id=org.stelvar.disctool"},
        {w.actSiblingApp2, "Стельвар: Трекер",
         "https://play.google.com/store/apps/details?id=org.stelvar.tracker"},
        {w.actSiblingApp3, "Стельвар: Геймпад",
         "https://play.google.com/store/apps/details?id=org.stelvar.padtest"},
    };
    for (const auto &entry : entries) {
        answers.openedUrls.clear();
        EXPECT_EQ(entry.action->text(), shellText(entry.name));
        EXPECT_TRUE(w.promoBar->actions().contains(entry.action)) << entry.name;
        entry.action->trigger();
        ASSERT_EQ(answers.openedUrls.count(), 1) << entry.name;
        EXPECT_EQ(answers.openedUrls[0], QUrl(QString::fromLatin1(entry.page))) << entry.name;
    }
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
}

} // namespace
