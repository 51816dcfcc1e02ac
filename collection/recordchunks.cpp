/*
 * Walks the chunks of a recording and hands out their bytes, with each read passing one
 * bounds-checked helper. next() checks a head's lengths before storing it in start and current, so
 * a refused head leaves the previous chunk current. The header, payload and body readers compute
 * their ranges from those two fields and therefore need a successful next() first.
 */
#include "collection/recordchunks.h"

#include "acore/aqt.h"

recordChunkReader::recordChunkReader(const QString &fileName) : file(fromQString(fileName))
{
    if (file.open(AFileProto::Read | AFileProto::RegularOnly)) fileSize = file.size();
}

bool recordChunkReader::readAt(int64_t offset, int64_t length, AData &bytes)
{
    bytes.clear();
    // Comparing with fileSize - offset avoids the overflow that offset + length could have: in a
    // 100-byte file, offset 90 admits a length of 10 but not 11.
    if (length < 0 || offset < 0 || offset > fileSize || length > fileSize - offset || length > INT32_MAX)
        return false;
    if (!file.seek(offset)) return false;
    bytes.resizeForOverwrite(int32_t(length));
    int64_t done = 0;
    while (done < length) {
        const int n = file.read(bytes.data() + done, int(length - done));
        if (n <= 0) break;
        done += n;
    }
    if (done == length) return true;
    bytes.clear();
    return false;
}

bool recordChunkReader::next(saveStateChunk &head)
{
    if (!isOpen()) return false;
    // A chunk at 40 with a total length of 24 puts the next head at 64.
    const int64_t offset = start < 0 ? 0 : start + int64_t(current.totalLength);
    AData bytes;
    if (!readAt(offset, saveStateChunk::Size, bytes)) return false;
    const saveStateChunk chunk = saveStateChunk::fromBytes(bytes.constData());
    if (chunk.totalLength < saveStateChunk::Size) return false;
    if (int64_t(chunk.totalLength) > fileSize - offset) return false;
    if (int64_t(chunk.headerLength) > int64_t(chunk.totalLength) - saveStateChunk::Size) return false;
    start = offset;
    current = chunk;
    head = chunk;
    return true;
}

bool recordChunkReader::readHeader(AData &bytes)
{
    if (start < 0) return false;
    return readAt(start + saveStateChunk::Size, current.headerLength, bytes);
}

bool recordChunkReader::readPayload(AData &bytes)
{
    if (start < 0) return false;
    const int64_t from = start + saveStateChunk::Size + current.headerLength;
    return readAt(from, int64_t(current.totalLength) - saveStateChunk::Size - current.headerLength, bytes);
}

bool recordChunkReader::readBody(AData &bytes)
{
    if (start < 0) return false;
    return readAt(start + saveStateChunk::Size, int64_t(current.totalLength) - saveStateChunk::Size, bytes);
}
