// Filling the frontend's media table before a machine starts: at power-on with every slot's
// "attach"; for a saved state or a recording with exactly the dumps whose identities (size,
// SHA-1 and MD5) they recorded, found in the collection. A slot may hold several dumps of one
// identity (an image and the archive packed from it): the one the user attached stays attached
// while its file is there, otherwise the first whose file is there is taken.
//
// Every operation resolves and opens all its media into a table of its own first. Only when
// every medium is there does it hand the adapters over and, for a state or recording, point
// the slots' "attach" at the dumps it found; a failure deletes what it opened and leaves the
// user's attachments as they were. A slot that must hold a medium (flag bit 0 clear) and
// ends up without one stops the operation with "Вы должны выбрать %1.".
#include <QFileInfo>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/libraryconfig.h"
#include "collection/recordchunks.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "savestate/savestation.h"

struct dumpLibrary::recordedMedia {
    ATHash<AString, dumpSignature> signs; // slot id -> identity, in recorded order
    bool recording = false;               // a recording's media, else a saved state's
};

namespace {

void deleteAll(QHash<int, dumpAdapter *> &table)
{
    for (dumpAdapter *adapter : std::as_const(table)) delete adapter;
    table.clear();
}

void mustChoose(const AString &slotId)
{
    prompt().message(nullptr, Prompt::NoIcon, QString(),
                     toQString(translate("Вы должны выбрать %1.")).arg(toQString(slotId)), QMessageBox::Ok);
}

} // namespace

bool dumpLibrary::attachmentLocked(int mediaSlot, const QString &path)
{
    if (!machineRunning || mediaSlot < 0) return false;
    if (toQString(slotElement(mediaSlot)->attribute("attach").toString()) == path) return false;
    // An empty path asks to detach the slot: the refusal names what was asked.
    const char *text = path.isEmpty() ? "Машина работает на подключённых дампах. Отключить дамп "
                                        "можно после её выключения."
                                      : "Машина работает на подключённых дампах. Подключить другой дамп "
                                        "можно после её выключения.";
    prompt().message(this, Prompt::Information, QString(), toQString(translate(text)), QMessageBox::Ok);
    return true;
}

bool dumpLibrary::attachMedia(QHash<int, dumpAdapter *> &media, bool reopen)
{
    currentGame = fromQString(gameName());
    releaseMedia(media);
    if (reopen) {
        delete station;
        station = nullptr;
        const QString stack = stackFolder() + '/' + stackFileName(toQString(currentGame));
        if (QFileInfo::exists(stack))
            station = new saveStation(fromQString(stack), fromQString(platformName), false);
    }

    QHash<int, dumpAdapter *> opened;
    for (int i = 0; i < mediaSlots.count(); ++i) {
        QString path = toQString(slotElement(i)->attribute("attach").toString());
        if (dumpAdapter *adapter = createAdapter(i, path)) {
            opened.insert(i, adapter);
        } else if (!(mediaSlots[i].flags & platformSlotFlag::Optional)) {
            deleteAll(opened);
            mustChoose(mediaSlots[i].id);
            return false;
        }
    }
    media = opened;
    return true;
}

AXObject *dumpLibrary::dumpOfIdentity(const QString &slotId, const dumpSignature &sign)
{
    const ATArray<AXObject *> found =
        config->findAll(fromQString(identityElementPath(platformName, slotId, sign)));
    AXObject *attached = nullptr, *present = nullptr;
    for (int i = 0; i < found.count(); ++i) {
        AXObject *dump = found[i];
        const QString path = toQString(dump->attribute("path").toString());
        const bool isAttached = dump->parent && !path.isEmpty() &&
                                toQString(dump->parent->attribute("attach").toString()) == path;
        const bool isThere = QFileInfo(path).isFile();
        if (isAttached && isThere) return dump;
        if (isAttached && !attached) attached = dump;
        if (isThere && !present) present = dump;
    }
    if (present) return present;
    if (attached) return attached;
    return found.count() ? found[0] : nullptr;
}

bool dumpLibrary::attachRecorded(QHash<int, dumpAdapter *> &media, const recordedMedia &recorded)
{
    QHash<int, dumpAdapter *> opened;
    QHash<int, QString> attach; // disc and ROM slots: the dump each will be attached to

    for (int s = 0; s < recorded.signs.count(); ++s) {
        const AString &slotId = recorded.signs.keyAt(s);
        const dumpSignature &sign = recorded.signs.valueAt(s);
        // The slot is matched first, so a slot id from the file never becomes part of a
        // configuration path unless it is one of the platform's own.
        int slot = -1;
        for (int i = 0; i < mediaSlots.count() && slot < 0; ++i)
            if (mediaSlots[i].kind != platformSlotKind::Storage && mediaSlots[i].id == slotId) slot = i;
        AXObject *dump = slot < 0 ? nullptr : dumpOfIdentity(toQString(mediaSlots[slot].id), sign);
        QString path = dump ? toQString(dump->attribute("path").toString()) : QString();
        dumpAdapter *adapter = path.isEmpty() ? nullptr : createAdapter(slot, path);
        if (!adapter) {
            deleteAll(opened);
            if (!recorded.recording) tellMissingMedium(slot, slotId, sign, dump ? path : QString());
            return false;
        }
        adapter->setSignature(sign);
        delete opened.value(slot, nullptr);
        opened.insert(slot, adapter);
        attach.insert(slot, path);
    }

    for (int i = 0; i < mediaSlots.count(); ++i) {
        if (mediaSlots[i].kind != platformSlotKind::Storage) continue;
        QString path = toQString(slotElement(i)->attribute("attach").toString());
        if (dumpAdapter *adapter = createAdapter(i, path)) opened.insert(i, adapter);
    }
    for (int i = 0; i < mediaSlots.count(); ++i) {
        if ((mediaSlots[i].flags & platformSlotFlag::Optional) || opened.contains(i)) continue;
        deleteAll(opened);
        mustChoose(mediaSlots[i].id);
        return false;
    }

    for (int i = 0; i < mediaSlots.count(); ++i)
        if (mediaSlots[i].kind != platformSlotKind::Storage)
            slotElement(i)->setAttribute("attach", fromQString(attach.value(i)));
    media = opened;
    return true;
}

void dumpLibrary::tellMissingMedium(int slot, const AString &slotId, const dumpSignature &sign,
                                    const QString &path)
{
    QString text;
    if (!path.isEmpty()) {
        text =
            toQString(translate("Не удаётся открыть дамп %1, с которым сделано это сохранение.")).arg(path);
    } else {
        // The command of the main window that adds a dump of that slot.
        const bool disc = slot >= 0 && mediaSlots[slot].kind == platformSlotKind::Disc;
        const QString command =
            toQString(translate(disc ? "Добавить %1 образ в коллекцию" : "Добавить %1 дамп в коллекцию"))
                .arg(toQString(slotId));
        text = toQString(translate("Игры этого сохранения нет в коллекции: в группе %1 нет дампа (%2 байт), "
                                   "с которым оно сделано. Добавьте его командой «%3» и загрузите "
                                   "сохранение снова."))
                   .arg(toQString(slotId))
                   .arg(sign.size)
                   .arg(command);
    }
    prompt().message(this, Prompt::Warning, QString(), text, QMessageBox::Ok);
}

bool dumpLibrary::attachMediaForState(QHash<int, dumpAdapter *> &media, int stateIndex)
{
    releaseMedia(media);
    stateMark mark;
    return chosenState(stateIndex, mark) && attachMediaForState(media, mark);
}

bool dumpLibrary::attachMediaForState(QHash<int, dumpAdapter *> &media, const stateMark &mark)
{
    releaseMedia(media);
    if (!station || mark.index < 0) return false;
    // Another instance of the program may have changed the stack since the state was chosen:
    // it is found again by its mark. Only the reading holds the stack; a question about a
    // missing medium waits without it, so the other instance's saves go on meanwhile.
    recordedMedia recorded;
    bool read = false, gone = false;
    {
        const saveStation::hold still(*station);
        if (still.ok()) {
            const int index = station->findState(mark);
            gone = index < 0;
            read = !gone;
            if (read) recorded.signs = station->stateSigns(index);
        }
    }
    if (!read) {
        if (gone)
            tellListOutdated();
        else if (station->failure() == saveStation::Busy)
            tellStackBusy();
        return false;
    }
    if (!attachRecorded(media, recorded)) return false;
    currentGame = fromQString(gameName());
    refreshStates(QString(), false);
    return true;
}

bool dumpLibrary::attachMediaForRecord(QHash<int, dumpAdapter *> &media, const QString &recordFile)
{
    recordChunkReader reader(recordFile);
    if (!reader.isOpen()) return false;
    const int64_t fileSize = QFileInfo(recordFile).size();

    // The identities come before the first key frame. The walk ends at the end of the file,
    // at "SAVE", or at a damaged chunk (a head cut short, a length below the head's own or
    // reaching past the end), which fails the operation with nothing changed.
    recordedMedia recorded;
    recorded.recording = true;
    int64_t end = 0;
    saveStateChunk head;
    for (;;) {
        if (!reader.next(head)) {
            if (end != fileSize) return false;
            // Whole chunks up to the end and no key frame: the recording was cut right after
            // it began (a full disc, a killed program) and holds nothing to play.
            prompt().message(nullptr, Prompt::Information, QString(),
                             toQString(translate("Запись %1 не завершена: в ней нет ни одного кадра, "
                                                 "её нельзя воспроизвести."))
                                 .arg(recordFile),
                             QMessageBox::Ok);
            return false;
        }
        end = reader.chunkOffset() + head.totalLength;
        if (head.tag == chunkTag("SAVE")) break;
        if (head.tag != chunkTag("SIGN")) continue;
        AData header, payload;
        if (!reader.readHeader(header) || !reader.readPayload(payload)) return false;
        const char *chars = reinterpret_cast<const char *>(header.constData());
        const AString slotId =
            fromQString(QString::fromUtf8(chars, int(qstrnlen(chars, uint(header.size())))));
        dumpSignature sign;
        sign.fromData(payload);
        recorded.signs.insert(slotId, sign);
    }

    // The refresh replaces the open stack by the recording's game's; a failure keeps it.
    releaseMedia(media);
    if (!attachRecorded(media, recorded)) return false;
    currentGame = fromQString(gameName());
    refreshStates(QString(), true);
    return true;
}
