// Save states: the ".states" file of one game on one platform, a stack of machine states in
// the order they were saved.
//
// Everything in a state file is a chunk: a 16-byte head of four little-endian u32 words
//   0 tag            four ASCII characters, the first in the lowest byte ("ROOT")
//   4 value          flags and small numbers whose meaning depends on the tag
//   8 headerLength   bytes of the header text that follows the head
//  12 totalLength    16 + header + payload, nested chunks included
// then the header text (UTF-8, no terminator), then the payload. Containers ("ROOT",
// "DEV ") hold complete chunks back to back; a nested chunk ends inside its container.
//
// The file:
//   0  "state-x\0"
//   8  u32 n: the platform name's length in 16-bit units (at most 100)
//  12  u32 format version 2
//  16  n 16-bit units of the platform name
//  ..  one "ROOT" chunk per state, back to back up to the end of the file
// A "ROOT" (value bit 0: delta state, bit 1: temporary state) holds "TIME" (header "2.8",
// payload the local time of the save), an optional thumbnail ("AIMG" serialised AImage, or
// "IMAG" PNG from older writers), one "SIGN" per medium (header: the media slot, payload:
// the dumpSignature byte form), "CRC " (u32 checksum of the whole tree) and the machine's
// "DEV " chunk. A "DEV " (value bit 0: delta, bits 16-31: layout version; header: device
// name) holds the "DEV " chunks of the child devices, then one "REC " per state item
// (value 0: packed record, 1: packed XOR delta; header: item name).
//
// State 0 is always full. A delta state holds the XOR difference of every record against
// the state before it; since XOR is symmetric, the chain of deltas is walked both ways.
//
// Safety rules of the writer: every write is checked, and a failed save cuts the file back
// to where the state began (putting back a temporary state it made way for), so the states
// already there stay readable. A save interrupted by the end of the process leaves a "ROOT"
// head whose length is still 0; opening such a file ignores that tail and the next save cuts
// it off. A save that replaces the temporary newest state sets that state aside in a file
// beside the stack before cutting it off (savestate/detail/kept_state.h), so a process that
// ends anywhere in the save leaves, once the stack is opened again, either the old stack
// with its temporary state or the new one. Deleting states from the middle of the stack
// builds the new file beside the old one and renames it into place, so a failure never
// leaves a half-moved stack behind.
//
// Any number of stations, in this process and in other instances of the program run from
// the same folder, may be open on one stack. Every change of the file (a save, a deletion,
// putting back a temporary state that a killed save set aside, the head of a new file) is
// made under an exclusive flock of the open file, every read under a shared one; flock locks
// belong to the open file description, so two stations of one process exclude each other
// too, and a killed holder's lock goes with it. A deletion renames a new file over the
// stack, so whoever takes the lock then checks that the path still names the file it locked
// and, when not, opens the path again. Under the lock a station reads the stack's head and
// index again whenever the file's identity, size or times differ from what they were when it
// last held the lock, or a kept file lies beside it; a writer whose change left all of them
// as they were (a change of the same size within one step of the file system's clock) sets
// the times again once the clock has moved. So no station writes after a state another
// saved nor into a file that lost its name; its cached tree stays only while the stack still
// holds that state (same stored checksum at the same place). A lock that another holds for
// longer than lockWaitMs fails the operation rather than hanging the program.
#pragma once

#include "acore/adata.h"
#include "acore/afile.h"
#include "acore/aimage.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "machine/device.h"
#include "machine/platform.h"
#include "media/dumpsignature.h"

#include <cstdint>

struct keptState;
struct stat;

// What tells one state of a stack from the others when the stack may have changed since a
// list of it was shown: the place the state had then, the time of its save and the stored
// checksum of its tree. A state keeps the last two when it moves and when a deletion writes
// it again in full.
struct stateMark {
    int index = -1;
    AString time;
    uint32_t crc = UINT32_MAX;
};

// The tag word of a four-character chunk name.
constexpr uint32_t chunkTag(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 | uint32_t(uint8_t(name[2])) << 16 |
           uint32_t(uint8_t(name[3])) << 24;
}

// The chunk head shared by state files and recordings.
struct saveStateChunk {
    uint32_t tag = 0;
    uint32_t value = 0;
    uint32_t headerLength = 0;
    uint32_t totalLength = 0;

    enum { Size = 16 };
    // The 16 bytes as stored.
    void toBytes(uint8_t *out) const;
    static saveStateChunk fromBytes(const uint8_t *bytes);
};

// A chunk head and the file offset where it starts.
struct chunkEntry {
    saveStateChunk head;
    int64_t position = 0;
};

// The saved state of one device and, nested, of its children: one byte record per state
// item, as the item keeps it in memory. Copies share the record map and the child array.
struct saveDevState {
    AString name;
    uint16_t version = 0;
    ATHash<AString, AData> records;
    ATArray<saveDevState> children;

    bool isEmpty() const { return name.isEmpty() && records.count() == 0 && children.count() == 0; }
};

class saveStation {
public:
    // Value bits of a "ROOT" head.
    enum { DeltaState = 1, TemporaryState = 2 };
    // The value bit of a delta "DEV " or "REC " chunk.
    enum { DeltaChunk = 1 };
    // The file layout version.
    enum { FormatVersion = 2 };
    // Longest platform name, in 16-bit units.
    enum { MaxNameUnits = 100 };
    // Nesting of devices a file may hold; deeper trees are refused when read.
    enum { MaxTreeDepth = 64 };
    // Largest state item a file may hold, and the most bytes all records of one state may
    // unpack to: a packed record is tiny for memory full of zeros, so these bounds, not the
    // file size, keep a forged record from asking for gigabytes.
    static constexpr int32_t MaxRecordBytes = 1 << 26;
    static constexpr int64_t MaxTreeBytes = int64_t(1) << 28;

    // The moments of a save that replaces the temporary newest state, in their order, and the
    // moment in the middle of writing a temporary state back into its stack. A test sets
    // replaceStepHook to end the process at one of them; the program leaves it null.
    enum ReplaceStep {
        KeptPartlyWritten,  // half the temporary state is in the kept file
        KeptWritten,        // the kept file is whole and on the disk; the stack is untouched
        StackCut,           // the stack ends where the temporary state began
        NewStatePartly,     // the new state's head (length still 0) and its first chunk
        NewStateUnfinished, // every byte of the new state but the length in its head
        NewStateWritten,    // the new state is whole and on the disk; the kept file is there
        PutBackPartly       // half the temporary state is back in the stack
    };
    static void (*replaceStepHook)(int step);

    // How long an operation waits for a lock another station holds before it fails.
    static int lockWaitMs;

    // Why the last operation of the station failed.
    enum Failure {
        NoFailure,
        Busy,      // another station (another instance of the program) held the stack too long
        ReadOnly,  // the file or its folder cannot be written (permissions, a read-only mount)
        NoRoom,    // the disk or the user's quota is full
        Refused,   // the file is no stack of this platform, or its head or index is broken
        OtherError // any other error of the system; failureText() tells it
    };
    Failure failure() const { return lastFailure; }
    // The system's text of the error behind an OtherError; empty for the other failures.
    AString failureText() const;

    // One user action (a save, a load, a deletion) waits for the stack at most once: while
    // an actionWait lives, every wait for a lock of any station ends by one deadline set when
    // it was made, lockWaitMs later, and once a wait has run to it the others only try. A
    // list built without an action does not wait at all (see hold).
    class actionWait {
    public:
        actionWait();
        ~actionWait();
        actionWait(const actionWait &) = delete;
        actionWait &operator=(const actionWait &) = delete;

    private:
        bool outer;
    };

    // What a deletion of marked states came to.
    enum DeleteOutcome {
        Deleted,         // every marked state was found and the deletion went ahead
        ListOutdated,    // a marked state is no longer in the stack, or no longer alone with
                         // its mark: nothing was deleted
        StackUnavailable // the stack could not be had, read or written: nothing was deleted
    };

    // Keeps the stack still for a run of queries: while a hold lives no other station changes
    // the file, and the queries answer from the stack as it was read when the hold began.
    // ok() is false when the stack could not be had (the station then reports what it read
    // before).
    class hold {
    public:
        // wait false: the hold only tries, and fails at once (failure() Busy) while another
        // station changes the stack.
        explicit hold(saveStation &station, bool wait = true);
        ~hold();
        hold(const hold &) = delete;
        hold &operator=(const hold &) = delete;
        bool ok() const { return held; }

    private:
        saveStation &station;
        bool held;
    };

    // Binds the file; an existing file is opened at once and read under the shared lock, a
    // missing one is created by the first save. wait false: the open only tries the lock;
    // while another station changes the stack the file stays open but unread (no states,
    // failure() Busy) and the next operation reads it.
    saveStation(const AString &fileName, const AString &platformName, bool wait = true);
    ~saveStation();
    saveStation(const saveStation &) = delete;
    saveStation &operator=(const saveStation &) = delete;

    // ---- queries ----
    // isOpen, isReadOnly, stateCount, lastIsTemporary and stateFlags answer from the stack as
    // the station last read it; the queries that read a state read the stack again first
    // (unless a hold keeps it), so an index given to them means the state at that place now.
    bool isOpen() const { return file.mode != 0; }
    // Whether an operation of this station holds the stack's lock now.
    bool isHeld() const { return lockDepth > 0; }
    // Open for reading only (the file or its folder cannot be written): the states list and
    // load, saves and deletions are refused.
    bool isReadOnly() const { return isOpen() && readOnly; }
    const AString &fileName() const { return path; }
    int stateCount() const { return isOpen() ? stateIndex.count() : 0; }
    bool lastIsTemporary() const;
    // The value word of state i's "ROOT" head (bit 0 delta, bit 1 temporary); 0 when there
    // is no such state.
    uint32_t stateFlags(int i) const;
    AString stateTime(int i);
    AImage stateImage(int i);
    ATHash<AString, dumpSignature> stateSigns(int i);
    // All ones when the state or its "CRC " chunk is missing.
    uint32_t stateCrc(int i);
    // State i's mark; index -1 when there is no such state.
    stateMark markOf(int i);
    // The index the marked state has now: the state at its old place when it still bears the
    // mark, else the one state of the stack that does; -1 when none or several do.
    int findState(const stateMark &mark);

    // ---- the stack ----
    // Appends the machine's present state; flags 2 marks it temporary (replaced by the next
    // save).
    bool Save(Platform *platform, const ATHash<AString, dumpSignature> &signs, const AImage *picture,
              int flags);
    // Restores state index (below 0: the newest) into the machine. On failure the machine
    // keeps the state it had.
    bool Load(Platform *platform, int index);
    // Restores the marked state, found again by its mark under the same lock as the load, so
    // no other station's change in between makes it load another state. false with the
    // machine untouched when the mark names no state alone (gone is then true) or the load
    // fails.
    bool Load(Platform *platform, const stateMark &mark, bool *gone = nullptr);
    // Deletes the states at these places of the stack as the call finds it.
    void deleteStates(const ATArray<int> &indexes);
    // Deletes the marked states, each found again by its mark, all of them or none.
    DeleteOutcome deleteStates(const ATArray<stateMark> &marks);

    // ---- chunk primitives on the open file ----
    bool writeChunk(uint32_t tag, uint32_t value, const AString &header, const AData &payload);
    AString readChunkHeader(const chunkEntry &chunk);
    AData readChunkData(const chunkEntry &chunk);
    ATArray<chunkEntry> readChunkList(const chunkEntry &chunk);

    // ---- device-state trees ----
    static saveDevState buildTree(Device *root, const AString &path);
    static bool updateState(Platform *root, const AString &path, const saveDevState &saved);
    static uint32_t treeCrc(const saveDevState &tree);
    // The tree of root, written into the blocks of tree (an earlier tree of the same
    // machine) where they fit; the same as buildTree(root, AString()).
    static void refillTree(Device *root, saveDevState &tree);
    // Appends the "DEV " chunk of tree: full when old is null, else the delta against old.
    bool saveState(const saveDevState *tree, const saveDevState *old);
    bool readDevState(const chunkEntry &dev, saveDevState &tree);

    // ---- the station's own steps ----
    // Opens the file (creating it when missing) and reads its head and index under the lock.
    void openInternal();
    void selectState(int i);
    bool restoreTree(int i);
    bool patch_state(int i, saveDevState &tree);
    bool upload_state(int i, saveDevState &tree);

    AString platformName;
    AFile file;
    int cachedIndex = -1;
    saveDevState cache;
    ATArray<chunkEntry> stateIndex;
    int selectedIndex = -1;
    ATArray<chunkEntry> selectedChunks;

private:
    // Whether taking the stack may open the file: only an open station is taken, an existing
    // file is opened, or a missing one is created.
    enum opening { stayClosed, openExisting, createFile };
    // Holds the lock of the stack for one operation (see acquire).
    class access {
    public:
        access(saveStation &station, bool exclusive, opening how)
            : station(station), held(station.acquire(exclusive, how))
        {}
        ~access()
        {
            if (held) station.release();
        }
        access(const access &) = delete;
        access &operator=(const access &) = delete;
        saveStation &station;
        const bool held;
    };

    AString path;
    // The kept file a save that replaces the temporary newest state uses, as named when the
    // file was opened.
    AString keptName;
    bool readOnly = false;
    // Depth of the operations that hold the lock of the file, and whether it is the exclusive
    // one; the outermost takes and drops it.
    int lockDepth = 0;
    bool lockExclusive = false;
    // The stored checksum of the state whose tree cache holds, which tells whether the state
    // at cachedIndex is still that state after another station changed the stack.
    uint32_t cachedCrc = UINT32_MAX;
    int64_t cachedCrcAt = -1;
    // What the file was as this station last held it: a later station's change shows in its
    // name, size or times, and the chunks of a selected state are read again then.
    struct fileStamp {
        uint64_t device = 0, inode = 0;
        int64_t size = -1, modified = 0, changed = 0;
        bool operator==(const fileStamp &) const = default;
    };
    fileStamp seen;
    // The file as the lock found it, and whether the station has written to it since.
    fileStamp lockedStamp;
    bool wroteFile = false;
    // Whether the lock is held on the open file descriptor.
    bool locked = false;
    // The next lock is only tried, never waited for.
    bool tryOnly = false;
    Failure lastFailure = NoFailure;
    int lastError = 0;
    // The end of the wait the live actionWait allows (steady clock, ns); 0 without one.
    static int64_t actionDeadline;
    // Where the file's head ends and the first state begins.
    int64_t headEnd = 0;
    // The file chunks are written to: the station's own file, or the new file being built
    // while states are deleted.
    AFile *target = &file;
    // Bytes unpacked so far by the tree read in progress.
    int64_t treeBytes = 0;
    // Blocks kept from one save or load to the next, so the megabytes of a machine's state
    // are not allocated and first touched again each time: the tree of the machine being
    // saved (or put back after a failed load), and the copy a delta is checked on.
    saveDevState spare;
    AData deltaCheck;
    // The chunks of the tree being written that have not reached the file yet, and the file
    // offset where they go.
    bool batching = false;
    AData batch;
    int64_t batchAt = 0;

    // Keeps the cause of the failure under way (the first one noted counts): the system error
    // of a failed call, or a failure of the station's own.
    void noteError(int error);
    void noteFailure(Failure why);
    bool openFile(bool create);
    bool lockFile(bool exclusive, bool create);
    bool readStack(bool exclusive);
    bool acquire(bool exclusive, opening how);
    void release();
    void forgetStack();
    AString storedTime(int i);
    uint32_t storedCrc(int i, int64_t *at = nullptr);
    bool cachedStateStays(int i);
    static fileStamp stampOf(const struct stat &info);
    fileStamp showChange();
    bool keptFileThere() const;
    ATHash<AString, dumpSignature> storedSigns(int i);
    bool removeStates(const ATArray<int> &indexes);
    int64_t endOfStates() const;
    bool writeAt(int64_t position, const void *bytes, int64_t n);
    bool appendBytes(const void *bytes, int64_t n);
    int64_t appendPosition();
    bool flushBatch();
    bool rewriteHead(int64_t position, const saveStateChunk &head);
    bool cutTo(int64_t length);
    void closeRefused(const AString &diagnostic);
    bool saveStateAt(const saveDevState &tree, const saveDevState *old, int depth);
    bool readDevStateAt(const chunkEntry &dev, saveDevState &tree, int depth);
    bool chunksOf(int i, ATArray<chunkEntry> &chunks);
    bool decideDelta(const ATHash<AString, dumpSignature> &signs);
    bool copyRange(AFile &to, int64_t from, int64_t n);
    bool keepTemporaryAside(keptState &kept);
    bool putTemporaryBack(const keptState &kept);
    void settleKeptFile();
    bool writeFullCopy(int i);
    bool truncateTail(const ATSet<int> &remove);
};

// The thumbnail's stored form and back.
AData serializeThumbnail(const AImage &image);
// A PNG picture as one plane of cells holding the bytes R, G, B, 255; no image when the
// data is not a PNG this reader can decode within its size bounds.
AImage decodePngThumbnail(const AData &png);
