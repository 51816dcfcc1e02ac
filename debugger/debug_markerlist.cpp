/*
 * Fills and reads a two-level tree of named markers. setMarkers brings one group's rows in line
 * with a hash and stores each hash key in its row; the two mouse handlers later take that key from
 * the current row and pass it on in a signal, together with the group's name.
 */
#include "debugger/debug_markerlist.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>

#include "acore/aqt.h"

debugMarkerList::debugMarkerList(QWidget *parent) : QTreeWidget(parent)
{
    // Registered by name so that queued connections can carry the value in the signals' arguments.
    qRegisterMetaType<uintx>("uintx");
    setColumnCount(1);
    setHeaderHidden(true);
    setMouseTracking(true);
    setFont(QFont(QStringLiteral("Courier"), 9, 75));
}

debugMarkerList::~debugMarkerList() = default;

int debugMarkerList::setMarkers(const AString &group, ATHash<uintx, AString> &markers, const QIcon &icon)
{
    const QString name = toQString(group);
    QTreeWidgetItem *groupItem = nullptr;
    for (int i = 0; i < topLevelItemCount() && !groupItem; ++i)
        if (topLevelItem(i)->text(0) == name) groupItem = topLevelItem(i);
    if (!groupItem) {
        groupItem = new QTreeWidgetItem(this);
        groupItem->setText(0, name);
        groupItem->setExpanded(true);
    }
    groupItem->setIcon(0, icon);

    const int n = markers.count();
    const int c = groupItem->childCount();
    // Both counts are taken beforehand, so 5 rows and 3 markers delete two rows, and 3 rows and 5
    // markers add two. Which rows go does not matter, since the loop below rewrites those that
    // stay.
    for (int i = 0; i < c - n; ++i) delete groupItem->takeChild(0);
    for (int i = c; i < n; ++i) new QTreeWidgetItem(groupItem);
    for (int m = 0; m < n; ++m) {
        QTreeWidgetItem *marker = groupItem->child(m);
        marker->setText(0, toQString(markers.valueAt(m)));
        marker->setData(0, Qt::UserRole, qulonglong(markers.keyAt(m)));
    }
    return n;
}

void debugMarkerList::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A group row has no parent, so it activates nothing.
    QTreeWidgetItem *item = currentItem();
    if (item && item->parent() && item->parent() != invisibleRootItem())
        emit activateElement(item->parent()->text(0), uintx(item->data(0, Qt::UserRole).toULongLong()));
    QTreeWidget::mouseDoubleClickEvent(event);
}

void debugMarkerList::contextMenuEvent(QContextMenuEvent *event)
{
    QTreeWidgetItem *item = currentItem();
    if (item) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent != invisibleRootItem())
            emit signalContextMenu(event->globalPos(), parent->text(0),
                                   uintx(item->data(0, Qt::UserRole).toULongLong()), false);
        else
            emit signalContextMenu(event->globalPos(), item->text(0), 0, true);
    }
    event->accept();
}
