// Main-window commands checked through their real actions: the promotion entries' pages and
// the banner sheet's own failure report.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QImage>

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

// A banner sheet that cannot be written is reported in the sheet's own words.
TEST_F(WindowPartsTest, BannerSheetThatCannotBeWrittenIsReportedAsSuch)
{
    MainWindow &w = openWindow("<root Platform=\"SMS\"/>");
    ASSERT_EQ(w.platformName, QStringLiteral("SMS"));
    QImage banner(40, 30, QImage::Format_RGB32);
    banner.fill(QColor(0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(banner.save(&buffer, "PNG"));
    QDir().mkpath(QStringLiteral("SMS/CARTRIDGE"));
    put("SMS/CARTRIDGE/a.anno", "<anno><banner>" + bytes.toBase64().toStdString() + "</banner></anno>");
    // A folder stands where the sheet would go.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("SMS_banner.png")));

    w.actGenBanner->trigger();
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_EQ(answers.asked.last().icon, int(Prompt::Warning));
    EXPECT_EQ(
        answers.asked.last().text,
        shellText("Не удалось сохранить лист баннеров в файл %1.").arg(QStringLiteral("SMS_banner.png")));
}

} // namespace
