// The file tree of a medium and its extraction to host folders. Everything here works only
// through the adapter's virtual file-system slots, so it serves every adapter alike; a medium
// without a file system gives a bare "root" tree and nothing to extract.
//
// Tree: one element per entry, "root" for the empty path, "dir" for other directories, "file"
// for files. Attributes: "name" (the last path component; the root has none), then every key
// of the entry's map except "name" and "type", in the map's order, as text. A directory's
// children follow its listing's order. The collection keeps the tree as the medium's ".fstree"
// cache.
//
// Host names: names on a medium are 8-bit text from whoever mastered it. hostFileName keeps
// the letters A-Z and a-z, the digits, space, "_", "-" and "." and writes every other byte as
// "!" and four upper-case hexadecimal places of the byte taken as a signed 8-bit value ("/"
// becomes !002F, the byte D0 becomes !-030). The whole names CON, NUL, PRN, AUX, COM1-COM9
// and LPT1-LPT9 (any letter case) get their first character escaped, and so do the names "."
// and "..", which would otherwise name the folder itself or its parent; an empty name becomes
// !0000. A host name made this way never holds a separator or a control byte, so it names one
// entry inside the folder it is created in.
//
// Extraction creates every folder and file relative to the descriptor of its parent folder
// and never follows a symbolic link: a link already standing where a file or folder is to be
// written makes that entry fail instead of writing elsewhere. Two entries of one folder that
// come out with the same host name are kept apart ("_2", "_3", ... appended; reported on the
// debug output), a folder whose first block repeats one of the folders above it on the path
// (a loop on a damaged medium) is skipped and reported, and nesting deeper than MaxTreeDepth
// is cut off.
#pragma once

#include "media/dumpadapter.h"

#include "acore/axobject.h"

// Directory levels followed below the starting path by the tree and the extraction.
inline constexpr int MaxTreeDepth = 128;

// The tree of the entry at path and everything below it; the empty path gives the whole
// file system.
AXObject makeFileTree(dumpAdapter &adapter, const dumpPath &path);

// Copies the entry at path into the existing host folder hostDir: a directory's entries go
// directly into hostDir, its subdirectories into new folders below it; a file becomes one
// file in hostDir. True when everything was copied. Stops at the first entry that fails;
// what was written stays.
bool extractAll(dumpAdapter &adapter, const AString &hostDir, const dumpPath &path);

// Writes the bytes of the file entry to hostPath (created or truncated; a symbolic link at
// hostPath is refused). True when the whole file was written; a partly written file stays.
bool extractFile(dumpAdapter &adapter, const AString &hostPath, const AVariant &entry);

// The host-safe form of one name.
AString hostFileName(const AString &name);
// The components through hostFileName joined with "/".
AString hostFilePath(const ATArray<AString> &components);
// Splits at "/" (empty components dropped) and decodes the "!" escapes of each component:
// an escape comes back as the code point of its number in UTF-8 (a negative number as U+FFFD).
ATArray<AString> parseHostPath(const AString &text);
