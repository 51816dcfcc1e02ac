// Two instances of the program in one folder, as one process with two main windows: one adds
// a cartridge through its media action, the other ticks "Сохранять пропорции экрана" in its
// settings dialog, and they quit one after the other, in either order. The next start has the
// cartridge in the collection and the setting ticked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "frontend/qfrontend.h"
#include "machine/frontend.h"
#include "settings/qf_config_video.h"
#include "settings/qf_settings.h"
#include "shell/mainwindow.h"
#include "shell/tests/window_fixture.h"

namespace {

const QString kCart = QStringLiteral(Z80_CART_DIR "/sg_cart.sg");

class SharedConfigTest : public WindowFixture {
protected:
    // Opens w's settings on the video page, does what act does with the box and closes the
    // dialog with its window button.
    void onKeepAspect(MainWindow &w, const std::function<void(QCheckBox *, QDialog *)> &act)
    {
        gFrontend = w.frontend;
        answerSettingsOnPage([](qfSettings *settings) { return settings->videoPage; },
                             [&](qfSettings *settings) { act(settings->videoPage->keepAspect, settings); });
        w.actSettings->trigger();
    }

    void tickKeepAspect(MainWindow &w)
    {
        onKeepAspect(w, [](QCheckBox *box, QDialog *) {
            EXPECT_FALSE(box->isChecked());
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
            EXPECT_TRUE(box->isChecked());
        });
        EXPECT_TRUE(w.frontend->keepAspect);
    }

    // The next start in the folder shows both copies' work: the cartridge in its group of the
    // collection, the box ticked in the settings.
    void expectBothAtTheNextStart(const char *picture)
    {
        MainWindow &next = openWindow();
        QTreeWidgetItem *cart = dumpItem(kCart);
        ASSERT_NE(cart, nullptr) << "the cartridge is not in the collection";
        next.library->expandItem(cart->parent());
        screenshot((std::string(picture) + ".png").c_str());
        EXPECT_TRUE(next.frontend->keepAspect);
        onKeepAspect(next, [&](QCheckBox *box, QDialog *dialog) {
            EXPECT_TRUE(box->isChecked());
            dialog->grab().save(QString::fromStdString(artefact(std::string(picture) + "_settings.png")));
        });
        EXPECT_EQ(answers.count(QStringLiteral("message")), 0);
    }
};

TEST_F(SharedConfigTest, CartridgeAddedInOneCopySettingTickedInTheOtherThatQuitsLater)
{
    MainWindow &a = openWindow("<root Platform=\"SMS\"/>");
    MainWindow &b = openSecond();
    addThroughMediaAction(a, answers, kCart);
    closeWindow();
    tickKeepAspect(b);
    quitSecond();
    expectBothAtTheNextStart("shell_shared_config_added_then_ticked");
}

TEST_F(SharedConfigTest, SettingTickedInOneCopyCartridgeAddedInTheOtherThatQuitsLater)
{
    MainWindow &a = openWindow("<root Platform=\"SMS\"/>");
    MainWindow &b = openSecond();
    tickKeepAspect(b);
    quitSecond();
    addThroughMediaAction(a, answers, kCart);
    closeWindow();
    expectBothAtTheNextStart("shell_shared_config_ticked_then_added");
}

} // namespace
