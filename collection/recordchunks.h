// A reader of the top-level chunks of a gameplay recording (".recplay"): a sequence of chunks
// from offset 0, each starting with the 16-byte head of saveStateChunk {tag, value, header
// length, total length including the head}; the next chunk starts at the chunk's start plus
// its total length.
//
// The collection reads recordings it did not write and that may be damaged or hostile, so the
// walk ends at a head that cannot be read whole, at a total length below 16 (which would hold
// the walk in place or move it backwards), at a chunk that reaches past the end of the file
// and at a header longer than its chunk; a header or payload is read only when the file holds
// all of it, so no read asks for more memory than the bytes that are there.
#pragma once

#include <QString>

#include "acore/adata.h"
#include "acore/afile.h"
#include "savestate/savestation.h"

class recordChunkReader {
public:
    explicit recordChunkReader(const QString &fileName);

    bool isOpen() const { return file.mode != 0; }
    // Moves to the next chunk (the first one on the first call) and reads its head; false
    // when the walk ends (see above).
    bool next(saveStateChunk &head);
    // The header or the payload (what follows the header up to the chunk's end) of the chunk
    // next() read last; false when the file does not give all of it.
    bool readHeader(AData &bytes);
    bool readPayload(AData &bytes);
    // Header and payload together: everything after the head.
    bool readBody(AData &bytes);
    int64_t chunkOffset() const { return start; }

private:
    AFile file;
    int64_t fileSize = 0;
    int64_t start = -1; // offset of the current chunk; -1 before the first
    saveStateChunk current;

    bool readAt(int64_t offset, int64_t length, AData &bytes);
};
