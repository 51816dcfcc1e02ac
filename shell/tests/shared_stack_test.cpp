// Two instances of the program in one folder running one game, as one process with two main
// windows: each has its own collection with a station on the game's stack (the global
// frontend pointer follows the window whose turn it is, as each process has its own). In turn
// they save with F5, quick-save with F4, delete states from their lists with the Delete key
// and load with F8 and a double click. A save lands after every state the other saved, also
// after the other replaced the stack's file by a deletion; a deletion chosen on a list the
// other has made outdated removes exactly the chosen state, found again at its new place, or,
// when that state is gone, nothing, with a word to the user; a state chosen to load on an
// outdated list loads only from the refreshed one; at the end every state reported saved and
// not deleted is in the stack and loads back to its moment.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidgetItem>
#include <memory>
#include <vector>

#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/qfrontend.h"
#include "machine/frontend.h"
#include "savestate/savestation.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/tests/window_fixture.h"

namespace {

const QString kCart = QStringLiteral(Z80_CART_DIR "/sms_master.sms");

class SharedStackTest : public WindowFixture {
protected:
    void TearDown() override
    {
        if (second) {
            second->close();
            settle();
            second.reset();
        }
        WindowFixture::TearDown();
    }

    // The second instance, started in the same folder once the first has added the cartridge.
    MainWindow &openSecond()
    {
        second = std::make_unique<MainWindow>();
        second->setGeometry(QRect(QPoint(0, 0), QSize(1200, 800)));
        second->show();
        settle();
        return *second;
    }

    // Attaches the cartridge by a double click on its item and powers the machine on in the
    // accelerated mode.
    void attachAndPowerOn(MainWindow &w)
    {
        turn(w);
        QTreeWidgetItem *dump = nullptr;
        for (int i = 0; i < w.library->topLevelItemCount() && !dump; ++i) {
            QTreeWidgetItem *group = w.library->topLevelItem(i);
            for (int j = 0; j < group->childCount() && !dump; ++j)
                if (group->child(j)->data(0, dumpLibrary::roleKey).toString() == kCart)
                    dump = group->child(j);
        }
        ASSERT_NE(dump, nullptr);
        w.library->setCurrentItem(dump);
        w.library->scrollToItem(dump);
        QTest::mouseDClick(w.library->viewport(), Qt::LeftButton, Qt::NoModifier,
                           w.library->visualItemRect(dump).center());
        ASSERT_EQ(w.library->gameName(), QStringLiteral("sms_master"));
        w.actTestMode->trigger();
        w.actPower->trigger();
        ASSERT_NE(w.platform, nullptr);
    }

    // w's turn: its frontend serves the machine, its window is on top and has the focus.
    static void turn(MainWindow &w)
    {
        gFrontend = w.frontend;
        w.raise();
        w.activateWindow();
        w.frontend->setFocus();
        settle(20);
    }

    static void runFrames(MainWindow &w, int n)
    {
        turn(w);
        for (int i = 0; i < n; ++i) ASSERT_TRUE(mainLoopIteration(w));
    }

    // Presses a key on the picture, as a person does for F5, F4 and F8; answers the tick
    // counter of the machine at that moment.
    static uint32_t press(MainWindow &w, Qt::Key key)
    {
        turn(w);
        const uint32_t tick = w.platform->tickCounter;
        QTest::keyClick(w.frontend, key);
        return tick;
    }

    // The item that w's list shows for state index, selected and current.
    static QTreeWidgetItem *chooseListed(MainWindow &w, int index)
    {
        turn(w);
        QTreeWidgetItem *chosen = nullptr;
        for (int i = 0; i < w.library->topLevelItemCount() && !chosen; ++i) {
            QTreeWidgetItem *group = w.library->topLevelItem(i);
            for (int j = 0; j < group->childCount() && !chosen; ++j)
                if (dumpLibrary::itemKindOf(group->child(j)) == dumpLibrary::itemState &&
                    group->child(j)->data(0, dumpLibrary::roleKey).toInt() == index)
                    chosen = group->child(j);
        }
        EXPECT_NE(chosen, nullptr) << "no state " << index << " listed";
        if (!chosen) return nullptr;
        w.library->clearSelection();
        w.library->setCurrentItem(chosen);
        chosen->setSelected(true);
        w.library->scrollToItem(chosen);
        return chosen;
    }

    // Presses Delete on the list with the state chosen.
    static void deleteListed(MainWindow &w, int index)
    {
        if (chooseListed(w, index)) QTest::keyClick(w.library, Qt::Key_Delete);
    }

    // Double-clicks the state in the list, which loads it.
    static void loadListed(MainWindow &w, int index)
    {
        if (QTreeWidgetItem *chosen = chooseListed(w, index))
            QTest::mouseDClick(w.library->viewport(), Qt::LeftButton, Qt::NoModifier,
                               w.library->visualItemRect(chosen).center());
    }

    // The stack as a fresh open finds it: the tick counter each state loads back to, into the
    // running machine of w.
    static std::vector<uint32_t> stackTicks(MainWindow &w)
    {
        turn(w);
        saveStation station("SMS/Machine-Save-States/sms_master.states", "SMS");
        std::vector<uint32_t> ticks;
        for (int i = 0; i < station.stateCount(); ++i)
            ticks.push_back(station.Load(w.platform, i) ? w.platform->tickCounter : 0);
        return ticks;
    }

    std::unique_ptr<MainWindow> second;
};

TEST_F(SharedStackTest, TwoInstancesSaveQuickSaveAndDeleteOneGameInTurn)
{
    MainWindow &a = openWindow("<root Platform=\"SMS\"/>");
    addThroughMediaAction(a, answers, kCart);
    MainWindow &b = openSecond();
    attachAndPowerOn(a);
    if (HasFatalFailure()) return;
    attachAndPowerOn(b);
    if (HasFatalFailure()) return;

    // The machines run apart, so every moment saved has a tick counter of its own.
    runFrames(a, 5);
    const uint32_t a1 = press(a, Qt::Key_F5);
    runFrames(a, 3);
    press(a, Qt::Key_F4);
    runFrames(b, 9);
    const uint32_t b1 = press(b, Qt::Key_F5); // gives way to A's quick save
    runFrames(a, 2);
    const uint32_t a3 = press(a, Qt::Key_F5);
    runFrames(b, 2);
    press(b, Qt::Key_F4);
    runFrames(a, 2);
    const uint32_t a4 = press(a, Qt::Key_F4); // over B's quick save
    if (HasFatalFailure()) return;
    // Loaded in order, the newest last: A's machine is back at the moment it just saved.
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{a1, b1, a3, a4}));

    // A deletes B's state from the middle: the stack's file is replaced. B, whose station was
    // opened on the old file, saves over A's quick save into the new one.
    deleteListed(a, 1);
    runFrames(b, 2);
    const uint32_t b3 = press(b, Qt::Key_F5);
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{a1, a3, b3}));
    EXPECT_EQ(answers.count(QStringLiteral("message")), 0);

    // A's list still shows its quick save, which B's save replaced: deleting it deletes
    // nothing and says why. A saves nothing more, so its machine may take the loads below.
    deleteListed(a, 2);
    ASSERT_EQ(answers.count(QStringLiteral("message")), 1);
    EXPECT_EQ(answers.asked.last().text,
              QString::fromUtf8("Список сохранений устарел: стек изменила другая копия программы. Ничего не "
                                "удалено, выберите состояния в обновлённом списке."));
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{a1, a3, b3}));

    // A's list, refreshed, shows B's state at index 2. B quick-saves and deletes the oldest
    // state, so B's state moves to index 1; A deletes it from its list all the same.
    runFrames(b, 2);
    const uint32_t b4 = press(b, Qt::Key_F4);
    deleteListed(b, 0);
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{a3, b3, b4}));
    deleteListed(a, 2);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);
    screenshot("shell_shared_stack_1_lists.png");

    // B's list still shows its quick save at index 2, now at index 1: a double click on it
    // loads nothing, says why, and leaves B's machine running where it was.
    runFrames(b, 1);
    const uint32_t running = b.platform->tickCounter;
    loadListed(b, 2);
    ASSERT_EQ(answers.count(QStringLiteral("message")), 2);
    EXPECT_EQ(answers.asked.last().text,
              QString::fromUtf8("Список сохранений устарел: стек изменила другая копия программы. Ничего не "
                                "загружено, выберите состояние в обновлённом списке."));
    ASSERT_NE(b.platform, nullptr);
    EXPECT_EQ(b.platform->tickCounter, running);
    // From the refreshed list the same state loads.
    loadListed(b, 1);
    ASSERT_NE(b.platform, nullptr);
    EXPECT_EQ(b.platform->tickCounter, b4);

    // F8 in A loads the newest state, B's quick save.
    press(a, Qt::Key_F8);
    ASSERT_NE(a.platform, nullptr);
    EXPECT_EQ(a.platform->tickCounter, b4);
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{a3, b4}));
}

} // namespace
