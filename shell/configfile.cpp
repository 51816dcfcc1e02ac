#include "shell/configfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/axobject.h"
#include "shell/shelltext.h"

int ConfigFile::lockWaitMs = 10000;

namespace {

// Larger than any configuration the program writes; the document reader refuses it as well.
constexpr int64_t maxConfigBytes = int64_t(256) << 20;

// The exclusive lock of one save, held from its read of the file to its rename, on the folder
// the file is named in: a lock on the file itself would go with the file each save's rename
// replaces, and a lock on the folder needs no file of its own among the user's. Where no lock
// can be had (a file system without locks on folders) the save goes on alone, as a single copy
// always does.
class saveLock {
public:
    explicit saveLock(const QString &target)
    {
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        folder = fromQString(slash > 0    ? target.left(slash)
                             : slash == 0 ? QStringLiteral("/")
                                          : QStringLiteral("."));
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ConfigFile::lockWaitMs);
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            int result = 0;
            do result = ::flock(fd, LOCK_EX | LOCK_NB);
            while (result != 0 && errno == EINTR);
            if (result == 0) return;
            if (errno != EWOULDBLOCK) {
                aLog("ConfigFile: no lock on " + folder + ": " + AString(std::strerror(errno)));
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                aLog("ConfigFile: " + folder +
                     " stays locked by another copy; the settings are written without the lock");
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(16));
        }
    }
    // Closing the descriptor lets go of the lock.
    ~saveLock()
    {
        if (fd >= 0) ::close(fd);
    }
    saveLock(const saveLock &) = delete;
    saveLock &operator=(const saveLock &) = delete;

private:
    AString folder;
    int fd = -1;
};

AString textOf(const QByteArray &bytes)
{
    return AString(bytes.constData(), int32_t(bytes.size()));
}

} // namespace

ConfigFile::Reading ConfigFile::readFile(QByteArray &bytes, fileStamp &stamp) const
{
    bytes.clear();
    stamp = fileStamp();
    const AString name = fromQString(path);
    AFile file(name);
    if (!file.open(AFile::Read | AFile::RegularOnly)) return AFile::exists(name) ? Unreadable : Missing;
    struct stat info;
    if (::fstat(file.descriptor(), &info) != 0) return Unreadable;
    stamp = {int64_t(info.st_dev), int64_t(info.st_ino), int64_t(info.st_size), int64_t(info.st_mtim.tv_sec),
             int64_t(info.st_mtim.tv_nsec)};
    const int64_t expected = file.size();
    if (expected < 0) return Unreadable;
    if (expected > maxConfigBytes) return TooLarge;
    // In pieces up to the reported size, so a wrong size never becomes one huge allocation.
    char buffer[65536];
    while (int64_t(bytes.size()) < expected) {
        const int got =
            file.read(buffer, int(std::min<int64_t>(expected - int64_t(bytes.size()), sizeof buffer)));
        if (got < 0) return Unreadable;
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return Read;
}

ConfigFile::Outcome ConfigFile::load(AXObject *tree)
{
    backupPath.clear();
    warning.clear();
    seen.clear();
    holdsTree = true;
    const AString name = fromQString(path);
    // A save killed before its rename left its temporary beside the file: a file of the
    // temporaries' own name that no running save holds and that holds nothing, or the start of
    // a document as the program writes it. Anything else stays, whatever its name.
    static const char declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"";
    AFile::removeStaleTemporaries(name, "tmp", AData(declaration, int32_t(sizeof declaration - 1)));

    QByteArray bytes;
    fileStamp stamp;
    const Reading reading = readFile(bytes, stamp);
    if (reading == Missing) {
        changes.reset(*tree);
        return outcome = Absent;
    }
    if (reading == Read && tree->parseXml(textOf(bytes))) {
        seen = bytes;
        changes.reset(*tree);
        return outcome = Loaded;
    }
    tree->clear();
    changes.reset(*tree);
    aLog(name + " is not a readable configuration; not loaded");

    if (AFile::isSpecialFile(name)) {
        outcome = Kept;
        warning =
            shellText("Файл настроек %1 не является обычным файлом и не был прочитан. Программа начнёт с "
                      "настроек по умолчанию и не будет записывать их на его место.")
                .arg(path);
    } else if (backUp()) {
        // The copy keeps it; the first save replaces it with the tree as it stands.
        seen = bytes;
        backedUpStamp = stamp;
        outcome = BackedUp;
        warning = shellText("Файл настроек %1 не удалось прочитать. Его копия сохранена в %2; программа "
                            "начнёт с настроек по умолчанию.")
                      .arg(path, backupPath);
    } else {
        outcome = Kept;
        warning = shellText("Файл настроек %1 не удалось прочитать, и его копию сохранить не удалось. "
                            "Программа начнёт с настроек по умолчанию и не будет записывать их поверх "
                            "этого файла.")
                      .arg(path);
    }
    aLog(fromQString(warning));
    return outcome;
}

bool ConfigFile::save(const AXObject &tree)
{
    if (!writable()) {
        aLog(fromQString(path) + " was not read; the settings are not written over it");
        return false;
    }
    notice.clear();
    const AString name = fromQString(path);
    const saveLock lock(path);

    QByteArray bytes;
    fileStamp stamp;
    const Reading reading = readFile(bytes, stamp);
    if (reading == Unreadable) {
        aLog(name + " can no longer be read; the settings are not written over it");
        return false;
    }
    AXObject merged;
    const AXObject *written = &tree;
    // A file gone since is written whole; one this copy wrote last, as the tree stood, or the
    // one it copied aside at its start, is replaced by the tree as it stands.
    const bool changed = reading == Read
                             ? !holdsTree || bytes != seen
                             : reading == TooLarge && !(outcome == BackedUp && stamp == backedUpStamp);
    if (changed) {
        if (reading == Read && merged.parseXml(textOf(bytes))) {
            changes.applyTo(tree, merged);
            written = &merged;
        } else if (backUp()) {
            notice =
                shellText("Файл настроек %1 изменила другая копия программы, и его не удалось прочитать. "
                          "Его копия сохранена в %2; файл заменён настройками этой копии.")
                    .arg(path, backupPath);
            aLog(fromQString(notice));
        } else {
            aLog(name + " does not load and cannot be copied aside; the settings are not written over it");
            return false;
        }
    }
    if (written->save(name) != 0) return false;
    // Under the lock nobody else writes the file: what is there now is what was written.
    if (readFile(seen, stamp) != Read) seen.clear();
    holdsTree = written == &tree;
    changes.reset(tree);
    return true;
}

bool ConfigFile::backUp()
{
    // Named after the time; a name taken already (a copy made in the same second) gets a number.
    const QString stem =
        path + QStringLiteral(".") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 0; n < 100; ++n) {
        backupPath = stem + (n > 0 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".bak");
        const QFileInfo taken(backupPath);
        if (taken.exists() || taken.isSymLink()) continue;
        if (copyAside()) return true;
        break;
    }
    backupPath.clear();
    return false;
}

bool ConfigFile::copyAside() const
{
    AFile source(fromQString(path));
    if (!source.open(AFile::Read | AFile::RegularOnly)) return false;
    QFile copy(backupPath);
    // Never over an existing file.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    char buffer[65536];
    bool whole = true;
    for (;;) {
        const int got = source.read(buffer, int(sizeof buffer));
        if (got == 0) break;
        if (got < 0 || copy.write(buffer, got) != got) {
            whole = false;
            break;
        }
    }
    whole = copy.flush() && whole;
    copy.close();
    if (!whole) copy.remove();
    return whole;
}
