// debugMarkerList: named markers in groups. A group is a top-level entry with an icon; its
// children are the markers, each carrying a 64-bit value (Qt::UserRole). Double-clicking a
// marker activates it; context-menu requests go to the owner, which offers the menu.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <cstdint>

#include "acore/astring.h"
#include "acore/athash.h"

using uintx = uint64_t;

class debugMarkerList : public QTreeWidget {
    Q_OBJECT
public:
    explicit debugMarkerList(QWidget *parent = nullptr);
    ~debugMarkerList() override;

    // Shows the markers of one group in the hash's order, reusing the rows already there;
    // returns the number of markers. A group is never removed, even by an empty hash.
    int setMarkers(const AString &group, ATHash<uintx, AString> &markers, const QIcon &icon);

signals:
    void activateElement(QString name, uintx data);
    // For a marker: its group, its value and false; for a group: its name, 0 and true.
    void signalContextMenu(QPoint p, QString name, uintx data, bool dev);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
