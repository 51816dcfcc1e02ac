// A state file is replaced whole by writing the new file beside it and renaming it over the
// old one: at every instant the path names either the old file or the complete new one.
#pragma once

#include "acore/afile.h"
#include "acore/astring.h"

// The file a path names, through a symbolic link, so the rename replaces the file the user
// keeps and not the link.
AString resolvedPath(const AString &path);
// Bytes a temporary's name may add to its file's: ".<pid>-<n>.tmp" with a process number of
// up to ten digits and n of up to three.
inline constexpr int TemporaryTail = 19;
// What the temporaries of path are named after (AFile::temporaryName): path itself, or, when
// its file name leaves no room for TemporaryTail more bytes in a host name, path with that
// name cut to fit (fitHostName).
AString siblingBase(const AString &path);
// Creates and opens a new empty temporary file beside path, named after siblingBase(path),
// with path's permissions, after removing the ones that writers killed before their rename
// left there. false when none could be made (errno tells why).
bool createSibling(AFile &file, const AString &path);
// Makes a rename in the folder of path durable.
void syncDirectory(const AString &path);
