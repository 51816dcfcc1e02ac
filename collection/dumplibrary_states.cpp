// The state view of the collection and saving into the current game's stack.
//
// Every game of a platform has one stack file "<game>.states" in the platform's
// "Machine-Save-States" folder ("default.states" while nothing is attached); the game name
// is made of the attached dumps' base names, so every combination of disc and BIOS keeps
// its own stack. The view shows one stack at a time, newest state first, followed by the
// platform's other stack files; saves always go to the stack of the game that was powered
// on, however the user has browsed since.
//
// Another instance of the program run from the same folder may save into the stack shown or
// delete from it at any time. The list follows the stack file and its folder: a change shows
// without an action here, and the states chosen in the list stay chosen by what tells them
// apart (time and checksum), never by their row. A list is never worth a wait: while another
// instance holds the stack, the list says so and tries again each second.
//
// The same pass marks in each media-slot group the dump its "attach" names: bold, named in
// the group's caption and, for a medium with a file system, with its folders and files
// under it. Making the file tree reads the whole medium, so it is kept beside the dump as
// "<dump>.fstree" and read from there on later refreshes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <sys/stat.h>

#include "acore/aimage.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/libraryconfig.h"
#include "collection/lookset.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "media/dumpfiletree.h"
#include "savestate/savestation.h"

namespace {

QString attachText(AXObject *slot)
{
    return toQString(slot->attribute("attach").toString());
}

// A thumbnail's cells hold the bytes red, green, blue, alpha of each pixel.
QIcon thumbnailIcon(const AImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || image.planes() < 1) return QIcon();
    const QImage view(reinterpret_cast<const uchar *>(image.cells()), image.width(), image.height(),
                      image.width() * 4, QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(view));
}

} // namespace

QString dumpLibrary::stackFolder() const
{
    return appDir + '/' + platformName + QStringLiteral("/Machine-Save-States");
}

namespace {

// What tells a listed state apart: the time and the checksum it was listed with.
QString listedIdentity(const QTreeWidgetItem *item)
{
    const QVariantList identity = item->data(0, dumpLibrary::roleIdentity).toList();
    return identity.value(0).toString() + '\n' + QString::number(identity.value(1).toUInt());
}

} // namespace

void dumpLibrary::refreshStates(const QString &stackFile, bool reopen)
{
    // The marks first: an "attach" naming no dump of its group is cleared there, and the
    // game name of the view's stack is made of what stays.
    for (int top = 0; top < topLevelItemCount(); ++top)
        if (itemKindOf(topLevelItem(top)) == itemMediaSlot) markAttachedDump(topLevelItem(top));

    // The stack file does not need to exist: the first save creates it. It is opened without
    // waiting for another instance that holds it: the list then says so and follows once the
    // stack is free, and an action on the stack waits for it itself.
    const QString viewName = stackFile.isEmpty() ? stackFileName(gameName()) : stackFile;
    if (reopen) {
        delete station;
        station =
            new saveStation(fromQString(stackFolder() + '/' + viewName), fromQString(platformName), false);
    }
    viewedStack = viewName;
    stackRetry->stop();

    // The cache keeps only the pictures of the states listed now: those of replaced and
    // deleted states, and of stacks no longer shown, go with this pass.
    QHash<QString, QIcon> shown;
    listedStack.clear();
    listedStamp.clear();
    for (int top = 0; top < topLevelItemCount(); ++top) {
        QTreeWidgetItem *group = topLevelItem(top);
        if (itemKindOf(group) != itemStates) continue;

        // The states chosen in the list stay chosen wherever the new list shows them, and a
        // row never passes its highlight on to another state.
        QSet<QString> chosen;
        QString current;
        bool currentListed = false;
        for (int i = 0; i < group->childCount(); ++i) {
            const QTreeWidgetItem *item = group->child(i);
            if (itemKindOf(item) != itemState) continue;
            if (item->isSelected()) chosen.insert(listedIdentity(item));
            if (item == currentItem()) {
                current = listedIdentity(item);
                currentListed = true;
            }
        }
        qDeleteAll(group->takeChildren());

        // Another instance of the program may change the stack at any time: the list comes
        // from the stack as one hold finds it, and each item keeps what tells its state apart.
        // A list is never worth a wait.
        std::optional<saveStation::hold> still;
        if (station) still.emplace(*station, false);
        if (still && still->ok()) {
            listedStack = toQString(station->fileName());
            const QString stateTip = QStringLiteral("State");
            QFont delta = normalFont;
            delta.setItalic(true);
            for (int i = station->stateCount() - 1; i >= 0; --i) {
                QTreeWidgetItem *item = new QTreeWidgetItem(group);
                const stateMark mark = station->markOf(i);
                QString caption = toQString(mark.time);
                item->setData(0, roleKind, int(itemState));
                item->setData(0, roleKey, i);
                item->setData(0, roleIdentity, QVariantList{caption, uint(mark.crc)});
                item->setToolTip(0, stateTip);
                item->setIcon(0,
                              stateThumbnail(stackFolder() + '/' + viewName, i, mark.time, mark.crc, shown));
                const uint32_t flags = station->stateFlags(i);
                item->setFont(0, (flags & saveStation::DeltaState) ? delta : normalFont);
                if (flags & saveStation::TemporaryState) caption = "*** " + caption + " ***";
                item->setText(0, caption);
            }
            // Taken while the hold keeps the stack still, so no change after it goes unseen.
            listedStamp = stackStamp();
        } else if (station && station->failure() != saveStation::NoFailure) {
            // A stack that could not be read says so rather than showing no states.
            const bool busy = station->failure() == saveStation::Busy;
            // A short line for the narrow dock; its tool tip says the whole.
            QTreeWidgetItem *note = new QTreeWidgetItem(group);
            note->setText(0, busy
                                 ? toQString(translate("Стек занят другой копией"))
                                 : toQString(translate("Не удалось прочитать: %1")).arg(problemOf(*station)));
            note->setToolTip(0, busy ? toQString(translate("Стек сохранений занят другой копией программы. "
                                                           "Список появится, когда она его освободит."))
                                     : toQString(translate("Не удалось прочитать стек сохранений: %1."))
                                           .arg(problemOf(*station)));
            note->setFlags(note->flags() & ~Qt::ItemIsSelectable);
            note->setFont(0, normalFont);
            if (busy) stackRetry->start();
        } else {
            // No stack file yet: the folder tells when one comes.
            listedStamp = stackStamp();
        }
        still.reset();

        QStringList files = QDir(stackFolder()).entryList({QStringLiteral("*.states")}, QDir::Files);
        std::sort(files.begin(), files.end());
        const QString stackTip = toQString(translate("Стек сохранений"));
        for (const QString &file : std::as_const(files)) {
            if (file == viewName) continue;
            QTreeWidgetItem *item = new QTreeWidgetItem(group);
            item->setText(0, file.section('.', 0, 0));
            item->setData(0, roleKind, int(itemStack));
            item->setData(0, roleKey, file);
            item->setToolTip(0, stackTip);
            item->setIcon(0, gIconState);
            item->setFont(0, normalFont);
        }

        QTreeWidgetItem *currentAgain = nullptr;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem *item = group->child(i);
            if (itemKindOf(item) != itemState) continue;
            const QString identity = listedIdentity(item);
            item->setSelected(chosen.contains(identity));
            if (currentListed && identity == current) currentAgain = item;
        }
        if (currentListed) {
            const QModelIndex index = currentAgain ? indexFromItem(currentAgain) : QModelIndex();
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    thumbnails.swap(shown);
    watchStack();
}

QString dumpLibrary::stackStamp() const
{
    QString stamp;
    struct stat info;
    if (station && ::stat(station->fileName().constData(), &info) == 0)
        stamp = QStringLiteral("%1 %2 %3.%4 %5.%6")
                    .arg(qulonglong(info.st_ino))
                    .arg(qlonglong(info.st_size))
                    .arg(qlonglong(info.st_mtim.tv_sec))
                    .arg(qlonglong(info.st_mtim.tv_nsec))
                    .arg(qlonglong(info.st_ctim.tv_sec))
                    .arg(qlonglong(info.st_ctim.tv_nsec));
    const QStringList files = QDir(stackFolder()).entryList({QStringLiteral("*.states")}, QDir::Files);
    return stamp + '\n' + files.join('\n');
}

void dumpLibrary::watchStack()
{
    QStringList wanted;
    if (QFileInfo::exists(stackFolder())) wanted << stackFolder();
    // The file itself for a save or deletion inside it; the folder for a stack created, or
    // renamed into place by another instance's deletion. A watch stays with the file it was
    // set on, which such a rename leaves without a name (while another instance keeps it open,
    // it is not even gone), so the file now under the name is watched anew.
    const QString file = stackFolder() + '/' + viewedStack;
    struct stat info;
    const bool there = ::stat(QFile::encodeName(file).constData(), &info) == 0;
    const QString identity =
        there ? QStringLiteral("%1 %2").arg(qulonglong(info.st_dev)).arg(qulonglong(info.st_ino)) : QString();
    if (there) wanted << file;
    if (identity != watchedFile && stackWatch->files().contains(file)) stackWatch->removePath(file);
    watchedFile = identity;
    const QStringList watched = stackWatch->files() + stackWatch->directories();
    for (const QString &path : watched)
        if (!wanted.contains(path)) stackWatch->removePath(path);
    for (const QString &path : std::as_const(wanted))
        if (!watched.contains(path)) stackWatch->addPath(path);
}

void dumpLibrary::followStack()
{
    // An operation of this window holds the stack (a dialog's event loop may run meanwhile):
    // it shows the list itself when done, and this looks again after it.
    if (station && station->isHeld()) {
        stackSettle->start();
        return;
    }
    if (viewedStack.isEmpty() || (!listedStamp.isEmpty() && stackStamp() == listedStamp)) return;
    // A stack that did not exist, or was refused, when the list was made is opened anew.
    refreshStates(viewedStack, !station || !station->isOpen());
}

QString dumpLibrary::problemOf(const saveStation &failed)
{
    switch (failed.failure()) {
    case saveStation::Busy: return toQString(translate("стек сохранений занят другой копией программы"));
    case saveStation::ReadOnly: return toQString(translate("стек сохранений доступен только для чтения"));
    case saveStation::NoRoom: return toQString(translate("на диске нет места"));
    case saveStation::Refused:
        return toQString(translate("файл стека сохранений повреждён или сделан для другой платформы"));
    case saveStation::OtherError:
        return toQString(translate("ошибка системы: %1")).arg(toQString(failed.failureText()));
    case saveStation::NoFailure: break;
    }
    return QString();
}

void dumpLibrary::tellStackBusy()
{
    prompt().message(
        this, Prompt::Warning, QString(),
        toQString(translate("Не удалось загрузить состояние: стек сохранений занят другой копией "
                            "программы. Попробуйте ещё раз, когда она его освободит.")),
        QMessageBox::Ok);
}

void dumpLibrary::tellListOutdated()
{
    prompt().message(this, Prompt::Warning, QString(),
                     toQString(translate("Список сохранений устарел: стек изменила другая копия программы. "
                                         "Ничего не загружено, выберите состояние в обновлённом списке.")),
                     QMessageBox::Ok);
    refreshStates(QString(), false);
}

QIcon dumpLibrary::stateThumbnail(const QString &stackFile, int i, const AString &time, uint32_t crc,
                                  QHash<QString, QIcon> &shown)
{
    // A state without its checksum cannot be told apart from another of the same time.
    if (crc == UINT32_MAX) return thumbnailIcon(station->stateImage(i));
    const QString key = stackFile + '\n' + toQString(time) + '\n' + QString::number(crc);
    const auto known = thumbnails.constFind(key);
    const QIcon icon = known != thumbnails.constEnd() ? *known : thumbnailIcon(station->stateImage(i));
    shown.insert(key, icon);
    return icon;
}

void dumpLibrary::markAttachedDump(QTreeWidgetItem *group)
{
    const int slot = groupSlot(group);
    if (slot < 0) return;
    AXObject *element = slotElement(slot);
    QString attached = attachText(element);
    const QString slotId = toQString(mediaSlots[slot].id);
    group->setText(0, slotId);

    bool found = false;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem *child = group->child(i);
        if (itemKindOf(child) == itemSearch || child->data(0, roleKey).toString() != attached) {
            child->setFont(0, normalFont);
            qDeleteAll(child->takeChildren());
            continue;
        }
        found = true;
        child->setFont(0, boldFont);
        group->setText(0, slotId + QStringLiteral(" ~ ") + child->text(0));
        // Content shown since an earlier refresh stays as it is.
        if (child->childCount() > 0) return;
        QString path = attached;
        if (dumpAdapter *adapter = createAdapter(slot, path)) {
            const AString cache = fromQString(fittedSibling(attached, QStringLiteral(".fstree")));
            AXObject tree;
            if (tree.load(cache)) {
                addContentItems(&tree, child);
            } else {
                tree = makeFileTree(*adapter, dumpPath());
                if (addContentItems(&tree, child)) tree.save(cache, false);
            }
            delete adapter;
        }
    }
    if (!found) element->setAttribute("attach", AString());
}

bool dumpLibrary::saveState(Platform *platform, QHash<int, dumpAdapter *> &media, const QImage &screen,
                            bool quick)
{
    ATHash<AString, dumpSignature> signs;
    for (int i = 0; i < mediaSlots.count(); ++i) {
        if (!platformSlotKind::isImage(mediaSlots[i].kind)) continue;
        if (dumpAdapter *adapter = media.value(i, nullptr))
            signs.insert(mediaSlots[i].id, adapter->signature());
    }

    // A browsed stack never takes saves: the save goes to the stack of the powered-on game.
    const QString savePath = stackFolder() + '/' + stackFileName(toQString(currentGame));
    if (station && toQString(station->fileName()) != savePath) {
        delete station;
        station = nullptr;
    }
    if (!station) station = new saveStation(fromQString(savePath), fromQString(platformName), false);

    AImage thumbnail;
    if (!screen.isNull()) {
        const QImage pixels = screen.convertToFormat(QImage::Format_RGBX8888);
        thumbnail.create(pixels.width(), pixels.height(), nullptr, 1);
        for (int y = 0; y < pixels.height(); ++y)
            memcpy(thumbnail.cells() + int64_t(y) * pixels.width(), pixels.constScanLine(y),
                   size_t(pixels.width()) * 4);
    }

    const saveStation::actionWait oneWait;
    const bool saved = station->Save(platform, signs, thumbnail.isNull() ? nullptr : &thumbnail,
                                     quick ? saveStation::TemporaryState : 0);
    lastStackProblem = saved ? QString() : problemOf(*station);
    if (saved) {
        // The slots that took part point at the dumps the state names: the signatures given,
        // which the state stores as they are (another instance may have saved after it, so
        // the newest state need not be this one).
        for (int i = 0; i < signs.count(); ++i) {
            AXObject *dump = dumpOfIdentity(toQString(signs.keyAt(i)), signs.valueAt(i));
            if (!dump || !dump->parent) break;
            dump->parent->setAttribute("attach", dump->attribute("path"));
        }
    }
    refreshStates(QString(), true);
    return saved;
}

namespace {

// The mark a state item was listed with.
stateMark markOfItem(const QTreeWidgetItem *item)
{
    const QVariantList identity = item->data(0, dumpLibrary::roleIdentity).toList();
    stateMark mark;
    mark.index = item->data(0, dumpLibrary::roleKey).toInt();
    mark.time = fromQString(identity.value(0).toString());
    mark.crc = identity.value(1).toUInt();
    return mark;
}

} // namespace

QTreeWidgetItem *dumpLibrary::listedStateItem(int index)
{
    for (int top = 0; top < topLevelItemCount(); ++top) {
        QTreeWidgetItem *group = topLevelItem(top);
        if (itemKindOf(group) != itemStates) continue;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem *item = group->child(i);
            if (itemKindOf(item) == itemState && item->data(0, roleKey).toInt() == index) return item;
        }
    }
    return nullptr;
}

bool dumpLibrary::chosenState(int index, stateMark &mark)
{
    mark = stateMark();
    if (!station) return false;
    if (const QTreeWidgetItem *item = index >= 0 ? listedStateItem(index) : nullptr) {
        // A list of another stack than the open one (power-on opened the game's stack since)
        // names no state of it.
        if (toQString(station->fileName()) != listedStack) {
            tellListOutdated();
            return false;
        }
        mark = markOfItem(item);
        return true;
    }
    // Not chosen on the list: the state at that place of the stack now (negative: the newest).
    bool busy = false;
    {
        const saveStation::hold still(*station);
        busy = !still.ok() && station->failure() == saveStation::Busy;
        const int at = index < 0 ? station->stateCount() - 1 : index;
        if (still.ok() && at >= 0 && at < station->stateCount()) mark = station->markOf(at);
    }
    if (busy) tellStackBusy();
    return mark.index >= 0;
}

bool dumpLibrary::loadState(Platform *platform, const stateMark &mark)
{
    if (!station) return false;
    bool gone = false;
    if (station->Load(platform, mark, &gone)) return true;
    if (gone)
        tellListOutdated();
    else if (station->failure() == saveStation::Busy)
        tellStackBusy();
    return false;
}

void dumpLibrary::deleteStateItems(const QList<QTreeWidgetItem *> &items)
{
    ATArray<stateMark> marks;
    for (const QTreeWidgetItem *item : items) marks.append(markOfItem(item));
    // Items listed from another stack than the open one (power-on opened the game's stack
    // since) name no state of it.
    const bool listedHere = station && toQString(station->fileName()) == listedStack;
    const saveStation::actionWait oneWait;
    const saveStation::DeleteOutcome outcome =
        listedHere ? station->deleteStates(marks) : saveStation::ListOutdated;
    lastStackProblem = outcome == saveStation::StackUnavailable ? problemOf(*station) : QString();
    if (outcome == saveStation::Deleted) return;
    QString text;
    if (outcome == saveStation::ListOutdated) {
        text =
            toQString(translate("Список сохранений устарел: стек изменила другая копия программы. Ничего не "
                                "удалено, выберите состояния в обновлённом списке."));
    } else {
        const QString problem = lastStackProblem.isEmpty()
                                    ? toQString(translate("стек сохранений недоступен для записи"))
                                    : lastStackProblem;
        text = toQString(translate("Не удалось удалить состояния: %1. Ничего не удалено.")).arg(problem);
    }
    prompt().message(this, Prompt::Warning, QString(), text, QMessageBox::Ok);
}
