/*
 * Gives every medium a working byte layer over the file it owns, fixed "not supported" answers for
 * sectors and file systems, and an identity computed from the logical image. Subclasses replace
 * the virtual methods, and the shared helpers (resolvePath, digestImage, openPath) call those, so
 * they work on the subclass's view. Signatures come from an archive header or from one pass that
 * feeds both digests, and are kept in cachedSignature. dumpFile turns one handle of such an
 * adapter back into a file.
 */
#include "media/dumpadapter.h"

#include "media/detail/mediaio.h"

#include "acore/adigest.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// Images are read in pieces of this size, and hashed in batches of this many pieces when two
// digests are computed on two threads.
constexpr int kDigestPiece = 0x10000;
// 64 pieces of 0x10000 bytes make a 4 MiB buffer, allocated only when two threads hash.
constexpr int kDigestBatch = 64;

} // namespace

// ---------------------------------------------------------------------------------------------
// dumpAdapter

dumpAdapter::dumpAdapter(AFileProto *file) : file(file ? file : new AFile()) {}

dumpAdapter::~dumpAdapter()
{
    // No null check is needed, as the constructor replaces a null file with a closed AFile.
    file->close();
    delete file;
}

void dumpAdapter::makeOptimazers(const AString &) {}

bool dumpAdapter::isValid()
{
    return file->mode != 0;
}

AImage dumpAdapter::banner()
{
    return AImage();
}

bool dumpAdapter::CheckPlatformSign()
{
    return true;
}

AData dumpAdapter::fastMd5()
{
    // imageMd5 is filled only while calcSignature is asking, so a direct call goes on to read the
    // whole image.
    if (!isValid()) return AData();
    // Computed in the same pass as the signature's MD5, which is the same digest.
    if (imageMd5.size() == dumpSignature::Md5Length) return imageMd5;
    ADigest md5(ADigest::MD5);
    if (!digestImage(&md5, nullptr)) return AData();
    return md5.result();
}

bool dumpAdapter::truncate(int64_t length)
{
    if (AFile *plain = dynamic_cast<AFile *>(file)) return plain->truncate(length);
    return false;
}

int64_t dumpAdapter::size()
{
    return file->size();
}

bool dumpAdapter::seek(int64_t position)
{
    return file->seek(position);
}

int dumpAdapter::read(void *buffer, int n)
{
    return file->read(buffer, n);
}

int dumpAdapter::write(const void *buffer, int n)
{
    // The mode is tested as a bit mask, so a file opened for both reading and writing passes.
    if (!(file->mode & AFileProto::Write)) return -1;
    return file->write(buffer, n);
}

int64_t dumpAdapter::pos()
{
    return file->pos();
}

int dumpAdapter::sectorSize()
{
    return 0;
}

bool dumpAdapter::seekSector(int64_t)
{
    return false;
}

bool dumpAdapter::readSector(void *)
{
    return false;
}

bool dumpAdapter::writeSector(int64_t, const void *)
{
    return false;
}

int64_t dumpAdapter::sectorCount()
{
    return 0;
}

int64_t dumpAdapter::currentSector()
{
    return 0;
}

AVariantMap dumpAdapter::listDirectory(const dumpPath &)
{
    return AVariantMap();
}

AVariant dumpAdapter::findEntry(const dumpPath &)
{
    return AVariant();
}

int dumpAdapter::openFile(const AVariant &)
{
    return -1;
}

int dumpAdapter::createFile(const dumpPath &)
{
    return -1;
}

int dumpAdapter::readFile(int, void *, int)
{
    return -1;
}

int dumpAdapter::writeFile(int, const void *, int)
{
    return -1;
}

bool dumpAdapter::seekFile(int, int64_t)
{
    return false;
}

int64_t dumpAdapter::posFile(int)
{
    return -1;
}

int64_t dumpAdapter::sizeFile(int)
{
    return -1;
}

int dumpAdapter::openPath(const dumpPath &path)
{
    // A path that is not found goes to openFile as whatever findEntry returned, so an openFile
    // override has to answer -1 for an empty variant.
    return openFile(findEntry(path));
}

void dumpAdapter::closeFile(int handle)
{
    // Swap-with-last removal, then the bucket table is re-sized for the new count.
    openFiles.remove(handle);
}

int dumpAdapter::availableHandle() const
{
    // With 0, 1 and 3 open this gives 2. Until the caller stores the handle in openFiles, a second
    // call gives the same number.
    int handle = 0;
    while (openFiles.contains(handle)) ++handle;
    return handle;
}

bool dumpAdapter::resolvePath(dumpPath &path)
{
    dumpPath prefix;
    // Each round lists the directory reached so far and matches one more component. prefix
    // collects the listing's spelling, not the caller's, so the next listDirectory gets an exact
    // path.
    while (prefix.count() < path.count()) {
        const AVariantMap listing = listDirectory(prefix);
        const int at = prefix.count();
        const AString wanted = path[at].toLower();
        int match = -1;
        // The first match wins when two entries differ only in letter case.
        for (int i = 0; i < listing.count() && match < 0; ++i) {
            if (listing.keyAt(i).toLower() == wanted) match = i;
        }
        if (match < 0) return false;
        path[at] = listing.keyAt(match);
        prefix.append(listing.keyAt(match));
    }
    return true;
}

bool dumpAdapter::digestImage(ADigest *first, ADigest *second)
{
    // The position is taken from the file itself, not through the virtual pos(), because a
    // subclass may count in logical bytes.
    const int64_t remembered = file->pos();
    bool ok = seek(0);
    int64_t remaining = size();
    // Pieces are gathered into batches; with a second calculator and a second core the two
    // digests of a batch are computed side by side.
    const bool sideBySide = second && std::thread::hardware_concurrency() > 1;
    const int batchPieces = sideBySide ? kDigestBatch : 1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(kDigestPiece) * size_t(batchPieces)]);
    while (ok && remaining > 0) {
        int filled = 0;
        for (int k = 0; k < batchPieces && remaining > 0; ++k) {
            // The last piece may be smaller: an image of 0x18000 bytes is read as 0x10000 and then
            // 0x8000.
            const int want = int(std::min<int64_t>(remaining, kDigestPiece));
            if (media::readFully([this](uint8_t *to, int n) { return read(to, n); }, buffer.get() + filled,
                                 want) != want) {
                // A short read ends everything before the current batch is hashed; the digests are
                // then incomplete and the caller must drop them.
                ok = false;
                break;
            }
            filled += want;
            remaining -= want;
        }
        if (!ok) break;
        // A batch of a single piece is hashed on this thread, without starting another.
        if (sideBySide && filled > kDigestPiece) {
            std::thread other([&] { second->update(buffer.get(), filled); });
            first->update(buffer.get(), filled);
            // Both threads only read the buffer, and the join has to come before the next round
            // refills it.
            other.join();
        } else {
            first->update(buffer.get(), filled);
            if (second) second->update(buffer.get(), filled);
        }
    }
    file->seek(remembered);
    return ok;
}

dumpSignature dumpAdapter::calcSignature(bool noCache)
{
    dumpSignature result;
    if (!isValid()) return result;
    if (!noCache) {
        // The header's signature saves unpacking the archive. With noCache true this is skipped
        // and the unpacked image is hashed, which gives an answer independent of the header.
        if (const binArFile *archive = dynamic_cast<const binArFile *>(file)) {
            result = archive->signature();
            cachedSignature = result;
            return result;
        }
    }
    ADigest sha1(ADigest::SHA1), md5(ADigest::MD5);
    // A failure returns an empty signature and leaves an earlier cachedSignature in place.
    if (!digestImage(&sha1, &md5)) return dumpSignature();
    result.sha1 = sha1.result();
    result.md5 = md5.result();
    result.size = size();
    // Set just before fastMd5 so that the base version reuses it, and cleared right after so that
    // a later call does not get the digest of an image that has since changed.
    imageMd5 = result.md5;
    result.fastMd5 = fastMd5();
    imageMd5 = AData();
    if (!noCache) cachedSignature = result;
    return result;
}

void dumpAdapter::setSignature(const dumpSignature &known)
{
    if (known.size != 0)
        cachedSignature = known;
    else
        calcSignature(false);
}

dumpSignature dumpAdapter::signature()
{
    // Size 0 means "not known", so after a failed computation the next call tries again.
    if (cachedSignature.size == 0) calcSignature(false);
    return cachedSignature;
}

bool dumpAdapter::isBinAr() const
{
    return dynamic_cast<const binArFile *>(file) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// dumpFile

dumpFile::dumpFile(dumpAdapter *adapter, const dumpPath &path)
    : handle(adapter ? adapter->openPath(path) : -1), adapter(adapter)
{
    // Set even when the handle is -1, so an open mode does not prove that the path was found.
    mode = Read;
}

dumpFile::~dumpFile()
{
    // A handle of -1 is harmless here, since closing one that is not open does nothing.
    if (adapter) adapter->closeFile(handle);
    mode = 0;
}

int64_t dumpFile::size()
{
    return adapter ? adapter->sizeFile(handle) : -1;
}

bool dumpFile::seek(int64_t position)
{
    return adapter && adapter->seekFile(handle, position);
}

int64_t dumpFile::pos()
{
    return adapter ? adapter->posFile(handle) : -1;
}

int dumpFile::read(void *buffer, int n)
{
    return adapter ? adapter->readFile(handle, buffer, n) : -1;
}

int dumpFile::write(const void *, int)
{
    return -1;
}
