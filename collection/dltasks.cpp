#include "collection/dltasks.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "acore/adigest.h"
#include "acore/afile.h"
#include "acore/aqt.h"
#include "media/dumpadapter.h"

bool sameFile(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty()) return false;
    const QString a = QFileInfo(source).canonicalFilePath();
    const QString b = QFileInfo(target).canonicalFilePath();
    if (!a.isEmpty() && a == b) return true;
    struct stat sourceInfo, targetInfo;
    if (::stat(fromQString(source).constData(), &sourceInfo) != 0 ||
        ::stat(fromQString(target).constData(), &targetInfo) != 0)
        return false;
    return sourceInfo.st_dev == targetInfo.st_dev && sourceInfo.st_ino == targetInfo.st_ino;
}

namespace {

// Bytes of the image that a leftover of an earlier rip is compared with.
constexpr int64_t kRipLeadBytes = 4096;

// The path of the adapter's file when it is a plain host file.
QString adapterPath(dumpAdapter *adapter)
{
    if (!adapter) return QString();
    if (auto *file = dynamic_cast<AFile *>(adapter->fileProto())) return toQString(file->fileName());
    return QString();
}

// Reads until n bytes came or the adapter gives none; the bytes read.
int readWhole(dumpAdapter *adapter, uint8_t *buffer, int n)
{
    int total = 0;
    while (total < n) {
        const int got = adapter->read(buffer + total, n - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

bool writeWhole(AFile &file, const uint8_t *bytes, int n)
{
    int done = 0;
    while (done < n) {
        const int put = file.write(bytes + done, n - done);
        if (put <= 0) return false;
        done += put;
    }
    return true;
}

// The source of a pack as the archive writer sees it: every call goes to the dump's own
// adapter, and the logical image is hashed on the way, each byte once, in order, the first
// time it is read. Sectors read again to compare a repeated block lie behind what is hashed
// already and are not fed twice. When the writer is done, the digests tell whether the data
// that went into the archive is the data the identity was taken from: a dump changed on the
// disk since it was added would otherwise be packed under an identity that is not its own.
class hashingSource : public dumpAdapter {
public:
    hashingSource(dumpAdapter *inner, const dumpSignature &identity)
        : dumpAdapter(nullptr), inner(inner), sha1(ADigest::SHA1), md5(ADigest::MD5)
    {
        setSignature(identity);
    }

    int64_t size() override { return inner->size(); }
    bool seek(int64_t position) override
    {
        const bool ok = inner->seek(position);
        logical = ok ? position : -1;
        return ok;
    }
    int read(void *buffer, int n) override
    {
        const int got = inner->read(buffer, n);
        if (got > 0) feed(static_cast<const uint8_t *>(buffer), got);
        return got;
    }
    int64_t pos() override { return inner->pos(); }

    int sectorSize() override { return inner->sectorSize(); }
    bool seekSector(int64_t sector) override
    {
        const bool ok = inner->seekSector(sector);
        logical = ok ? sector * inner->sectorSize() : -1;
        return ok;
    }
    bool readSector(void *buffer) override
    {
        const bool ok = inner->readSector(buffer);
        if (ok) feed(static_cast<const uint8_t *>(buffer), inner->sectorSize());
        return ok;
    }
    int64_t sectorCount() override { return inner->sectorCount(); }
    int64_t currentSector() override { return inner->currentSector(); }

    // The whole image went through in order and hashes to the identity.
    bool matches()
    {
        const dumpSignature &identity = cachedSignature;
        return !broken && hashed == identity.size && sha1.result() == identity.sha1 &&
               md5.result() == identity.md5;
    }

private:
    dumpAdapter *inner;
    ADigest sha1, md5;
    int64_t logical = 0; // logical position of the next byte read; -1 after a failed seek
    int64_t hashed = 0;  // bytes of the image hashed so far, from 0
    bool broken = false; // bytes were skipped: the digests can no longer be complete

    void feed(const uint8_t *bytes, int n)
    {
        const int64_t at = logical;
        if (logical >= 0) logical += n;
        if (at < 0 || at > hashed) {
            broken = true;
            return;
        }
        const int64_t skip = hashed - at;
        if (skip >= n) return;
        sha1.update(bytes + skip, int(n - skip));
        md5.update(bytes + skip, int(n - skip));
        hashed += n - skip;
    }
};

} // namespace

// ---- identifying a dump ----

dlTaskAddFile::dlTaskAddFile(QObject *parent, dumpAdapter *adapter, const QString &fileName, int mediaIndex,
                             const QString &platform, const QString &mediaName)
    : TaskBase(parent), adapter(adapter), fileName(fileName), mediaIndex(mediaIndex), platform(platform),
      mediaName(mediaName)
{}

dlTaskAddFile::~dlTaskAddFile()
{
    // The thread must have returned before the adapter goes.
    stopRequested.store(true);
    wait();
    delete adapter;
}

QString dlTaskAddFile::name()
{
    return QStringLiteral("CRC - ") + QFileInfo(fileName).baseName();
}

void dlTaskAddFile::run()
{
    if (stopping() || !adapter) return;

    // The raw position of the file, restored whatever happens, so that the adapter is left
    // as it was handed over.
    AFileProto *file = adapter->fileProto();
    const int64_t rawPosition = file->pos();
    auto restore = [&] { file->seek(rawPosition); };

    ADigest sha1(ADigest::SHA1), md5(ADigest::MD5);
    std::vector<uint8_t> buffer(BlockSize);
    const int64_t size = adapter->size();
    if (!adapter->seek(0)) {
        restore();
        fail(QStringLiteral("the image cannot be read"));
        return;
    }

    int64_t done = 0;
    while (size - done >= BlockSize) {
        const int got = readWhole(adapter, buffer.data(), BlockSize);
        if (got != BlockSize || stopping()) {
            restore();
            fail(got != BlockSize ? QStringLiteral("short read at byte %1 of %2").arg(done + got).arg(size)
                                  : QStringLiteral("stopped"));
            return;
        }
        sha1.update(buffer.data(), got);
        md5.update(buffer.data(), got);
        done += got;
        setProgress(int(double(done) * 100.0 / double(size)));
    }
    if (done < size) {
        const int rest = int(size - done);
        const int got = readWhole(adapter, buffer.data(), rest);
        if (got != rest) {
            restore();
            fail(QStringLiteral("short read at byte %1 of %2").arg(done + got).arg(size));
            return;
        }
        sha1.update(buffer.data(), got);
        md5.update(buffer.data(), got);
    }

    dumpSignature identity;
    identity.size = size;
    identity.sha1 = sha1.result();
    identity.md5 = md5.result();
    restore();
    identity.fastMd5 = adapter->fastMd5();

    delete adapter;
    adapter = nullptr;
    emit signal_fileComplete(fileName, mediaIndex, toQString(identity.toText()), platform, mediaName);
}

// ---- packing into a binar archive ----

dlTaskMkBinar::dlTaskMkBinar(QObject *parent, dumpAdapter *adapter, const QString &target, int mediaIndex,
                             const QString &platform, const QString &mediaName, const QString &source)
    : TaskBase(parent), adapter(adapter), target(target), mediaIndex(mediaIndex), platform(platform),
      mediaName(mediaName), source(source.isEmpty() ? adapterPath(adapter) : source)
{}

dlTaskMkBinar::~dlTaskMkBinar()
{
    stopRequested.store(true);
    wait();
    delete adapter;
}

QString dlTaskMkBinar::name()
{
    return QStringLiteral("PACK - ") + QFileInfo(target).baseName();
}

void dlTaskMkBinar::run()
{
    if (!adapter) return;
    if (stopping()) {
        fail(QStringLiteral("stopped"));
        return;
    }

    // The identity must describe the image as it is now; without one nothing is written.
    const dumpSignature identity = adapter->signature();
    if (identity.size == 0 || identity.size != adapter->size()) {
        fail(QStringLiteral("the dump has no identity matching its size"));
        return;
    }
    if (sameFile(source, target)) {
        fail(QStringLiteral("the archive would replace the dump itself"));
        return;
    }

    // The archive writer keeps its unfinished file beside the target and renames it over the
    // target only once it is complete, checked, and its data have been found to hash to the
    // identity.
    hashingSource hashed(adapter, identity);
    binArPackHooks hooks;
    hooks.progress = [this](int percent) { setProgress(percent); };
    hooks.stopRequested = [this] { return stopping(); };
    hooks.accept = [&hashed] { return hashed.matches(); };
    const binArPackResult result =
        packBinAr(&hashed, fromQString(target), fromQString(platform), fromQString(mediaName), hooks);

    if (result == binArPackResult::Refused) {
        fail(QStringLiteral("the dump changed since it was added: its data no longer matches its identity"));
        return;
    }
    if (result != binArPackResult::Done) {
        fail(QString::fromUtf8(binArPackResultText(result)));
        return;
    }

    delete adapter;
    adapter = nullptr;
    emit signal_binarComplete(target, mediaIndex, platform, mediaName);
}

// ---- ripping to a plain image ----

dlTaskRip::dlTaskRip(QObject *parent, dumpAdapter *adapter, const QString &target, const QString &source)
    : TaskBase(parent), adapter(adapter), target(target),
      source(source.isEmpty() ? adapterPath(adapter) : source)
{}

dlTaskRip::~dlTaskRip()
{
    stopRequested.store(true);
    wait();
    delete adapter;
}

QString dlTaskRip::name()
{
    return QStringLiteral("RIP - ") + QFileInfo(target).baseName();
}

void dlTaskRip::run()
{
    if (!adapter) return;
    if (sameFile(source, target)) {
        fail(QStringLiteral("the copy would replace the dump itself"));
        return;
    }
    const int64_t size = adapter->size();

    // A leftover of an earlier copy of this image to this target begins like the image.
    std::vector<uint8_t> buffer(PieceSize);
    AData lead;
    if (adapter->seek(0)) {
        const int got = adapter->read(buffer.data(), int(std::min<int64_t>(kRipLeadBytes, size)));
        if (got > 0) lead = AData(buffer.data(), got);
    }
    AFile out;
    if (!out.createTemporary(fromQString(target), "rip", lead)) {
        fail(QStringLiteral("the target cannot be created"));
        return;
    }
    const AString temporary = out.fileName();
    auto abandon = [&](const QString &why) {
        out.close();
        AFile::remove(temporary);
        fail(why);
    };

    if (!adapter->seek(0)) {
        abandon(QStringLiteral("the image cannot be read"));
        return;
    }
    int64_t copied = 0;
    while (copied < size) {
        if (stopping()) {
            abandon(QStringLiteral("stopped"));
            return;
        }
        // The progress is taken before the piece, so it never shows 100.
        setProgress(int(double(copied) * 100.0 / double(size)));
        const int want = int(std::min<int64_t>(PieceSize, size - copied));
        const int got = adapter->read(buffer.data(), want);
        if (got <= 0) {
            abandon(QStringLiteral("short read at byte %1 of %2").arg(copied).arg(size));
            return;
        }
        if (!writeWhole(out, buffer.data(), got)) {
            abandon(QStringLiteral("write failed at byte %1").arg(copied));
            return;
        }
        copied += got;
    }
    if (!out.sync()) {
        abandon(QStringLiteral("the copy could not be flushed to the disk"));
        return;
    }
    // Renamed while still open: its lock holds until the name is the target's.
    if (std::rename(temporary.constData(), fromQString(target).constData()) != 0) {
        abandon(QStringLiteral("the copy cannot be renamed into place"));
        return;
    }
    out.close();
    done = true;
}
