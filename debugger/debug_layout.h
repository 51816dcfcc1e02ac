// ATreeLayout: an area divided into panels by repeated two-way splits. The panels are the
// leaves of a binary tree whose inner nodes hold a QSplitter; each panel (ATLContaner) shows
// a title bar over one content widget. The widget that last took the focus marks the current
// panel, whose title is bold; splitting, closing and placing act on it. Panels are addressed
// by paths of "l" (first child) and "r" (second child) from the root; any character other
// than "l" takes the second child.
//
// Saved form in an element E: an inner node writes "ori" (1 horizontal, 2 vertical) and the
// children "state" (the splitter's state in hexadecimal), "left" and "right"; a panel writes
// nothing.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class AXObject;
class QHBoxLayout;
class QLabel;
class QToolBar;
class QVBoxLayout;
class ATLContaner;

struct ATLNode {
    ATLContaner *container = nullptr;
    ATLNode *first = nullptr;
    ATLNode *second = nullptr;
    ATLNode *parent = nullptr;
};

class ATLContaner : public QWidget {
    Q_OBJECT
public:
    explicit ATLContaner(QWidget *parent);
    ~ATLContaner() override;

    // Makes the widget the panel's content and titles the panel by the widget's property
    // "title-string".
    void setContent(QWidget *widget);
    // Takes the content out without deleting it; it has no parent afterwards.
    QWidget *takeContent();

    QWidget *content() const { return contentWidget; }
    QToolBar *titleBar() const { return bar; }
    QLabel *titleLabel() const { return title; }

    QVBoxLayout *box;
    QWidget *contentWidget = nullptr;
    QToolBar *bar;
    QLabel *title;
    ATLNode *node = nullptr;
};

class ATreeLayout : public QWidget {
    Q_OBJECT
public:
    // Loading never builds more than this: deeper or larger saved forms end in panels.
    static constexpr int maxDepth = 16;
    static constexpr int maxPanels = 256;

    explicit ATreeLayout(QWidget *parent = nullptr);
    ~ATreeLayout() override;

    // Splits the current panel (vertical: one above the other); returns the new second
    // panel's path. The old content goes to the first panel.
    QString split(bool vertical);
    // Merges the current panel with its sibling, keeping the current panel's content.
    void closeFocused();
    // Puts the widget into the current panel, deleting the panel's previous content.
    QString setWidget(QWidget *widget);
    bool setWidgetAt(const QString &path, QWidget *widget);
    QWidget *widgetAt(const QString &path) const;
    QStringList leafPaths() const;
    QString nodePath(const ATLNode *node) const;
    // The panel that holds the object (the leftmost panel below the object's container).
    ATLContaner *containerOf(QObject *object) const;
    void saveLayout(AXObject *element);
    void loadLayout(AXObject *element);
    // One empty panel again. Contents are taken out, not deleted: they stay children of the
    // layout, hidden, for the owner to place again.
    void reset();

    QWidget *focusedWidget() const { return focused; }
    const ATLNode *rootNode() const { return &root; }

signals:
    void focusAppalyWidget(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ATLContaner *newContainer();
    ATLNode *currentLeaf() const;
    ATLNode *follow(const QString &path) const;
    void place(ATLContaner *target, QWidget *widget);
    void freeSubtree(ATLNode *node);
    void resetNode(ATLNode *node);
    void saveNode(ATLNode *node, AXObject *element);
    void restoreNode(ATLNode *node, AXObject *element, int depth, int *panels);
    void installFilter(QWidget *widget);
    void leafPathsOf(const ATLNode *node, const QString &prefix, QStringList &paths) const;

    ATLNode root;
    // Guarded: a focused widget deleted by its owner or taken out by a reset never dangles.
    QPointer<QWidget> focused;
    QHBoxLayout *box;
    bool dying = false;
};
