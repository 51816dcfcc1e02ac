// DebugTree: a two-column view (name, value) of a machine's device tree. Below the root
// device it shows every device, every state item and the registers the items' layouts
// declare, with values decoded from the live item bytes. It only reads device state.
//
// Rows and their data:
//   device row    column 0 role UserRole: the device's full path
//   item row      column 0 role UserRole: device path, "@", item name
//   element row   "NAME[j]" under an item with a count above 1; the item row's key
//   register row  one per register of the layout; no key of its own
// A value row (a register row, or an item or element row whose layout is a width alone)
// carries in column 1: UserRole the width format ("32@h"), UserRole + 1 the field views,
// UserRole + 2 the register's byte offset in the item. A refresh finds the item again by
// the key, so rows never hold pointers into the machine.
//
// The configuration node keeps "colw" (width of column 0) and, per machine,
// "nodes/Platform-<root name>" with one "node" (attributes "path", "exp") per row with
// children.
#pragma once

#include <QList>
#include <QTreeWidget>
#include <cstdint>

#include "acore/astring.h"

class AXObject;
class Device;

// The host processor's free-running cycle counter; only differences between readings mean
// anything.
uint64_t readTimeStamp();

class DebugTree : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int KeyRole = Qt::UserRole;
    static constexpr int WidthRole = Qt::UserRole;
    static constexpr int ViewsRole = Qt::UserRole + 1;
    static constexpr int OffsetRole = Qt::UserRole + 2;

    DebugTree(AXObject *config, QWidget *parent = nullptr);
    ~DebugTree() override;

    // Replaces the shown machine (null empties the tree). The device must outlive its
    // attachment: every refresh reads through it.
    void setDevice(Device *device);
    Device *device() const { return root; }

    void refreshAll();
    // Appends under parent the rows of the device's children (first) and of its items.
    void genStateNode(QTreeWidgetItem *parent, Device *device);
    // Recomputes the value texts of the row and of every row below it.
    void refreshItem(QTreeWidgetItem *row);
    // Every row below row, each child followed by its descendants.
    QList<QTreeWidgetItem *> collectItems(QTreeWidgetItem *row) const;

    void saveExpanded();
    void restoreExpanded();
    void saveColumnWidth();

    // The value text of one register in the format of a width format's text after "@":
    // "h", "b", "f", "u", "s", "r" or anything else for the default form. A register that
    // does not fit in the bytes gives an empty text.
    static AString formatValue(const AString &format, int width, uint64_t offset, const uint8_t *bytes,
                               int64_t size);
    // The register value at offset: (width + 7) / 8 bytes, least significant first, kept to
    // the low width bits. 0 when the bytes do not hold it or the width is outside 1 .. 64.
    static uint64_t readBits(const uint8_t *bytes, int64_t size, uint64_t offset, int width);
    // The value text of a register with field views ("/B 8@h,C 8@h"): the views one after the
    // other, " .. " between them; an empty view is the whole value in the register's format.
    static AString formatViews(const AString &views, const AString &format, int width, uint64_t offset,
                               const uint8_t *bytes, int64_t size);

signals:
    // A device row (its full path) or a plain memory item (device path, "@", item name)
    // was double-clicked.
    void applayView(QString path);

public slots:
    void slot_popup();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    AXObject *expandedNode();

    Device *root = nullptr;
    AXObject *config;
};
