/*
 * Divides its area into panels along a binary tree: a leaf's container shows one widget, and an
 * inner node's container shows a QSplitter that holds the containers of its two children. The
 * event filter records the last focused widget, from which containerOf and currentLeaf find the
 * panel that split, closeFocused and setWidget act on. Paths of 'l' and 'r' steps from the root
 * name the nodes. Containers sit inside their parent's splitter, so subtrees are taken down from
 * the leaves up. saveLayout and loadLayout carry the shape and the splitter states, not the
 * widgets.
 */
#include "debugger/debug_layout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"

ATLContaner::ATLContaner(QWidget *parent) : QWidget(parent)
{
    box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    bar = new QToolBar(this);
    bar->setWindowTitle(QStringLiteral("Tool-Bar"));
    box->addWidget(bar, 0, Qt::AlignTop);
    title = new QLabel(bar);
    bar->addWidget(title);
    setFocusPolicy(Qt::ClickFocus);
}

ATLContaner::~ATLContaner() = default;

void ATLContaner::setContent(QWidget *widget)
{
    if (contentWidget) box->removeWidget(contentWidget);
    if (!widget) return;
    contentWidget = widget;
    box->addWidget(widget);
    // The caption is read only here, so a changed property shows after another setContent; place
    // makes that call when given the widget already shown.
    const QVariant name = widget->property("title-string");
    title->setText(name.isValid() ? name.toString() : toQString(translate(AString("Нет содержимого"))));
    widget->setParent(this);
    widget->show();
}

QWidget *ATLContaner::takeContent()
{
    QWidget *widget = contentWidget;
    if (!widget) return nullptr;
    box->removeWidget(widget);
    // Without a parent the widget belongs to the caller, who must place it or delete it.
    widget->setParent(nullptr);
    contentWidget = nullptr;
    return widget;
}

ATreeLayout::ATreeLayout(QWidget *parent) : QWidget(parent)
{
    root.container = newContainer();
    root.container->node = &root;
    root.container->setContent(new QWidget(this));
    box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(root.container);
}

ATreeLayout::~ATreeLayout()
{
    // Stops the event filter from acting on focus changes while panels are being deleted.
    dying = true;
    freeSubtree(root.first);
    freeSubtree(root.second);
    root.first = root.second = nullptr;
}

ATLContaner *ATreeLayout::newContainer()
{
    ATLContaner *container = new ATLContaner(this);
    container->installEventFilter(this);
    return container;
}

ATLContaner *ATreeLayout::containerOf(QObject *object) const
{
    if (!object) return nullptr;
    ATLContaner *found = nullptr;
    // Climbs to the nearest container, then descends by first children to a leaf, because the
    // object may sit directly in an inner node's container. An object outside the panels counts as
    // being in the root's first leaf.
    for (QObject *at = object; at && !found; at = at->parent()) found = qobject_cast<ATLContaner *>(at);
    const ATLNode *node = found && found->node ? found->node : &root;
    while (node->first) node = node->first;
    return node->container;
}

ATLNode *ATreeLayout::currentLeaf() const
{
    if (ATLContaner *container = containerOf(focused)) return container->node;
    const ATLNode *node = &root;
    while (node->first) node = node->first;
    return const_cast<ATLNode *>(node);
}

bool ATreeLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (!dying && event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        // The old title is reset before focused changes, as containerOf still needs the old value;
        // a move within one panel makes the same title bold again.
        if (ATLContaner *old = containerOf(focused)) {
            QFont font = old->title->font();
            font.setWeight(50);
            old->title->setFont(font);
        }
        focused = static_cast<QWidget *>(watched);
        if (ATLContaner *now = containerOf(focused)) {
            QFont font = now->title->font();
            font.setWeight(75);
            now->title->setFont(font);
        }
        emit focusAppalyWidget(focused);
    }
    return QWidget::eventFilter(watched, event);
}

QString ATreeLayout::split(bool vertical)
{
    ATLNode *leaf = currentLeaf();
    // The current leaf keeps its node and container and becomes the inner node; its widget goes to
    // the first child and an empty one to the second. Splitting a lone root returns "r", and
    // splitting its "l" leaf then returns "lr".
    ATLNode *first = new ATLNode, *second = new ATLNode;
    first->container = newContainer();
    second->container = newContainer();
    first->container->node = first;
    second->container->node = second;
    QSplitter *splitter = new QSplitter(vertical ? Qt::Vertical : Qt::Horizontal, this);
    splitter->addWidget(first->container);
    splitter->addWidget(second->container);
    splitter->setHandleWidth(2);
    QPalette palette = splitter->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(150, 150, 150)));
    splitter->setPalette(palette);

    // Taken out first, because setContent replaces the pointer to it.
    QWidget *old = leaf->container->takeContent();
    leaf->container->setContent(splitter);
    leaf->container->bar->hide();
    leaf->first = first;
    leaf->second = second;
    first->parent = second->parent = leaf;
    leaf->container->node = leaf;
    first->container->setContent(old);
    second->container->setContent(new QWidget(this));
    return nodePath(second);
}

void ATreeLayout::freeSubtree(ATLNode *node)
{
    if (!node) return;
    // Children go first: their containers are inside this node's splitter, and deleting that
    // earlier would delete them too and leave the child nodes pointing at dead containers.
    freeSubtree(node->first);
    freeSubtree(node->second);
    delete node->container->takeContent();
    delete node->container;
    delete node;
}

void ATreeLayout::closeFocused()
{
    ATLNode *leaf = currentLeaf();
    if (leaf == &root || !leaf->parent) return;
    // The current panel's widget survives and moves up into the parent, while the sibling is
    // deleted with all it shows. Taking the widget out first keeps freeSubtree from deleting it as
    // well.
    QWidget *kept = leaf->container->takeContent();
    if (kept) kept->setParent(this);
    ATLNode *parent = leaf->parent;
    QWidget *splitter = parent->container->takeContent();
    freeSubtree(parent->first);
    freeSubtree(parent->second);
    delete splitter;
    parent->first = parent->second = nullptr;
    parent->container->setContent(kept);
    parent->container->bar->show();
    // focused may have been the container just deleted, so it is set to one that still exists.
    focused = parent->container;
    emit focusAppalyWidget(focused);
}

void ATreeLayout::installFilter(QWidget *widget)
{
    widget->installEventFilter(this);
    // Reaches only the descendants present now; a child added later reports no focus until the
    // filter is installed again.
    for (QWidget *child : widget->findChildren<QWidget *>()) child->installEventFilter(this);
}

// Sets the panel's content, deleting the old one unless it is (or holds) the new widget. A
// widget that is another panel's content leaves that panel, which gets an empty widget.
void ATreeLayout::place(ATLContaner *target, QWidget *widget)
{
    QWidget *old = target->content();
    if (old == widget) {
        target->setContent(widget);
        return;
    }
    if (ATLContaner *holder = qobject_cast<ATLContaner *>(widget->parentWidget());
        holder && holder != target && holder->content() == widget) {
        holder->takeContent();
        holder->setContent(new QWidget(this));
    }
    if (old) target->takeContent();
    target->setContent(widget);
    if (old && old->isAncestorOf(widget)) {
        old->setParent(this);
        old->hide();
    } else {
        delete old;
    }
}

QString ATreeLayout::setWidget(QWidget *widget)
{
    ATLContaner *target = containerOf(focused);
    if (!target) target = currentLeaf()->container;
    // Without a widget the call only reports the path of the current panel.
    if (!widget) return nodePath(target->node ? target->node : &root);
    place(target, widget);
    installFilter(widget);
    focused = widget;
    emit focusAppalyWidget(focused);
    return nodePath(target->node ? target->node : &root);
}

ATLNode *ATreeLayout::follow(const QString &path) const
{
    const ATLNode *node = &root;
    for (const QChar step : path) {
        // A step other than 'l' goes to the second child, and the empty path is the root itself.
        node = step == QLatin1Char('l') ? node->first : node->second;
        if (!node) return nullptr;
    }
    return const_cast<ATLNode *>(node);
}

bool ATreeLayout::setWidgetAt(const QString &path, QWidget *widget)
{
    // Found before place runs, since that may delete the focused widget from which containerOf
    // starts.
    ATLContaner *current = containerOf(focused);
    ATLNode *node = follow(path);
    if (!node || node->first || !widget) return false;
    place(node->container, widget);
    if (node->container == current) focused = widget;
    installFilter(widget);
    emit focusAppalyWidget(focused);
    return true;
}

QWidget *ATreeLayout::widgetAt(const QString &path) const
{
    const ATLNode *node = follow(path);
    return node && !node->first ? node->container->content() : nullptr;
}

void ATreeLayout::leafPathsOf(const ATLNode *node, const QString &prefix, QStringList &paths) const
{
    // Left goes before right, so the paths come in an order such as l, rl, rr; a lone root yields
    // one empty path.
    if (node->first) leafPathsOf(node->first, prefix + QLatin1Char('l'), paths);
    if (node->second) leafPathsOf(node->second, prefix + QLatin1Char('r'), paths);
    if (!node->first && !node->second) paths.append(prefix);
}

QStringList ATreeLayout::leafPaths() const
{
    QStringList paths;
    leafPathsOf(&root, QString(), paths);
    return paths;
}

QString ATreeLayout::nodePath(const ATLNode *node) const
{
    QString path;
    // Climbs towards the root, so each step goes to the front; follow reads the result back to the
    // same node.
    for (; node && node->parent; node = node->parent)
        path.prepend(node->parent->first == node ? QLatin1Char('l') : QLatin1Char('r'));
    return path;
}

void ATreeLayout::resetNode(ATLNode *node)
{
    // Noted before the loop clears the child pointers, since it later tells a splitter, which is
    // deleted, from a leaf's widget, which is hidden and kept under the layout.
    const bool inner = node->first || node->second;
    for (ATLNode **child : {&node->first, &node->second}) {
        if (!*child) continue;
        resetNode(*child);
        delete *child;
        *child = nullptr;
    }
    QWidget *content = node->container->takeContent();
    if (content && inner) {
        delete content; // the splitter, empty by now
    } else if (content) {
        content->setParent(this);
        content->hide();
    }
    // The root's container serves the next layout; a child's node is deleted by its parent's call
    // once this one returns.
    if (node != &root) delete node->container;
}

void ATreeLayout::reset()
{
    focused = nullptr;
    resetNode(&root);
    root.container->node = &root;
    root.container->setContent(new QWidget(this));
    root.container->bar->show();
}

void ATreeLayout::saveNode(ATLNode *node, AXObject *element)
{
    QSplitter *splitter = qobject_cast<QSplitter *>(node->container->content());
    // A leaf writes nothing, and restoreNode relies on that: an element lacking left or right
    // stays one panel.
    if (!node->first || !node->second || !splitter) return;
    element->setAttribute(AString("ori"), AVariant(int64_t(splitter->orientation())));
    const QByteArray state = splitter->saveState().toHex();
    element->node(AString("state"))->setText(AVariant(AString(state.constData(), int32_t(state.size()))));
    saveNode(node->first, element->node(AString("left")));
    saveNode(node->second, element->node(AString("right")));
}

void ATreeLayout::saveLayout(AXObject *element)
{
    if (!element) return;
    element->clear(false);
    saveNode(&root, element);
}

void ATreeLayout::restoreNode(ATLNode *node, AXObject *element, int depth, int *panels)
{
    AXObject *left = element->find(AString("left"));
    AXObject *right = element->find(AString("right"));
    // The depth and the panel count shared by the whole recursion limit how much a stored layout
    // can build.
    if (!left || !right || depth >= maxDepth || *panels >= maxPanels) return;
    // split acts on the current leaf, so focused is first pointed into this node.
    focused = node->container->content() ? node->container->content() : node->container;
    const int64_t orientation = element->attribute(AString("ori"), AVariant(AString())).toInt();
    split(orientation == Qt::Vertical);
    // A split turns one panel into two, a net gain of one.
    ++*panels;
    if (QSplitter *splitter = qobject_cast<QSplitter *>(node->container->content())) {
        const AString state = element->node(AString("state"))->value.toString();
        splitter->restoreState(QByteArray::fromHex(QByteArray(state.constData(), state.length())));
    }
    restoreNode(node->first, left, depth + 1, panels);
    restoreNode(node->second, right, depth + 1, panels);
}

void ATreeLayout::loadLayout(AXObject *element)
{
    reset();
    int panels = 1;
    if (element) restoreNode(&root, element, 0, &panels);
    // restoreNode used focused to steer split; once it is cleared, the first leaf counts as
    // current until a widget gets focus.
    focused = nullptr;
    emit focusAppalyWidget(nullptr);
}
