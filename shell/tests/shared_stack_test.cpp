// Two instances of the program in one folder running one game, as one process with two main
// windows: each has its own collection with a station on the game's stack (the global
// frontend pointer follows the window whose turn it is, as each process has its own). In turn
// they save with F5, quick-save with F4, delete states from their lists with the Delete key
// and load with F8 and a double click. A save lands after every state the other saved, also
// after the other replaced the stack's file by a deletion; a deletion or a load chosen on a
// list the other has made outdated takes exactly the chosen state, found again at its new
// place, or, when that state is gone, nothing, with a word to the user; at the end every
// state reported saved and not deleted is in the stack and loads back to its moment. Each
// list follows the other instance's changes without an action, its choice kept on its state.
// A stack another process holds costs an action one wait and a word, and the start none.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <functional>
#include <memory>
#include <vector>

#include "acore/aqt.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/qfrontend.h"
#include "machine/frontend.h"
#include "savestate/savestation.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/tests/window_fixture.h"
#include "testsupport/log_count.h"
#include "testsupport/stack_holder.h"

namespace {

const QString kCart = QStringLiteral(Z80_CART_DIR "/sms_master.sms");

class SharedStackTest : public WindowFixture {
protected:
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

    // Keeps w's list as it is, as in the moment between the other instance's change and the
    // list following it; let go, the list follows the stack again.
    static void holdList(MainWindow &w, bool still)
    {
        for (QObject *follower :
             w.library->findChildren<QFileSystemWatcher *>(QString(), Qt::FindDirectChildrenOnly))
            follower->blockSignals(still);
        for (QObject *follower : w.library->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            follower->blockSignals(still);
    }

    // The state items of w's list, newest first.
    static QList<QTreeWidgetItem *> listed(MainWindow &w)
    {
        QList<QTreeWidgetItem *> items;
        for (int i = 0; i < w.library->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = w.library->topLevelItem(i);
            for (int j = 0; j < group->childCount(); ++j)
                if (dumpLibrary::itemKindOf(group->child(j)) == dumpLibrary::itemState)
                    items << group->child(j);
        }
        return items;
    }

    // The first line of w's states group and its tool tip.
    static QString stateNote(MainWindow &w)
    {
        for (int i = 0; i < w.library->topLevelItemCount(); ++i) {
            QTreeWidgetItem *group = w.library->topLevelItem(i);
            if (dumpLibrary::itemKindOf(group) == dumpLibrary::itemStates && group->childCount() > 0)
                return group->child(0)->text(0) + '\n' + group->child(0)->toolTip(0);
        }
        return QString();
    }

    // Whether w's list shows the stack as it is: the times of its states, newest first.
    static bool listsTheStack(MainWindow &w)
    {
        saveStation station("SMS/Machine-Save-States/sms_master.states", "SMS");
        QStringList times;
        for (int i = station.stateCount() - 1; i >= 0; --i) {
            const QString time = toQString(station.stateTime(i));
            times << (station.stateFlags(i) & saveStation::TemporaryState ? "*** " + time + " ***" : time);
        }
        QStringList shown;
        for (const QTreeWidgetItem *item : listed(w)) shown << item->text(0);
        return shown == times;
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
    holdList(a, true);
    holdList(b, true);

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
    // loads that state, found at its new place.
    runFrames(b, 1);
    loadListed(b, 2);
    EXPECT_EQ(answers.count(QStringLiteral("message")), 1);
    ASSERT_NE(b.platform, nullptr);
    EXPECT_EQ(b.platform->tickCounter, b4);

    // A deletes the oldest state, which B's list still shows: a double click on it loads
    // nothing, says why, and leaves B's machine running where it was.
    deleteListed(a, 0);
    runFrames(b, 1);
    const uint32_t running = b.platform->tickCounter;
    loadListed(b, 0);
    ASSERT_EQ(answers.count(QStringLiteral("message")), 2);
    EXPECT_EQ(answers.asked.last().text,
              QString::fromUtf8("Список сохранений устарел: стек изменила другая копия программы. Ничего не "
                                "загружено, выберите состояние в обновлённом списке."));
    ASSERT_NE(b.platform, nullptr);
    EXPECT_EQ(b.platform->tickCounter, running);

    // F8 in A loads the newest state, B's quick save.
    press(a, Qt::Key_F8);
    ASSERT_NE(a.platform, nullptr);
    EXPECT_EQ(a.platform->tickCounter, b4);
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{b4}));

    // Let go, each list follows the other's saves without an action. A chooses B's next
    // state as its list shows it; B's save after it comes on top, and A's choice stays on the
    // state, a row further down. (A's deletion wrote B's quick save again in full, which
    // made it a state of its own.)
    holdList(a, false);
    holdList(b, false);
    runFrames(b, 2);
    const uint32_t b5 = press(b, Qt::Key_F5);
    turn(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listsTheStack(a); }, 5000));
    const int count = int(listed(a).size());
    QTreeWidgetItem *chosen = chooseListed(a, count - 1);
    ASSERT_NE(chosen, nullptr);
    const QString chosenTime = chosen->text(0);
    runFrames(b, 2);
    const uint32_t b6 = press(b, Qt::Key_F5);
    turn(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listsTheStack(a) && listed(a).size() == count + 1; }, 5000));
    QTreeWidgetItem *current = a.library->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), chosenTime);
    EXPECT_EQ(current->data(0, dumpLibrary::roleKey).toInt(), count - 1);
    EXPECT_EQ(listed(a).indexOf(current), 1);
    EXPECT_EQ(a.library->selectedItems(), QList<QTreeWidgetItem *>{current});
    EXPECT_EQ(stackTicks(a), (std::vector<uint32_t>{b4, b5, b6}));
    EXPECT_EQ(answers.count(QStringLiteral("message")), 2);
}

// Another process holds the stack and does not let go (an instance stopped in a debugger; here
// another open file description holding the lock). A load chosen on the list shown before,
// the Delete key, F8, F5 and power-off each wait once and say that the stack is busy; another
// instance starts without waiting and its list says the stack is busy. Once the holder lets
// go, both lists show the stack, which is as it was.
TEST_F(SharedStackTest, AStackHeldElsewhereCostsAnActionOneWaitAndAWord)
{
    MainWindow &a = openWindow("<root Platform=\"SMS\"/>");
    addThroughMediaAction(a, answers, kCart);
    attachAndPowerOn(a);
    if (HasFatalFailure()) return;
    runFrames(a, 3);
    const uint32_t saved = press(a, Qt::Key_F5);
    ASSERT_EQ(listed(a).size(), 1);
    const QString stack = QStringLiteral("SMS/Machine-Save-States/sms_master.states");
    const QByteArray before = [&] {
        QFile file(stack);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // A short wait for the test, put back however it ends.
    struct shortWait {
        int before = saveStation::lockWaitMs;
        shortWait() { saveStation::lockWaitMs = 300; }
        ~shortWait() { saveStation::lockWaitMs = before; }
    } const patience;
    const LogCount waits("stays held by another station; given up");
    StackHolder holder(stack.toStdString());
    ASSERT_TRUE(holder.held());

    const QString loadBusy =
        QString::fromUtf8("Не удалось загрузить состояние: стек сохранений занят другой копией "
                          "программы. Попробуйте ещё раз, когда она его освободит.");
    const QString saveBusy =
        QString::fromUtf8(
            "Не удалось сохранить состояние эмуляции в %1/SMS/Machine-Save-States: стек сохранений "
            "занят другой копией программы.")
            .arg(a.appDir);
    // A short line in the list, whose tool tip says the whole.
    const QString listBusy =
        QString::fromUtf8("Стек занят другой копией\nСтек сохранений занят другой копией "
                          "программы. Список появится, когда она его освободит.");
    struct Step {
        const char *what;
        std::function<void()> act;
        QString said;
    };
    const Step steps[] = {
        {"a load from the list shown before", [&] { loadListed(a, 0); }, loadBusy},
        {"the Delete key", [&] { deleteListed(a, 0); },
         QString::fromUtf8("Не удалось удалить состояния: стек сохранений занят другой копией программы. "
                           "Ничего не удалено.")},
        {"F8", [&] { press(a, Qt::Key_F8); }, loadBusy},
        {"F5", [&] { press(a, Qt::Key_F5); }, saveBusy},
    };
    int asked = answers.count(QStringLiteral("message"));
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t tick = a.platform->tickCounter;
        step.act();
        ASSERT_EQ(answers.count(QStringLiteral("message")), ++asked);
        EXPECT_EQ(answers.asked.last().text, step.said);
        EXPECT_EQ(waits.count(), 1);
        waits.count() = 0;
        ASSERT_NE(a.platform, nullptr) << "the machine runs on";
        EXPECT_EQ(a.platform->tickCounter, tick);
    }
    // The list says why it shows no state.
    EXPECT_EQ(stateNote(a), listBusy);
    a.library->expandAll();
    screenshot("shell_shared_stack_2_busy.png");

    // The second instance starts on the game A runs (its configuration, written now).
    ASSERT_TRUE(a.saveConfig());
    MainWindow &b = openSecond();
    EXPECT_EQ(waits.count(), 0) << "the start never waits";
    EXPECT_EQ(b.library->gameName(), QStringLiteral("sms_master"));
    EXPECT_TRUE(listed(b).isEmpty());
    EXPECT_EQ(stateNote(b), listBusy);

    // Power-off's save says so too, and the machine goes off.
    turn(a);
    a.actPower->trigger();
    ASSERT_EQ(answers.count(QStringLiteral("message")), ++asked);
    EXPECT_EQ(answers.asked.last().text, saveBusy);
    EXPECT_EQ(waits.count(), 1);
    EXPECT_EQ(a.platform, nullptr);

    holder.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(a).size() == 1 && listed(b).size() == 1; }, 5000));
    QFile file(stack);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    turn(b);
    b.actTestMode->trigger();
    QTest::keyClick(b.frontend, Qt::Key_F8);
    ASSERT_NE(b.platform, nullptr);
    EXPECT_EQ(b.platform->tickCounter, saved);
}

} // namespace
