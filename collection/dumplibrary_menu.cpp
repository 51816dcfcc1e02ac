// The collection tree's own input: the context menu of the current item, the double click,
// Delete (removes the selected dumps, recordings and states without asking) and Copy (the
// path and identity line of each selected dump).
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/libraryconfig.h"
#include "savestate/savestation.h"

namespace {

// Compared with the group's slot number whatever the platform, so a reordered slot table moves the
// restriction to another group.
constexpr int kPlainMenuSlot = 2;

} // namespace

// Rebuilds the shared popupMenu for the current item, whatever lies under the mouse position; that
// position only places the menu. The kind of the item picks the entries, and kinds without entries
// return before an empty menu could show.
void dumpLibrary::contextMenuEvent(QContextMenuEvent *event)
{
    popupMenu->clear();
    QTreeWidgetItem *item = currentItem();
    if (!item) return;

    auto entry = [this](const char *key, const char *caption) {
        // Every entry goes to the same slot_popup, so the key stored in the action's data is what
        // tells them apart. The caption is translated and cannot serve for that.
        QAction *action = popupMenu->addAction(toQString(translate(caption)), this, &dumpLibrary::slot_popup);
        action->setData(QString::fromLatin1(key));
    };
    // The maintenance entries are withheld from the group at slot position 2 (the 3DO's
    // FONT-ROM) and make no sense for a storage medium (an NVRAM image has no identity, no
    // file system and nothing to pack or compare).
    auto restricted = [this](QTreeWidgetItem *group) {
        // groupSlot can give a negative number for a group that is no media slot, so the range
        // test must come before mediaSlots is indexed.
        const int slot = groupSlot(group);
        return slot == kPlainMenuSlot || (slot >= 0 && mediaSlots[slot].kind == platformSlotKind::Storage);
    };

    switch (itemKindOf(item)) {
    case itemDump:
        entry("attach", "Подключить");
        entry("delete", "Удалить");
        entry("remove", "Удалить навсегда");
        popupMenu->addSeparator();
        entry("parce", "Разобрать");
        // A dump takes the restriction of the group it sits in: under slot 2 its menu ends after
        // "parce".
        if (!restricted(item->parent())) {
            popupMenu->addSeparator();
            entry("rip", "Клонировать");
            entry("pack", "Сжать");
            entry("verify", "Проверить целостность");
            popupMenu->addSeparator();
            entry("anno", "Редактировать аннотацию");
            entry("anno-del", "Удалить аннотацию");
        }
        break;
    case itemMediaSlot:
        entry("detach", "Отключить");
        if (!restricted(item)) {
            entry("verify", "Проверить оригинальные сигнатуры");
            popupMenu->addSeparator();
            entry("complist", "Создать список совместимости");
            popupMenu->addSeparator();
            entry("rem-doubles", "Удалить дубликаты");
            entry("rem-doubles-files", "Удалить дубликаты насовсем");
            popupMenu->addSeparator();
            entry("unexist-del", "Убрать ненайденные дампы");
        }
        break;
    case itemContent: entry("export", "Экспортировать"); break;
    case itemRecord:
        entry("delete", "Удалить");
        entry("remove", "Удалить навсегда");
        break;
    default: return;
    }
    // popup() returns at once, unlike exec(), so the menu has to outlive this call and the choice
    // arrives later through slot_popup.
    popupMenu->popup(event->globalPos());
    event->accept();
}

void dumpLibrary::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (QTreeWidgetItem *item = currentItem()) {
        switch (itemKindOf(item)) {
        case itemMediaSlot:
        case itemStates: item->setExpanded(!item->isExpanded()); break;
        case itemDump:
            // attachmentLocked itself tells the user why a running machine refuses another dump.
            // It lets the dump already attached through, which then just refreshes the list.
            if (item->parent() &&
                !attachmentLocked(groupSlot(item->parent()), item->data(0, roleKey).toString())) {
                itemNode(item->parent())
                    ->setAttribute("attach", fromQString(item->data(0, roleKey).toString()));
                // The game name is made of the attached dumps, so a new "attach" can mean another
                // stack file: the empty name selects that stack and true opens it.
                refreshStates(QString(), true);
            }
            break;
        case itemState: emit signal_ForLoadState(item->data(0, roleKey).toInt()); break;
        case itemStack: {
            // Copied out before the refresh, which deletes all children of the states group, this
            // item included; item must not be used after it.
            const QString stack = item->data(0, roleKey).toString();
            delete station;
            // refreshStates deletes station again when it reopens, so the pointer has to be null
            // by then.
            station = nullptr;
            refreshStates(stack, true);
            break;
        }
        case itemRecord: emit signal_videoSetup(item->data(0, roleKey).toString()); break;
        default: break;
        }
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void dumpLibrary::mousePressEvent(QMouseEvent *event)
{
    QTreeView::mousePressEvent(event);
}

// The keypad's Del counts too, as its modifier is masked out, while Delete with Shift, Ctrl or Alt
// goes on to the base class.
void dumpLibrary::keyPressEvent(QKeyEvent *event)
{
    // The Delete key alone: the platform's Delete sequence also holds Ctrl+D on X11, which
    // must never remove a state by accident.
    if (event->key() == Qt::Key_Delete && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        deleteSelected();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelected();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Dumps and recordings leave the configuration and the tree one by one, while states are gathered
// and deleted from the stack in a single call.
void dumpLibrary::deleteSelected()
{
    QList<QTreeWidgetItem *> states;
    const QList<QTreeWidgetItem *> selected = selectedItems();
    for (QTreeWidgetItem *item : selected) {
        switch (itemKindOf(item)) {
        case itemDump: {
            // The slot id is part of the element path, so the same file listed under another slot
            // keeps its entry there.
            const int slot = groupSlot(item->parent());
            if (slot >= 0)
                config->removeAll(fromQString(dumpElementPath(platformName, toQString(mediaSlots[slot].id),
                                                              item->data(0, roleKey).toString())));
            delete item;
            break;
        }
        case itemRecord:
            config->removeAll(
                fromQString(recordElementPath(platformName, item->data(0, roleKey).toString())));
            delete item;
            break;
        case itemState: states.append(item); break;
        default: break;
        }
    }
    // Must run before refreshStates: the marks are read from the items, which the refresh deletes.
    // If the stack changed meanwhile, the user is told and no state is deleted.
    if (!states.isEmpty()) deleteStateItems(states);
    refreshStates(QString(), true);
    refresh();
}

void dumpLibrary::copySelected()
{
    QString text;
    const QList<QTreeWidgetItem *> selected = selectedItems();
    for (QTreeWidgetItem *item : selected)
        if (itemKindOf(item) == itemDump)
            text += item->toolTip(0) + QStringLiteral(" ~~~ ") + item->statusTip(0) + '\n';
    // With no dump selected the clipboard keeps what it held; two selected dumps give two lines,
    // each ended by a newline.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
