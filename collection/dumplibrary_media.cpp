#include "collection/dumplibrary.h"

#include <QDir>
#include <QFileInfo>

#include "8bit/dumpadapter_cv.h"
#include "8bit/dumpadapter_sms.h"
#include "acore/afile.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/libraryconfig.h"
#include "media/dumpadapter.h"
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpadapter_3do_nvram.h"
#include "media/dumpadapter_3do_rom.h"

// The adapter class of a slot: by slot kind, platform and slot id, compared exactly.
static dumpAdapter *adapterFor(AFileProto *file, int kind, const QString &platform, const QString &slotId)
{
    const bool is3DO = platform == QLatin1String("3DO");
    switch (kind) {
    case platformSlotKind::Disc: return is3DO ? new dumpAdapter3DOcd(file) : new dumpAdapter(file);
    case platformSlotKind::Dump:
        if (is3DO) {
            if (slotId == QLatin1String("BIOS")) return new dumpAdapter3DOrom(file, dumpAdapter3DOrom::Bios);
            if (slotId == QLatin1String("FONT-ROM"))
                return new dumpAdapter3DOrom(file, dumpAdapter3DOrom::FontRom);
            if (slotId == QLatin1String("FMV-ROM"))
                return new dumpAdapter3DOrom(file, dumpAdapter3DOrom::FmvRom);
        } else if (platform == QLatin1String("ColecoVision")) {
            if (slotId == QLatin1String("BIOS")) return new dumpAdapterCVrom(file, 0);
            if (slotId == QLatin1String("CARTRIDGE")) return new dumpAdapterCVrom(file, 1);
        } else if (platform == QLatin1String("SMS") && slotId == QLatin1String("CARTRIDGE")) {
            return new dumpAdapterSMSrom(file);
        }
        return new dumpAdapter(file);
    default: return is3DO ? new dumpAdapter3DOnvram(file) : new dumpAdapter(file);
    }
}

dumpAdapter *dumpLibrary::createAdapter(int mediaSlot, QString &path)
{
    if (mediaSlot < 0 || mediaSlot >= mediaSlots.count()) return nullptr;
    // The element is looked up with the path as given; an empty one names no dump.
    AXObject *dump = path.isEmpty() ? nullptr
                                    : config->find(fromQString(dumpElementPath(
                                          platformName, toQString(mediaSlots[mediaSlot].id), path)));
    return openAdapter(mediaSlot, path, dump);
}

dumpAdapter *dumpLibrary::openAdapter(int mediaSlot, QString &path, AXObject *dump)
{
    if (mediaSlot < 0 || mediaSlot >= mediaSlots.count()) return nullptr;
    const platformMediaSlot &slot = mediaSlots[mediaSlot];
    const QString slotId = toQString(slot.id);

    if (path.isEmpty()) {
        if (slot.kind != platformSlotKind::Storage) return nullptr;
        QDir(appDir).mkdir(platformName);
        path = appDir + '/' + platformName + '/' + slotId + QStringLiteral(".ram");
    }

    AFileProto *file = nullptr;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("binar")) {
        binArFile *archive = new binArFile(fromQString(path));
        // An archive packed for another platform or slot is refused.
        if (archive->mode != 0 &&
            (toQString(archive->platformName()) != platformName || toQString(archive->mediaName()) != slotId))
            archive->close();
        file = archive;
    } else {
        AFile *plain = new AFile(fromQString(path));
        // Only regular files: a device or a pipe named in the configuration is never waited on.
        if (platformSlotKind::isImage(slot.kind))
            plain->open(AFileProto::Read | AFileProto::RegularOnly);
        else if (slot.kind == platformSlotKind::Storage)
            plain->open(AFileProto::Read | AFileProto::Write | AFileProto::RegularOnly);
        file = plain;
    }
    if (file->mode == 0) {
        delete file;
        return nullptr;
    }

    dumpAdapter *adapter = adapterFor(file, slot.kind, platformName, slotId);

    // The identity the collection stored spares reading the whole image. An element whose
    // identity is not well formed (no size, size 0, a size or digest that is no number) is
    // handed over as unknown: the adapter then computes its identity at once.
    if (platformSlotKind::isImage(slot.kind) && dump) {
        dumpSignature stored;
        identitySignature(readDumpIdentity(dump), stored);
        adapter->setSignature(stored);
    }

    if (!adapter->isValid()) {
        delete adapter;
        return nullptr;
    }
    return adapter;
}

void dumpLibrary::releaseMedia(QHash<int, dumpAdapter *> &media)
{
    for (dumpAdapter *adapter : std::as_const(media)) delete adapter;
    media = QHash<int, dumpAdapter *>();
}
