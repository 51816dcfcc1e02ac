/*
 * Bytes move between a caller and a file on a worker thread, through two rings and a pair of
 * requested and acknowledged modes. Owner calls such as read, write and seek go through setMode
 * first and then copy to or from a ring. The loop in run answers the request, drains the write
 * ring while in Write and reads ahead while in Read. A mode change empties both rings, so setMode
 * flushes pending writes before it asks. The waits end through progress of the thread, so it has
 * to be running before a call that changes the mode.
 */
#include "frontend/streamer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/aqt.h"

namespace {

// Rings shorter than this are given this many bytes anyway.
constexpr int kSmallestRing = 65537;

// Going through uint64_t keeps negative values intact and the result independent of the host's
// byte order: 258 becomes 02 01 and six zero bytes.
void putInt64(uint8_t *out, int64_t value)
{
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(uint64_t(value) >> (8 * i));
}

int64_t getInt64(const uint8_t *bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return int64_t(value);
}

} // namespace

int Streamer::ringBytes(int size)
{
    return size <= kSmallestRing - 2 ? kSmallestRing : size + 1;
}

// Equal indices mean empty. With size 65537, tail 65530 and head 5 the ring holds 65537 - 65530 +
// 5 = 12 bytes. If the other side moves its index meanwhile, the result errs towards too few bytes
// for the reader and too little room for the writer.
int32_t Streamer::Ring::held() const
{
    const int32_t h = head.load(std::memory_order_acquire);
    const int32_t t = tail.load(std::memory_order_acquire);
    return h >= t ? h - t : size - t + h;
}

Streamer::Streamer(const QString &fileName, int writeRingSize, int readRingSize, Access access)
    : writeRing(ringBytes(writeRingSize)), readRing(ringBytes(readRingSize)), name(fileName), access(access)
{}

bool Streamer::openFile(AFile &file, Access access)
{
    return file.open(access == Playing ? AFile::Read | AFile::RegularOnly
                                       : AFile::Read | AFile::Write | AFile::Append | AFile::RegularOnly);
}

Streamer::~Streamer()
{
    stopFlag.store(true, std::memory_order_release);
}

void Streamer::stop()
{
    stopFlag.store(true, std::memory_order_release);
}

void Streamer::waitFor(const std::atomic<int32_t> &word, int32_t value)
{
    while (word.load(std::memory_order_acquire) != value) QThread::msleep(1);
}

void Streamer::setMode(int mode)
{
    const int32_t requested = requestedMode.load(std::memory_order_relaxed);
    // Staying in the same mode keeps the read-ahead bytes, so successive read calls continue where
    // the last one ended. After a real change they are gone, and reading on from the old place
    // needs a seek.
    if (requested == mode) return;
    // Everything queued for the file goes out before the mode changes.
    if (requested == Write)
        while (writeRing.held() != 0) QThread::msleep(1);
    // Passing through Idle stops the thread from filling the read ring, so head stands still while
    // the tail is moved up to it.
    requestedMode.store(Idle, std::memory_order_release);
    waitFor(currentMode, Idle);
    // Read-ahead data belongs to the old position.
    readRing.tail.store(readRing.head.load(std::memory_order_acquire), std::memory_order_release);
    requestedMode.store(mode, std::memory_order_release);
    // Seek cannot be awaited here, because the thread acknowledges it after the position has
    // arrived in the write ring, which seek does next. For Read, the wait also ensures that an end
    // flag from an earlier mode has been cleared.
    if (mode == Read || mode == Write) waitFor(currentMode, mode);
}

void Streamer::seek(int64_t position)
{
    setMode(Seek);
    if (writeRing.room() > 7) {
        uint8_t bytes[8];
        putInt64(bytes, position);
        int32_t head = writeRing.head.load(std::memory_order_relaxed);
        for (uint8_t byte : bytes) {
            writeRing.buffer[size_t(head)] = byte;
            head = (head + 1) % writeRing.size;
        }
        // One store publishes the eight bytes together, so the thread finds either none or the
        // whole position.
        writeRing.head.store(head, std::memory_order_release);
    }
    // currentMode may still be Idle here. Without this wait, setMode(Idle) would return at once
    // and could replace the request before the thread had seen it.
    waitFor(currentMode, Seek);
    setMode(Idle);
}

void Streamer::truncate()
{
    setMode(Truncate);
    waitFor(currentMode, Truncate);
    setMode(Idle);
}

int64_t Streamer::size()
{
    setMode(Size);
    while (readRing.held() <= 7) QThread::msleep(1);
    uint8_t bytes[8] = {};
    int32_t tail = readRing.tail.load(std::memory_order_relaxed);
    for (uint8_t &byte : bytes) {
        byte = readRing.buffer[size_t(tail)];
        tail = (tail + 1) % readRing.size;
    }
    readRing.tail.store(tail, std::memory_order_release);
    setMode(Idle);
    return getInt64(bytes);
}

int Streamer::read(void *buffer, int count)
{
    setMode(Read);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    int delivered = 0;
    while (delivered < count) {
        const int32_t tail = readRing.tail.load(std::memory_order_relaxed);
        const int32_t head = readRing.head.load(std::memory_order_acquire);
        if (head == tail) {
            // The end flag is stored after the head, so a set flag seen here means that
            // no byte read before it is still missing from the head.
            if (endOfFile.load(std::memory_order_acquire) &&
                readRing.head.load(std::memory_order_acquire) == tail)
                return delivered;
            QThread::msleep(1);
            continue;
        }
        // Copies up to the end of the buffer at most; the next pass takes the wrapped part. With
        // size 65537, tail 65000 and head 100, the passes give 537 and then 100 bytes.
        const int32_t run = std::min(head > tail ? head - tail : readRing.size - tail, count - delivered);
        std::memcpy(out + delivered, readRing.buffer.data() + tail, size_t(run));
        delivered += run;
        readRing.tail.store((tail + run) % readRing.size, std::memory_order_release);
    }
    return delivered;
}

bool Streamer::atEnd() const
{
    // The flag alone is not enough: the thread reaches the end of the file while the caller still
    // has read-ahead bytes to fetch.
    return endOfFile.load(std::memory_order_acquire) && readRing.held() == 0;
}

// A block larger than the ring goes in by pieces as the thread drains it. A full return count says
// nothing about the disk; writeFailed reports that.
int Streamer::write(const void *buffer, int count)
{
    setMode(Write);
    if (count <= 0) return count;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    int queued = 0;
    while (queued < count) {
        const int32_t room = writeRing.room();
        if (room == 0) {
            QThread::msleep(1);
            continue;
        }
        const int32_t head = writeRing.head.load(std::memory_order_relaxed);
        const int32_t n = std::min(count - queued, room);
        // A piece that crosses the end of the buffer is split: with size 65537, head 65500 and n
        // 100, 37 bytes go to the end and 63 to the start.
        const int32_t first = std::min(n, writeRing.size - head);
        std::memcpy(writeRing.buffer.data() + head, in + queued, size_t(first));
        if (n > first) std::memcpy(writeRing.buffer.data(), in + queued + first, size_t(n - first));
        queued += n;
        writeRing.head.store((head + n) % writeRing.size, std::memory_order_release);
    }
    return count;
}

bool Streamer::waitOpened()
{
    while (opened.load(std::memory_order_acquire) == OpenPending) QThread::msleep(1);
    return opened.load(std::memory_order_acquire) == OpenDone;
}

void Streamer::pushRead(const uint8_t *bytes, int n)
{
    int32_t head = readRing.head.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        readRing.buffer[size_t(head)] = bytes[i];
        head = (head + 1) % readRing.size;
    }
    readRing.head.store(head, std::memory_order_release);
}

void Streamer::run()
{
    // Only a regular file is a recording. A FIFO of that name would hold this thread in a
    // read or a write for good (and its owner in wait), a device or a directory is no file
    // of chunks: each counts as a file that cannot be opened.
    AFile file(fromQString(name));
    const bool isOpen = openFile(file, access);
    if (!isOpen) {
        // Saved first, since the calls that build the message may change errno.
        const int error = errno;
        aLog(fromQString("Streamer: cannot open " + name + " : " +
                         (AFile::isSpecialFile(file.fileName())
                              ? QStringLiteral("not a regular file")
                              : QString::fromLocal8Bit(std::strerror(error)))));
    }
    // After a failed open the loop still runs, so the owner's calls complete: size gives 0, reads
    // deliver nothing and queued writes are discarded with writeError set.
    opened.store(isOpen ? OpenDone : OpenFailed, std::memory_order_release);

    // Drains the write ring from the tail up to the head or the end of the buffer; false
    // when it was empty. Bytes that do not reach the file still leave the ring.
    const auto drainOnce = [&]() {
        const int32_t tail = writeRing.tail.load(std::memory_order_relaxed);
        const int32_t head = writeRing.head.load(std::memory_order_acquire);
        if (head == tail) return false;
        const int32_t run = head > tail ? head - tail : writeRing.size - tail;
        if (isOpen) {
            const uint8_t *bytes = writeRing.buffer.data() + tail;
            int32_t written = 0;
            while (written < run) {
                const int n = file.write(bytes + written, run - written);
                if (n <= 0) break;
                written += n;
            }
            // The exchange lets the first failure log and keeps later ones quiet.
            if (written != run && !writeError.exchange(true))
                aLog(fromQString("Streamer: write to " + name + " failed"));
        } else {
            writeError.store(true, std::memory_order_release);
        }
        // The tail moves after the write attempt, so an empty ring tells setMode that the bytes
        // were handed to the file. It moves by the whole run even on failure, or that wait would
        // not end.
        writeRing.tail.store((tail + run) % writeRing.size, std::memory_order_release);
        return true;
    };

    for (;;) {
        const int32_t current = currentMode.load(std::memory_order_relaxed);
        if (stopFlag.load(std::memory_order_acquire)) {
            // Bytes queued before stop still go to the file, as write queues them after Write is
            // acknowledged.
            if (current == Write)
                while (drainOnce()) {}
            file.close();
            return;
        }
        if (current == Write && drainOnce()) continue;

        const int32_t requested = requestedMode.load(std::memory_order_acquire);
        if (requested != current) {
            if (requested == Seek) {
                if (writeRing.held() != 8) {
                    QThread::msleep(1);
                    continue;
                }
                uint8_t bytes[8];
                int32_t tail = writeRing.tail.load(std::memory_order_relaxed);
                for (uint8_t &byte : bytes) {
                    byte = writeRing.buffer[size_t(tail)];
                    tail = (tail + 1) % writeRing.size;
                }
                writeRing.tail.store(tail, std::memory_order_release);
                if (isOpen) file.seek(getInt64(bytes));
            } else if (requested == Size) {
                if (readRing.room() > 7) {
                    uint8_t bytes[8];
                    putInt64(bytes, isOpen ? file.size() : 0);
                    pushRead(bytes, 8);
                }
            } else if (requested == Truncate) {
                if (isOpen) {
                    // After seek(600) in a 1000-byte file, this leaves 600 bytes and the position
                    // at 600.
                    if (!file.truncate(file.pos()) && !writeError.exchange(true))
                        aLog(fromQString("Streamer: cannot cut " + name));
                    file.seek(file.size());
                }
            }
            endOfFile.store(false, std::memory_order_release);
            writeRing.tail.store(writeRing.head.load(std::memory_order_acquire), std::memory_order_release);
            // Stored last, so the owner sees the acknowledgement after the request's work is done
            // and the end flag is reset.
            currentMode.store(requested, std::memory_order_release);
            continue;
        }

        if (current == Read && !endOfFile.load(std::memory_order_relaxed)) {
            const int32_t head = readRing.head.load(std::memory_order_relaxed);
            const int32_t tail = readRing.tail.load(std::memory_order_acquire);
            // Free bytes in one piece from head. With tail at 0, one byte is left out, since
            // filling to the end would wrap head to 0 and make a full ring look empty.
            const int32_t free = tail > head ? tail - head - 1 : readRing.size - head - (tail == 0 ? 1 : 0);
            if (free > 0) {
                const int got = isOpen ? file.read(readRing.buffer.data() + head, free) : -1;
                if (got > 0) readRing.head.store((head + got) % readRing.size, std::memory_order_release);
                // A read of 0 bytes before the end does not count as the end and is tried again.
                // Once set, the flag stops reading ahead until the next mode change.
                endOfFile.store(got < 0 || file.pos() >= file.size(), std::memory_order_release);
                continue;
            }
        }
        QThread::msleep(1);
    }
}
