// Streamer: the thread that does the file I/O of one gameplay recording or playback, so
// that the emulation thread never waits for the disk while it records.
//
// The owner (the GUI thread, which also runs the emulation) and the thread share two byte
// rings and a mode handshake, and no lock:
//   - the write ring carries bytes for the file (owner advances head, thread advances tail);
//   - the read ring carries bytes read ahead from the file (thread advances head, owner
//     advances tail);
//   - the owner asks for a mode in requestedMode, the thread acknowledges it by copying it
//     into currentMode and then serves it.
// Every shared word has one writer; the indices are atomics stored with release and loaded
// with acquire, so the ring bytes written before an index moves are visible to the other
// side once it sees the new index. All waiting is polling with 1 ms sleeps.
//
// A ring of n bytes keeps one byte empty: it holds head - tail bytes (modulo n) and has
// room for n - 1 minus that. Positions and sizes travel through the rings as 8-byte
// little-endian signed integers.
//
// A streamer that records opens its file for reading and writing in append mode (a missing
// file is created): every write lands at the end of the file whatever the position, reads and
// seeks use the position. A streamer that plays opens it for reading only, so a recording the
// user may read but not write (another user's, or on a read-only disc) plays. The position
// belongs to the thread; after reads it stands after the bytes read ahead, so an owner that
// needs a position (before truncate in particular) seeks first. Only a regular file is
// opened: a FIFO, a device or a directory of that name is a file that cannot be opened, so
// the thread never waits on a pipe that nobody feeds.
//
// A failed open and failed writes are kept (openState, writeFailed) so that the owner can
// tell a recording that never reached the disk from a finished one.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <vector>

class AFile;

class Streamer : public QThread {
public:
    // Modes of the handshake.
    enum Mode { Idle = 0, Seek = 1, Read = 2, Write = 3, Size = 4, Truncate = 5 };
    // States of the file, as the thread found it.
    enum OpenState { OpenPending = 0, OpenDone = 1, OpenFailed = -1 };
    // What the streamer does with its file: plays it (reads only) or records into it.
    enum Access { Playing, Recording };

    // Each ring gets size + 1 bytes, at least 65537. The thread is not started; the owner
    // calls start(QThread::InheritPriority).
    Streamer(const QString &fileName, int writeRingSize, int readRingSize, Access access = Recording);
    // Does not wait for the thread: owners stop, wait, then delete.
    ~Streamer() override;
    Streamer(const Streamer &) = delete;
    Streamer &operator=(const Streamer &) = delete;

    void stop();
    void setMode(int mode);
    void idle() { setMode(Idle); }
    void seek(int64_t position);
    // Bytes delivered; fewer than count only at the end of the file.
    int read(void *buffer, int count);
    bool atEnd() const;
    // Queues the bytes; returns count once they are all in the write ring.
    int write(const void *buffer, int count);
    int64_t size();
    // Cuts the file at the thread's file position.
    void truncate();
    QString fileName() const { return name; }

    // Waits (1 ms polls) until the thread has tried to open the file; true when it is open.
    bool waitOpened();
    int openState() const { return opened.load(std::memory_order_acquire); }
    // A write to the file failed or was short at least once.
    bool writeFailed() const { return writeError.load(std::memory_order_acquire); }

    // Buffer length of a ring asked for with size bytes.
    static int ringBytes(int size);
    // Opens the file as a streamer of that access does, so that whoever checks or indexes a
    // recording before or beside a streamer meets the same refusals.
    static bool openFile(AFile &file, Access access);

protected:
    void run() override;

private:
    struct Ring {
        std::vector<uint8_t> buffer;
        int32_t size = 0;
        std::atomic<int32_t> head{0};
        std::atomic<int32_t> tail{0};

        explicit Ring(int bytes) : buffer(size_t(bytes)), size(bytes) {}
        int32_t held() const;
        int32_t room() const { return size - 1 - held(); }
    };

    void waitFor(const std::atomic<int32_t> &word, int32_t value);
    // The thread's side: puts n bytes into the read ring (the caller checked the room).
    void pushRead(const uint8_t *bytes, int n);

    std::atomic<bool> endOfFile{false};
    std::atomic<int32_t> requestedMode{Idle};
    std::atomic<int32_t> currentMode{Idle};
    std::atomic<bool> stopFlag{false};
    Ring writeRing;
    Ring readRing;
    QString name;
    Access access;
    std::atomic<int32_t> opened{OpenPending};
    std::atomic<bool> writeError{false};
};
