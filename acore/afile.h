// AFileProto: the abstract random-access file every byte stream of the program goes through
// (configuration files, save states, media images, archive readers). AFile: its implementation
// over a POSIX descriptor, with 64-bit offsets, plus a few static path functions.
//
// Failures are reported by results alone: false from open, seek, truncate, setName and the
// static tests; -1 from read, write and pos; 0 from size of a closed file. No error text or
// system error code is kept.
#pragma once

#include <atomic>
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
    // The open file's descriptor, for the locks and identity tests of an owner; -1 while closed.
    int descriptor() const { return fd; }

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
    // synced and then renamed over path while it is still locked. Through a symbolic link (or
    // a chain of them) the file it points to is replaced, in that file's folder, and the link
    // stays; a dangling link gets the file it names, created where it points. Only a regular
    // file is replaced: a device, FIFO, socket or directory at path (or at the end of its
    // links), a link loop, a missing directory or a short write give false, leave the target
    // as it was and leave no temporary file behind.
    static bool writeAtomic(const AString &target, const void *data, int64_t size);

    // ---- file names within the host's limit ----
    // Longest name of one folder entry on the host's file systems, in bytes.
    static constexpr int MaxName = 255;
    // The first at most room bytes of a name, cut neither inside a UTF-8 character nor inside
    // a "!" escape of five bytes (the form the media code gives bytes it cannot keep), so what
    // stays is still whole text.
    static AString cutName(const AString &name, int room);
    // The name of a file made of base and suffix (a suffix holds what tells files of one base
    // apart, e.g. ".states") that fits room bytes: base + suffix unchanged whenever that fits,
    // else the base cut to fit (cutName), followed by "~" and the first sixteen hexadecimal
    // digits of the SHA-1 of the whole base, then the suffix, so two long bases that begin
    // alike still name different files. A suffix that alone leaves no room for the cut base
    // and its mark is kept and the name is longer than room.
    static AString fitName(const AString &base, const AString &suffix, int room = MaxName);

    // ---- temporary files of a writer ----
    // A writer that replaces target by renaming a finished file over it keeps the unfinished
    // one beside target under the name
    //     <target's name>.stelvar-<token>.<suffix>
    // token being sixteen random hexadecimal digits, the whole name fitted to the host
    // (fitName). The writer holds two exclusive locks of its open file description on the
    // temporary, a record lock (fcntl F_OFD_SETLK) and a flock lock, from before the name
    // appears until after its rename, so the locks, not a process number, tell whether a
    // writer still works on it: they hold across PID namespaces and, where the file system
    // carries locks, across machines sharing the folder. Linux keeps flock locks apart from
    // record locks; holding both, the writer is seen alive by a test of either kind. (A file
    // system that keeps both kinds in one set, as some network ones do, lets one description
    // hold only one of them; there the writer keeps its flock, which shuts out both kinds.)
    static AString temporaryName(const AString &target, uint64_t token, const char *suffix);
    // Removes the temporaries of target with this suffix that nobody holds any more and that
    // hold what the writer writes: nothing, or bytes that begin like lead (a leftover shorter
    // than lead matches its start). A file counts as held while any other open file
    // description holds a lock of any kind on it: a record lock, of an open file description
    // or of a process (fcntl F_SETLK), or a flock lock; the sweep takes both kinds itself and
    // keeps them while it checks and removes the file. Only regular files named exactly as
    // temporaryName names them are looked at, so files of any other name stay, whatever they
    // hold. Returns how many went.
    static int removeStaleTemporaries(const AString &target, const char *suffix, const AData &lead);
    // Removes the stale temporaries of target (lead as above), then creates a new temporary
    // beside it, never over an existing file, locked as described above, and opens it for
    // reading and writing under that name. A name that is taken, by a file or by another
    // process that opened the new file before it was locked, is left to its holder and a new
    // one is tried. false when none could be created (errno tells why: EEXIST or EAGAIN when
    // every name tried was taken); the AFile is then closed. The locks go with the last
    // descriptor of the file: close() it only after the rename.
    bool createTemporary(const AString &target, const char *suffix, const AData &lead = AData());

    // Where the file system cannot make unnamed files, a temporary is created by name and
    // locked right after, and another process may open it in that moment. While a probe is
    // set, every temporary is created that way and betweenCreateAndLock (when not null) runs
    // in that moment with the new name, so a test can act there. Unset in the program.
    struct NamedTemporaryProbe {
        void (*betweenCreateAndLock)(const AString &path, void *context) = nullptr;
        void *context = nullptr;
    };
    static std::atomic<const NamedTemporaryProbe *> namedTemporaryProbe;

private:
    AString name;
    int32_t fd = -1;
};

// Up to n bytes from the file's current position (n below 0: as many as the file's whole size,
// not the rest), exactly the bytes read: fewer at the end of the file, empty on a read error.
// The buffer grows with the bytes that arrive, so a wild n never allocates more than the file
// holds.
AData readFileData(AFileProto *file, int n);
