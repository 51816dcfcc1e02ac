/*
 * Checks a tree of split panels, addressed by paths of l and r, in live windows driven by mouse
 * clicks. The fixture shows a layout, waits until it is active and moves the focus by clicking,
 * because splitting, closing and placing without a path depend on the focused panel. The tests
 * follow content through splits, replacements and merges, carry a layout through an AXObject tree
 * into a second layout, and load malformed or oversized trees. Leaf paths serve as the measure of
 * the shape.
 */
#include "debugger/debug_layout.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

#include "acore/axobject.h"
#include "debugger/tests/widget_app.h"

namespace {

// paths({""}) is a list holding one empty path, which stands for a lone root panel; it is not an
// empty list.
QStringList paths(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *p : list) out.append(QString::fromLatin1(p));
    return out;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { widgetApp(); }

    void open(ATreeLayout &layout)
    {
        layout.resize(600, 400);
        layout.show();
        // Keyboard focus needs an active window, so this must come before focusPanel is used. A
        // failed ASSERT leaves only this helper; the test itself goes on.
        QApplication::setActiveWindow(&layout);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&layout));
    }

    // Gives the keyboard focus to a panel's content by clicking it.
    void focusPanel(ATreeLayout &layout, const char *path)
    {
        QWidget *content = layout.widgetAt(QString::fromLatin1(path));
        ASSERT_NE(content, nullptr) << path;
        QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QApplication::processEvents();
        // An empty panel's container takes the focus itself.
        ASSERT_EQ(layout.containerOf(layout.focusedWidget()), layout.containerOf(content)) << path;
    }

    ATLContaner *panel(ATreeLayout &layout, const char *path)
    {
        QWidget *content = layout.widgetAt(QString::fromLatin1(path));
        return content ? layout.containerOf(content) : nullptr;
    }
};

TEST_F(LayoutTest, SplitCloseAndPlace)
{
    ATreeLayout layout;
    open(layout);
    QSignalSpy focusSpy(&layout, &ATreeLayout::focusAppalyWidget);
    // QPointer turns null when its widget is deleted, which tells content that was moved from
    // content that was destroyed.
    QPointer<QWidget> initial = layout.widgetAt(QString());
    EXPECT_EQ(layout.leafPaths(), paths({""}));

    // The old content moves to the first half and the path of the new second half comes back.
    // false puts the halves side by side and true stacks them, saved further down as 1
    // (Qt::Horizontal) and 2 (Qt::Vertical).
    EXPECT_EQ(layout.split(false), QStringLiteral("r"));
    EXPECT_EQ(layout.widgetAt(QStringLiteral("l")), initial.data());
    EXPECT_EQ(layout.widgetAt(QString()), nullptr) << "the root is a splitter now";

    QLineEdit *editor = new QLineEdit;
    editor->setProperty("title-string", QStringLiteral("Registers"));
    EXPECT_TRUE(layout.setWidgetAt(QStringLiteral("r"), editor));
    EXPECT_EQ(str(panel(layout, "r")->titleLabel()->text()), "Registers");
    focusPanel(layout, "r");
    // Weight 75 is QFont::Bold and 50 is QFont::Normal: the title of the focused panel is the bold
    // one.
    EXPECT_EQ(panel(layout, "r")->titleLabel()->font().weight(), 75);
    // The focus is in r, so r itself is split: the editor goes from r to rl and the new panel is
    // rr.
    EXPECT_EQ(layout.split(true), QStringLiteral("rr"));
    EXPECT_EQ(layout.leafPaths(), paths({"l", "rl", "rr"}));
    EXPECT_EQ(layout.widgetAt(QStringLiteral("rl")), editor);

    // Any character other than "l" is the second child; bad paths change nothing.
    QWidget *second = new QLineEdit;
    EXPECT_TRUE(layout.setWidgetAt(QStringLiteral("xx"), second));
    EXPECT_EQ(layout.widgetAt(QStringLiteral("rr")), second);
    QWidget *stray = new QWidget;
    // r is a splitter by now and lr would lie below the panel l, so both are refused. A refused
    // widget is not taken over, which is why the test deletes stray itself.
    EXPECT_FALSE(layout.setWidgetAt(QStringLiteral("r"), stray));
    EXPECT_FALSE(layout.setWidgetAt(QStringLiteral("lr"), stray));
    EXPECT_EQ(layout.widgetAt(QStringLiteral("rlr")), nullptr);
    delete stray;

    // Focus in rl: its content survives, rr's is deleted, r is a panel again.
    focusPanel(layout, "rl");
    EXPECT_EQ(panel(layout, "l")->titleLabel()->font().weight(), 50);
    QPointer<QWidget> deleted = second;
    layout.closeFocused();
    EXPECT_TRUE(deleted.isNull());
    EXPECT_EQ(layout.leafPaths(), paths({"l", "r"}));
    EXPECT_EQ(layout.widgetAt(QStringLiteral("r")), editor);
    ATLContaner *merged = panel(layout, "r");
    EXPECT_FALSE(merged->titleBar()->isHidden());
    EXPECT_EQ(layout.focusedWidget(), merged);
    EXPECT_EQ(focusSpy.last()[0].value<QWidget *>(), merged);

    // Placing the widget a panel already shows, or another panel's widget, deletes neither.
    focusPanel(layout, "r");
    layout.setWidget(editor);
    layout.setWidget(editor);
    EXPECT_EQ(layout.widgetAt(QStringLiteral("r")), editor);
    EXPECT_FALSE(initial.isNull());
    // The editor moves from r to l. r is not left bare but receives some other widget, while the
    // former content of l has no place any more.
    EXPECT_TRUE(layout.setWidgetAt(QStringLiteral("l"), editor));
    EXPECT_EQ(layout.widgetAt(QStringLiteral("l")), editor);
    EXPECT_NE(layout.widgetAt(QStringLiteral("r")), nullptr);
    EXPECT_NE(layout.widgetAt(QStringLiteral("r")), editor);
    EXPECT_TRUE(initial.isNull()) << "the replaced content of l is deleted";

    // Closing the last panel does nothing.
    focusPanel(layout, "l");
    // Closing keeps the focused content and drops the sibling: r goes and the editor becomes the
    // content of the root. The second call finds no split left.
    layout.closeFocused();
    layout.closeFocused();
    EXPECT_EQ(layout.leafPaths(), paths({""}));
    layout.closeFocused();
    EXPECT_EQ(layout.widgetAt(QString()), editor);
}

TEST_F(LayoutTest, SaveAndLoad)
{
    ATreeLayout layout;
    open(layout);
    layout.split(false);
    focusPanel(layout, "r");
    layout.split(true);
    AXObject element(AString("Layout"));
    layout.saveLayout(&element);
    EXPECT_EQ(element.attribute(AString("ori")).toInt(), 1);
    ASSERT_NE(element.find(AString("state")), nullptr);
    EXPECT_FALSE(element.find(AString("state"))->value.toString().isEmpty());
    ASSERT_NE(element.find(AString("left")), nullptr);
    // A panel is saved as a node without children, while a splitter carries ori, state, left and
    // right.
    EXPECT_EQ(element.find(AString("left"))->children.count(), 0);
    AXObject *right = element.find(AString("right"));
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->attribute(AString("ori")).toInt(), 2);
    EXPECT_NE(right->find(AString("state")), nullptr);
    EXPECT_NE(right->find(AString("left")), nullptr);
    EXPECT_NE(right->find(AString("right")), nullptr);

    ATreeLayout copy;
    open(copy);
    QLineEdit *old = new QLineEdit;
    copy.setWidget(old);
    QSignalSpy spy(&copy, &ATreeLayout::focusAppalyWidget);
    copy.loadLayout(&element);
    EXPECT_EQ(copy.leafPaths(), paths({"l", "rl", "rr"}));
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(spy.last()[0].value<QWidget *>(), nullptr);
    EXPECT_EQ(copy.focusedWidget(), nullptr) << "the focus pointer is cleared by the reset";
    EXPECT_EQ(str(panel(copy, "rr")->titleLabel()->text()), "Нет содержимого");
    EXPECT_EQ(old->parent(), &copy) << "a content taken out by the load stays with the layout";
    QSplitter *inner =
        qobject_cast<QSplitter *>(copy.containerOf(copy.widgetAt(QStringLiteral("rl")))->parentWidget());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->orientation(), Qt::Vertical);

    // Saving the copy gives the same element again.
    AXObject again(AString("Layout"));
    copy.saveLayout(&again);
    EXPECT_EQ(str(again.printXml()), str(element.printXml()));

    // After a reset that took out the focused widget, splitting and placing still work.
    focusPanel(copy, "rl");
    copy.reset();
    EXPECT_EQ(copy.leafPaths(), paths({""}));
    EXPECT_EQ(copy.split(true), QStringLiteral("r"));
    // setWidget takes no path and returns the one it used: here l, not the fresh r that split has
    // just returned.
    EXPECT_EQ(copy.setWidget(new QLineEdit), QStringLiteral("l"));
}

TEST_F(LayoutTest, BadSavedForms)
{
    ATreeLayout layout;
    open(layout);

    AXObject onlyLeft(AString("Layout"));
    onlyLeft.setAttribute(AString("ori"), AVariant(2));
    onlyLeft.node(AString("left"));
    // A splitter needs both halves. With left alone the node reads as a single panel, even though
    // ori is set.
    layout.loadLayout(&onlyLeft);
    EXPECT_EQ(layout.leafPaths(), paths({""}));

    // No "ori", a broken state: a horizontal split with default sizes.
    AXObject noOri(AString("Layout"));
    noOri.node(AString("state"))->setText(AVariant(AString("zz12")));
    noOri.node(AString("left"));
    noOri.node(AString("right"));
    layout.loadLayout(&noOri);
    EXPECT_EQ(layout.leafPaths(), paths({"l", "r"}));

    // Deep nesting ends in panels at a bounded depth.
    AXObject deep(AString("Layout"));
    AXObject *at = &deep;
    // Each level gets a leaf on the right and goes on to the left. Cut off at depth 3 this gives
    // lll, llr, lr and r: one leaf more than the depth, with the first path as long as the depth.
    for (int i = 0; i < 200; ++i) {
        at->node(AString("right"));
        at = at->node(AString("left"));
    }
    layout.loadLayout(&deep);
    const QStringList leaves = layout.leafPaths();
    EXPECT_EQ(leaves.count(), ATreeLayout::maxDepth + 1);
    EXPECT_EQ(leaves.first().size(), ATreeLayout::maxDepth);

    // A full tree stops at the panel bound.
    AXObject wide(AString("Layout"));
    // The lambda calls itself through the captured std::function. Twelve levels ask for 2^12 =
    // 4096 panels; the test checks the bound and leaves the exact number open.
    std::function<void(AXObject *, int)> fill = [&](AXObject *node, int depth) {
        if (depth == 12) return;
        fill(node->node(AString("left")), depth + 1);
        fill(node->node(AString("right")), depth + 1);
    };
    fill(&wide, 0);
    layout.loadLayout(&wide);
    EXPECT_LE(layout.leafPaths().count(), ATreeLayout::maxPanels);
    layout.loadLayout(nullptr);
    EXPECT_EQ(layout.leafPaths(), paths({""}));
}

} // namespace
