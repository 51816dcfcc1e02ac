// AFileProto: the abstract random-access file every byte stream of the program goes through
// (configuration files, save states, media images, archive readers). AFile: its implementation
// over a POSIX descriptor, with 64-bit offsets, plus a few static path functions.
//
// Failures are reported by results alone: false from open, seek, truncate, setName and the
// static tests; -1 from read, write and pos; 0 from size of a closed file. No error text or
// system error code is kept.
#pragma once

#include <cstdint>

#include "acore/adata.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"

class AFileProto {
public:
    // Open-mode bits. RegularOnly refuses anything but a regular file (a FIFO, a device, a
    // socket, a directory, also through a link) before opening it, so it is never waited on: a
    // FIFO named like a data file would otherwise block the open until some other process
    // writes to it. A missing file may still be created, and Truncate cuts only a file known
    // to be regular.
    enum { Read = 1, Write = 2, Append = 4, Truncate = 8, RegularOnly = 16 };

    virtual ~AFileProto() = default;

    // A reserved slot: every implementation returns 0.
    virtual int reserved() { return 0; }
    virtual void close() { mode = 0; }
    virtual bool open(int newMode)
    {
        mode = newMode;
        return true;
    }
    virtual int64_t size() { return 0; }
    virtual bool seek(int64_t) { return false; }
    virtual int64_t pos() { return 0; }
    virtual bool atEnd() { return pos() == size(); }
    virtual int read(void *, int) { return 0; }
    virtual int write(const void *, int) { return 0; }

    // Open-mode bits of the open file; 0 while closed.
    int32_t mode = 0;
};

class AFile : public AFileProto {
public:
    AFile() = default;
    explicit AFile(const AString &name);
    ~AFile() override;

    AFile(const AFile &) = delete;
    AFile &operator=(const AFile &) = delete;

    int reserved() override { return 0; }
    void close() override;
    // Opening for writing creates a missing file (permissions 0666 before the umask) in the
    // same system call; an existing file is cut to zero length only with the Truncate bit.
    // Opening an already open AFile replaces its descriptor only when the new open succeeds.
    bool open(int newMode) override;
    int64_t size() override;
    bool seek(int64_t position) override;
    int64_t pos() override;
    // One system transfer each (repeated only when a signal interrupts it before any byte
    // moved); callers that need a whole buffer loop on the count.
    int read(void *buffer, int n) override;
    int write(const void *buffer, int n) override;

    bool setName(const AString &newName);
    const AString &fileName() const { return name; }
    bool truncate(int64_t length);
    // Flushes the file's data to the storage device; false when closed or on failure.
    bool sync();

    static bool unlinkName(const AString &path);
    static bool remove(const AString &path);
    static bool exists(const AString &path);
    // Entry names of a directory (not full paths, not sorted, without "." and ".."). kind 0
    // keeps every entry, kind > 0 only regular files, kind < 0 everything else. A non-empty
    // extension set keeps only names whose text after the last '.', in lower case, is in it.
    static ATArray<AString> listDirectory(const AString &directory, const ATSet<AString> &extensions,
                                          int kind);
    // Whether a directory entry is a regular file, given the type its entry reported (a
    // dirent d_type). Where the file system leaves the type out (DT_UNKNOWN) the entry itself
    // is asked with lstat, so a link counts as a link, not as what it points to.
    static bool isRegularEntry(const AString &directory, const char *entryName, unsigned char entryType);
    // True when a new file can be created, written, read back unchanged and removed there.
    static bool selfTest(const AString &directory);

    // Whether path names a regular file (following symbolic links). Asks without opening, so
    // a reader may refuse a FIFO, a device or a socket before it could block on one.
    static bool isRegularFile(const AString &path);
    // Whether something that is not a regular file stands at path (following symbolic
    // links): a FIFO, a device, a socket or a directory. false for a regular file and for a
    // missing name.
    static bool isSpecialFile(const AString &path);

    // Replaces the file at path with exactly the given bytes, or leaves it as it was: the
    // bytes go to a temporary file in the same directory (see createTemporary), which is
    // synced and then renamed over path. Through a symbolic link (or a chain of them) the
    // file it points to is replaced, in that file's folder, and the link stays; a dangling
    // link gets the file it names, created where it points. Only a regular file is replaced:
    // a device, FIFO, socket or directory at path (or at the end of its links), a link loop,
    // a missing directory or a short write give false, leave the target as it was and leave
    // no temporary file behind.
    static bool writeAtomic(const AString &target, const void *data, int64_t size);

    // ---- temporary files of a writer ----
    // A writer that replaces target by renaming a finished file over it keeps the unfinished
    // one beside target under the name
    //     <target>.<pid>-<n>.<suffix>
    // where pid is the writing process and n tells apart the temporaries of one process. A
    // writer killed before its rename leaves that file behind; the next writer of the same
    // target removes it, since no process of that number exists any more.
    static AString temporaryName(const AString &target, int64_t pid, int32_t n, const char *suffix);
    // Removes the temporaries of target with this suffix whose process no longer exists,
    // also those of the older form <target>.<pid>.<n>.<suffix>. Only regular files are
    // removed; those of living processes (this one included) stay. Returns how many went.
    static int removeStaleTemporaries(const AString &target, const char *suffix);
    // Removes the stale temporaries of target, then creates a new temporary beside it,
    // exclusively (never an existing file), and opens it for reading and writing under that
    // name. false when none could be created; the AFile is then closed.
    bool createTemporary(const AString &target, const char *suffix);

private:
    AString name;
    int32_t fd = -1;
};

// Up to n bytes from the file's current position (n below 0: as many as the file's whole size,
// not the rest), exactly the bytes read: fewer at the end of the file, empty on a read error.
// The buffer grows with the bytes that arrive, so a wild n never allocates more than the file
// holds.
AData readFileData(AFileProto *file, int n);
