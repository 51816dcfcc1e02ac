// A state file is replaced whole by writing the new file beside it and renaming it over the
// old one: at every instant the path names either the old file or the complete new one.
#pragma once

#include "acore/afile.h"
#include "acore/astring.h"

// The file a path names, through a symbolic link, so the rename replaces the file the user
// keeps and not the link.
AString resolvedPath(const AString &path);
// Creates and opens a new empty temporary file beside path (AFile::createTemporary, its name
// fitted to the host), with path's permissions, after removing the ones that writers killed
// before their rename left there: those begin like path's own file, whose head they copy
// first. false when none could be made (errno tells why). The file stays locked until it is
// closed, so it is closed only after its rename.
bool createSibling(AFile &file, const AString &path);
// Writes or reads all n bytes at the file's position; false when the file takes or gives fewer.
bool writeWhole(AFile &file, const uint8_t *bytes, int64_t n);
bool readWhole(AFile &file, uint8_t *bytes, int64_t n);
// Copies n bytes of from at fromAt to to at toAt (or nowhere when to is null) through a block
// of bounded size, so a state of any size costs no more memory than the block; the checksum
// of the bytes is carried on in crc when given (recordCrc32). false when a read or a write
// fails.
bool streamBytes(AFile &from, int64_t fromAt, AFile *to, int64_t toAt, int64_t n, uint32_t *crc);
// Makes a rename in the folder of path durable.
void syncDirectory(const AString &path);
