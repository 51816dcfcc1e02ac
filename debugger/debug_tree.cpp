/*
 * Builds the rows of a device tree once and afterwards only rewrites their value texts. setDevice
 * walks the devices and lets the layout reader split each item into registers; every value row
 * keeps its width, views and offset as data. A refresh looks the item up again by the row's key,
 * checks that the register fits and formats the bytes. The expanded rows and the column width go
 * to the configuration only when the save methods are called.
 */
#include "debugger/debug_tree.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "machine/ddl.h"
#include "machine/device.h"

uint64_t readTimeStamp()
{
#if defined(__x86_64__) || defined(__i386__)
    // RDTSC without serialisation: callers take differences over long intervals.
    return __rdtsc();
#else
    // Other hosts count nanoseconds of a clock that never runs backwards, so differences stay
    // meaningful.
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
#endif
}

namespace {

// The decimal width before the first "@" of a width format; 0 when it does not read.
int widthOf(const QString &widthFormat)
{
    // Read as the layout reader reads it: huge widths saturate, they only put the register
    // beyond its item.
    bool ok = false;
    // "32@h" gives 32, "40000000@h" is held at 16777216, and "@h" or a negative number gives 0.
    const qlonglong width = widthFormat.section(QLatin1Char('@'), 0, 0).toLongLong(&ok);
    if (!ok || width <= 0) return 0;
    return width > (1 << 24) ? 1 << 24 : int(width);
}

AString formatOf(const QString &widthFormat)
{
    // "32@h" gives "h". Without an "@" the whole text is returned, so "32" stays "32", which
    // formatValue takes as the default form because it is longer than one letter.
    const int at = widthFormat.indexOf(QLatin1Char('@'));
    return fromQString(at < 0 ? widthFormat : widthFormat.mid(at + 1));
}

uint64_t slotBytes(int width)
{
    // A width of 0 still counts as one byte; 12 bits take 2 bytes.
    return width <= 8 ? 1 : (uint64_t(width) + 7) / 8;
}

bool fits(uint64_t offset, int width, int64_t size)
{
    // The offset is compared first, so the subtraction cannot wrap, and no sum of offset and
    // length is formed that could overflow. In an item of 8 bytes, offset 6 leaves 2: a width of
    // 16 fits, 17 does not.
    return size >= 0 && offset <= uint64_t(size) && slotBytes(width) <= uint64_t(size) - offset;
}

void setValueRow(QTreeWidgetItem *row, const ddlField &field)
{
    row->setData(1, DebugTree::WidthRole, toQString(field.widthFormat));
    // The views stay unset when there are none; refreshItem chooses between the plain value and
    // the views by that.
    if (!field.layout.isEmpty()) row->setData(1, DebugTree::ViewsRole, toQString(field.layout));
    row->setData(1, DebugTree::OffsetRole, qulonglong(field.offset));
}

bool isValueRow(const QTreeWidgetItem *row)
{
    // Being set is what counts: an empty width text still marks a value row.
    return row->data(1, DebugTree::WidthRole).isValid();
}

} // namespace

DebugTree::DebugTree(AXObject *config, QWidget *parent) : QTreeWidget(parent), config(config)
{
    setAttribute(Qt::WA_MouseTracking);
    setFont(QFont(QStringLiteral("Courier"), 9, 75));
    setColumnCount(2);
    // Double-clicks ask for a view instead, so they must not fold the row as well.
    setExpandsOnDoubleClick(false);
    setHeaderLabels({toQString(translate(AString("Имя"))), toQString(translate(AString("Значение")))});
    setIconSize(QSize(32, 24));
    if (config && config->attributes.indexOf(AString("colw")) >= 0)
        setColumnWidth(0, int(config->attribute(AString("colw")).toInt()));
}

DebugTree::~DebugTree() = default;

void DebugTree::setDevice(Device *device)
{
    clear();
    // Set before the rows are filled, because refreshItem searches for items from this device. The
    // device itself gets no row; its children and items form the top level.
    root = device;
    if (!root) return;
    genStateNode(invisibleRootItem(), root);
    refreshAll();
}

void DebugTree::refreshAll()
{
    refreshItem(invisibleRootItem());
}

void DebugTree::genStateNode(QTreeWidgetItem *parent, Device *device)
{
    if (!parent || !device) return;
    for (int i = 0; i < device->children.count(); ++i) {
        Device *child = device->child(i);
        if (!child) continue;
        QTreeWidgetItem *row = new QTreeWidgetItem(parent);
        row->setText(0, toQString(child->name));
        genStateNode(row, child);
        row->setData(0, KeyRole, toQString(child->fullPath()));
    }
    Device::Registry *registry = device->registry();
    if (!registry) return;
    for (int i = 0; i < registry->count(); ++i) {
        const AString &name = registry->keyAt(i);
        const devItem &item = registry->valueAt(i);
        const AString key = ddlItemPath(device, name);
        const QString keyText = toQString(key);
        QTreeWidgetItem *itemRow = new QTreeWidgetItem(parent);
        itemRow->setText(0, toQString(name));
        itemRow->setData(0, KeyRole, keyText);

        // The reader yields the registers of all elements in order; the fields of element
        // j carry the group "NAME[j]", which becomes an element row under the item row.
        const ATArray<ddlField> fields = ddlReadItem(name, item, key);
        // Registers go below the item row until a field names a group. The groups R[0], R[0], R[1]
        // make two element rows, the first with two registers. Only the previous group is
        // compared, so this relies on the fields of one element standing together.
        QTreeWidgetItem *elementRow = itemRow;
        AString group;
        for (const ddlField &field : fields) {
            if (!field.group.isEmpty() && !(field.group == group)) {
                group = field.group;
                elementRow = new QTreeWidgetItem(itemRow);
                elementRow->setText(0, toQString(group));
                // The item's key is repeated here because refreshItem looks just one level up from
                // a register row.
                elementRow->setData(0, KeyRole, keyText);
            }
            // A whole field puts its value on the element or item row itself, without a register
            // row below.
            if (field.whole) {
                setValueRow(elementRow, field);
                continue;
            }
            QTreeWidgetItem *registerRow = new QTreeWidgetItem(elementRow);
            registerRow->setText(0, toQString(field.label));
            setValueRow(registerRow, field);
        }
    }
}

void DebugTree::refreshItem(QTreeWidgetItem *row)
{
    if (!row) return;
    if (!isValueRow(row)) {
        for (int i = 0; i < row->childCount(); ++i) refreshItem(row->child(i));
        return;
    }
    const QString widthFormat = row->data(1, WidthRole).toString();
    const QVariant views = row->data(1, ViewsRole);
    const uint64_t offset = row->data(1, OffsetRole).toULongLong();

    QVariant key = row->data(0, KeyRole);
    // A register row has no key and borrows the one of the item or element row above it.
    if (!key.isValid() && row->parent()) key = row->parent()->data(0, KeyRole);
    devItem *item = ddlFindItem(root, fromQString(key.toString()));
    // An item that is no longer found leaves the row's old text in place.
    if (!item) return;

    // A register that does not fit its item keeps the text it had.
    const int width = widthOf(widthFormat);
    if (!fits(offset, width, item->size)) return;
    const AString format = formatOf(widthFormat);
    if (!views.isValid()) {
        row->setText(1, toQString(formatValue(format, width, offset, item->data, item->size)));
        return;
    }
    const AString text =
        formatViews(fromQString(views.toString()), format, width, offset, item->data, item->size);
    row->setText(1, toQString(text));
    row->setToolTip(1, toQString(ddlTooltip(text)));
}

QList<QTreeWidgetItem *> DebugTree::collectItems(QTreeWidgetItem *row) const
{
    QList<QTreeWidgetItem *> rows;
    if (!row) return rows;
    for (int i = 0; i < row->childCount(); ++i) {
        rows.append(row->child(i));
        rows.append(collectItems(row->child(i)));
    }
    return rows;
}

uint64_t DebugTree::readBits(const uint8_t *bytes, int64_t size, uint64_t offset, int width)
{
    if (!bytes || !fits(offset, width, size)) return 0;
    // Registers wider than 64 bits show their low 64.
    const uint64_t n = slotBytes(width) < 8 ? slotBytes(width) : 8;
    uint64_t value = 0;
    for (uint64_t i = 0; i < n; ++i) value |= uint64_t(bytes[offset + i]) << (8 * i);
    // The mask is skipped from 64 bits on, where the shift would be undefined. For width 12 the
    // bytes 34 12 (hexadecimal) give 0x1234, and the mask leaves 0x234.
    return width >= 64 ? value : value & ((uint64_t(1) << width) - 1);
}

AString DebugTree::formatValue(const AString &format, int width, uint64_t offset, const uint8_t *bytes,
                               int64_t size)
{
    if (!bytes || !fits(offset, width, size)) return AString();
    // Only a single letter names a format; longer texts take the default form.
    const char letter = format.length() == 1 ? format.at(0) : 0;
    return ddlRenderRegister(readBits(bytes, size, offset, width), width, letter);
}

AString DebugTree::formatViews(const AString &views, const AString &format, int width, uint64_t offset,
                               const uint8_t *bytes, int64_t size)
{
    if (!bytes || !fits(offset, width, size)) return AString();
    const uint64_t value = readBits(bytes, size, offset, width);
    AString text;
    // "/B 8@h,C 8@h" splits into an empty view and "B 8@h,C 8@h": the whole value comes first,
    // then the separator and the fields.
    const ATArray<AString> list = views.split('/');
    for (const AString &view : list) {
        if (!text.isEmpty()) text += " .. ";
        if (view.isEmpty())
            text += formatValue(format, width, offset, bytes, size);
        else
            text += ddlRenderLayout(value, width, view);
    }
    return text;
}

void DebugTree::slot_popup() {}

void DebugTree::mousePressEvent(QMouseEvent *event)
{
    QTreeWidget::mousePressEvent(event);
}

void DebugTree::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTreeWidgetItem *row = currentItem();
    // Register rows have no key, so double-clicking them emits nothing. A key without "@" belongs
    // to a device and is passed on even when the row has children.
    const QVariant key = row ? row->data(0, KeyRole) : QVariant();
    if (key.isValid()) {
        const QString path = key.toString();
        // Rows with registers show their values in place; only devices and plain memory
        // items ask for a view of their own.
        if (!(path.contains(QLatin1Char('@')) && (isValueRow(row) || row->childCount() > 0)))
            emit applayView(path);
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void DebugTree::keyPressEvent(QKeyEvent *event)
{
    QTreeWidget::keyPressEvent(event);
}

void DebugTree::contextMenuEvent(QContextMenuEvent *event)
{
    currentItem();
    // Accepting the event ends the request here, so it does not travel on to the parent widget.
    event->accept();
}

AXObject *DebugTree::expandedNode()
{
    // Uses both root and config unchecked; the two callers test them first.
    return config->node(AString("nodes/Platform-") + root->name);
}

void DebugTree::saveExpanded()
{
    if (!root || !config) return;
    AXObject *node = expandedNode();
    node->clear(false);
    const QList<QTreeWidgetItem *> rows = collectItems(invisibleRootItem());
    for (QTreeWidgetItem *row : rows) {
        // Rows without children have no expansion state worth keeping; restoreExpanded skips the
        // same rows.
        if (row->childCount() == 0) continue;
        AXObject *entry = node->addChild(AString("node"));
        entry->setAttribute(AString("path"), AVariant(fromQString(row->data(0, KeyRole).toString())));
        entry->setAttribute(AString("exp"), AVariant(row->isExpanded()));
    }
}

void DebugTree::restoreExpanded()
{
    if (!root || !config) return;
    AXObject *node = expandedNode();
    const QList<QTreeWidgetItem *> rows = collectItems(invisibleRootItem());
    for (QTreeWidgetItem *row : rows) {
        if (row->childCount() == 0) continue;
        const AString key = fromQString(row->data(0, KeyRole).toString());
        // The key stands inside quotes in the search path, so it is escaped first.
        AXObject *entry = node->node(AString("node<path=\"") + AXObject::escapeValue(key, false) + "\">");
        const bool expanded = entry->attribute(AString("exp"), AVariant(AString())).toBool();
        row->setExpanded(expanded);
    }
}

void DebugTree::saveColumnWidth()
{
    if (config) config->setAttribute(AString("colw"), AVariant(int64_t(columnWidth(0))));
}
