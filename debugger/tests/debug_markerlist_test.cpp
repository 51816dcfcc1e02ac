/*
 * Checks a tree widget that shows named groups of markers, each marker a name with a 64-bit value.
 * One test calls setMarkers repeatedly on the same group and looks at which rows survive, in what
 * order and with what icon. The other shows the list, sends mouse and context menu events to its
 * viewport and reads the arguments of the emitted signals, whose outcome depends on the item made
 * current by the clicks before.
 */
#include "debugger/debug_markerlist.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "debugger/tests/widget_app.h"

namespace {

// One solid colour, so a single pixel is enough to recognise the icon later.
QIcon colourIcon(Qt::GlobalColor colour)
{
    QPixmap pixmap(8, 8);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// The tests count on rows following the order of insertion, not of value: 30, 10, 20 must come out
// as c, a, b.
ATHash<uintx, AString> markers(std::initializer_list<std::pair<uintx, const char *>> entries)
{
    ATHash<uintx, AString> hash;
    for (const auto &entry : entries) hash.insert(entry.first, AString(entry.second));
    return hash;
}

class MarkerListTest : public ::testing::Test {
protected:
    void SetUp() override { widgetApp(); }
};

TEST_F(MarkerListTest, GroupsAreRewrittenInPlace)
{
    debugMarkerList list;
    auto five = markers({{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {0xFFFFFFFFFFFFFFFFull, "top"}});
    EXPECT_EQ(list.setMarkers(AString("Breaks"), five, colourIcon(Qt::red)), 5);
    ASSERT_EQ(list.topLevelItemCount(), 1);
    QTreeWidgetItem *group = list.topLevelItem(0);
    EXPECT_TRUE(group->isExpanded());
    EXPECT_EQ(group->child(4)->data(0, Qt::UserRole).toULongLong(), 0xFFFFFFFFFFFFFFFFull);

    // Five rows shrink to three, so 5 - 3 = 2 rows leave from the front and old row 2 becomes row
    // 0. Comparing the pointer proves that the row was not rebuilt.
    QTreeWidgetItem *kept = group->child(2);
    auto three = markers({{30, "c"}, {10, "a"}, {20, "b"}});
    EXPECT_EQ(list.setMarkers(AString("Breaks"), three, colourIcon(Qt::blue)), 3);
    ASSERT_EQ(list.topLevelItemCount(), 1);
    ASSERT_EQ(group->childCount(), 3);
    EXPECT_EQ(group->child(0), kept) << "the first two rows went, the rest are reused";
    const char *names[] = {"c", "a", "b"};
    const uintx values[] = {30, 10, 20};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(str(group->child(i)->text(0)), names[i]);
        EXPECT_EQ(group->child(i)->data(0, Qt::UserRole).toULongLong(), values[i]);
    }
    EXPECT_EQ(group->icon(0).pixmap(8, 8).toImage().pixel(4, 4), QColor(Qt::blue).rgb());

    ATHash<uintx, AString> none;
    EXPECT_EQ(list.setMarkers(AString("Метки"), none, QIcon()), 0);
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(str(list.topLevelItem(1)->text(0)), "Метки");
    EXPECT_TRUE(list.topLevelItem(1)->isExpanded());
    EXPECT_EQ(list.topLevelItem(1)->childCount(), 0);
    EXPECT_EQ(list.setMarkers(AString("Breaks"), none, QIcon()), 0);
    EXPECT_EQ(list.topLevelItemCount(), 2) << "a group is never removed";
}

TEST_F(MarkerListTest, ActivationAndMenuRequests)
{
    debugMarkerList list;
    list.resize(300, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    auto entries = markers({{0x8000, "reset"}, {0x1234, "loop"}});
    list.setMarkers(AString("Code"), entries, QIcon());
    QSignalSpy activated(&list, &debugMarkerList::activateElement);
    QSignalSpy menu(&list, &debugMarkerList::signalContextMenu);

    // The first point is relative to the viewport, the second is global; the menu signal must
    // carry the global one. The same event object is sent three times.
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(50, 60));
    QApplication::sendEvent(list.viewport(), &request);
    EXPECT_EQ(menu.count(), 0) << "no current item: nothing to offer";
    EXPECT_TRUE(request.isAccepted());

    QTreeWidgetItem *group = list.topLevelItem(0);
    QTreeWidgetItem *loop = group->child(1);
    const QPoint at = list.visualItemRect(loop).center();
    // The clicks make loop the current item. The menu request after them takes its entry from
    // there, not from the row under its own position, which stays at (5, 5) throughout.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(str(activated[0][0].toString()), "Code");
    EXPECT_EQ(activated[0][1].value<uintx>(), 0x1234u);
    QApplication::sendEvent(list.viewport(), &request);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu[0][0].toPoint(), QPoint(50, 60));
    EXPECT_EQ(str(menu[0][1].toString()), "Code");
    EXPECT_EQ(menu[0][2].value<uintx>(), 0x1234u);
    EXPECT_FALSE(menu[0][3].toBool());

    // A group: the menu names it; a double-click toggles it and activates nothing.
    const QPoint groupAt = list.visualItemRect(group).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, groupAt);
    QApplication::sendEvent(list.viewport(), &request);
    ASSERT_EQ(menu.count(), 2);
    EXPECT_EQ(str(menu[1][1].toString()), "Code");
    // A marker may have the value 0 as well, so the last argument is what tells a group from a
    // marker.
    EXPECT_EQ(menu[1][2].value<uintx>(), 0u);
    EXPECT_TRUE(menu[1][3].toBool());
    EXPECT_TRUE(group->isExpanded());
    // Qt's usual toggling stays in force for groups, so the count of activations must remain at
    // the one from loop.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, groupAt);
    EXPECT_FALSE(group->isExpanded());
    EXPECT_EQ(activated.count(), 1);
}

} // namespace
