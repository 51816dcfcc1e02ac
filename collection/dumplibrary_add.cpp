// Adding dumps to the collection: the Dump element of a new file and the reports of the jobs
// that identify a dump or pack it into an archive.
#include "collection/dumplibrary.h"

#include <QFileInfo>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/dltasks.h"
#include "collection/libraryconfig.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"

// The identity attributes after "path", in their stored order.
static void writeIdentity(AXObject *dump, const dumpSignature &identity)
{
    dump->setAttribute("size", AVariant(int64_t(identity.size)));
    dump->setAttribute("fast-md5", identity.fastMd5.toHex(false, false));
    dump->setAttribute("md5", identity.md5.toHex(false, false));
    dump->setAttribute("sh1", identity.sha1.toHex(false, false));
}

// A file picked for a disc or ROM slot that the slot's adapter does not open: the user hears
// which file and why, since nothing else would show that it was left out.
static void refuseFile(QWidget *parent, const QString &slotId, const QString &path)
{
    const QFileInfo info(path);
    QString text;
    if (!info.isFile() || !info.isReadable())
        text = toQString(translate("Файл %1 не добавлен в коллекцию: его не удалось прочитать.")).arg(path);
    else
        text = toQString(translate("Файл %1 (%2 байт) не добавлен в коллекцию: это не дамп, который может "
                                   "использовать слот %3."))
                   .arg(path, QString::number(info.size()), slotId);
    prompt().message(parent, Prompt::Warning, QString(), text, QMessageBox::Ok);
}

bool dumpLibrary::addFile(int mediaSlot, QString path)
{
    if (mediaSlot < 0 || mediaSlot >= mediaSlots.count()) return false;
    const platformMediaSlot &slot = mediaSlots[mediaSlot];
    const QString slotId = toQString(slot.id);
    const AString element = fromQString(dumpElementPath(platformName, slotId, path));
    if (config->find(element)) return true;

    slotElement(mediaSlot)->setAttribute("last-path", fromQString(QFileInfo(path).absolutePath()));

    switch (slot.kind) {
    case platformSlotKind::Disc:
    case platformSlotKind::Dump: {
        dumpAdapter *adapter = createAdapter(mediaSlot, path);
        if (!adapter) {
            // Named once for every refused file; the caller goes on with the other files.
            refuseFile(this, slotId, path);
            break;
        }
        if (adapter->isBinAr()) {
            // The archive header holds the identity; no image data is read.
            const dumpSignature identity = adapter->calcSignature(false);
            delete adapter;
            writeIdentity(config->node(element), identity);
            break;
        }
        dlTaskAddFile *task = new dlTaskAddFile(this, adapter, path, mediaSlot, platformName, slotId);
        connect(task, &dlTaskAddFile::signal_fileComplete, this, &dumpLibrary::slot_fileComplete,
                Qt::QueuedConnection);
        emit gen_task(task);
        break;
    }
    case platformSlotKind::Storage: config->node(element); break;
    default: break;
    }
    return true;
}

void dumpLibrary::slot_fileComplete(QString fname, int data_index, QString sign, QString platform,
                                    QString mediaName)
{
    Q_UNUSED(data_index);
    dumpSignature identity;
    identity.fromData(AData::fromHex(AString(sign.toLatin1().constData())));
    if (identity.size == 0) return;

    // Filed by the platform and slot id the job was started for: after a platform switch the
    // slot number would name some other slot, or none.
    writeIdentity(config->node(fromQString(dumpElementPath(platform, mediaName, fname))), identity);
    if (platform != platformName) return;
    saveExpandState();
    rebuildTree(platformName, mediaSlots);
}

void dumpLibrary::slot_binarComplete(QString fname, int data_index, QString platform, QString mediaName)
{
    const bool sameSlot = platform == platformName && data_index >= 0 && data_index < mediaSlots.count() &&
                          toQString(mediaSlots[data_index].id) == mediaName;
    if (sameSlot) {
        addFile(data_index, fname);
        saveExpandState();
        rebuildTree(platformName, mediaSlots);
        return;
    }
    // The platform was switched while the job ran: the archive is filed under its own
    // platform and slot, which its header names, with the header's identity.
    binArFile archive(fromQString(fname));
    if (archive.mode == 0 || toQString(archive.platformName()) != platform ||
        toQString(archive.mediaName()) != mediaName)
        return;
    const AString element = fromQString(dumpElementPath(platform, mediaName, fname));
    if (config->find(element)) return;
    config->node(fromQString(QStringLiteral("Platform-") + platform + '/' + mediaName))
        ->setAttribute("last-path", fromQString(QFileInfo(fname).absolutePath()));
    writeIdentity(config->node(element), archive.signature());
}
