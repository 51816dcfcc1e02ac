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
// written makes that entry fail instead of writing elsewhere. A file's bytes go into a new
// file beside its place that is then renamed into place, so a hard link standing there is
// replaced, never written through. Two entries of one folder that come out with the same
// host name are kept apart ("_2", "_3", ... appended; reported on the debug output), and a
// host name longer than the host allows (255 bytes) is cut to fit, never inside an escape,
// and kept apart the same way.
//
// A damaged or hostile medium cannot make the tree or the extraction larger than its image:
// every folder is followed once per tree and per extraction (a real volume never gives a
// folder two parents; a second reference to one already taken, a folder whose first block
// repeats one above it on the path, and a second folder of one name, which no path can
// reach, are shown in the tree without their content, skipped by the extraction and
// reported), the entries of one walk are at most the image's size over MinEntryBytes and the
// file bytes an extraction writes at most the image's size, and nesting deeper than
// MaxTreeDepth is cut off.
#pragma once

#include "media/dumpadapter.h"

#include "acore/afile.h"
#include "acore/axobject.h"

// Directory levels followed below the starting path by the tree and the extraction.
inline constexpr int MaxTreeDepth = 128;
// No file system records an entry in fewer bytes of its image (an Opera entry takes 72).
inline constexpr int64_t MinEntryBytes = 32;

// The tree of the entry at path and everything below it; the empty path gives the whole
// file system.
AXObject makeFileTree(dumpAdapter &adapter, const dumpPath &path);

// Copies the entry at path into the existing host folder hostDir: a directory's entries go
// directly into hostDir, its subdirectories into new folders below it; a file becomes one
// file in hostDir. True when everything was copied. Stops at the first entry that fails, or
// once the medium lists more entries or bytes than its image can hold; what was written stays.
bool extractAll(dumpAdapter &adapter, const AString &hostDir, const dumpPath &path);

// Writes the bytes of the file entry to hostPath (a new file, renamed over a plain file that
// stands there; a symbolic link or anything but a plain file at hostPath is refused). True when
// the whole file was written. A medium that gives fewer bytes than the entry says leaves the
// part it gave at hostPath; a failed host write leaves what stood there as it was.
bool extractFile(dumpAdapter &adapter, const AString &hostPath, const AVariant &entry);

// Longest name of one folder entry on the host's file systems, in bytes.
inline constexpr int MaxHostName = AFile::MaxName;

// The first at most room bytes of a name, cut neither inside a UTF-8 character nor inside a
// "!" escape of hostFileName, so what stays is still valid text and still parses back
// (AFile::cutName).
AString cutHostName(const AString &name, int room);
// The name of a file made of base and suffix (a suffix holds what tells files of one base
// apart, e.g. ".states" or "@<time>.recplay") that fits the host: base + suffix unchanged
// whenever that fits in room bytes, else the base cut to fit, followed by "~" and sixteen
// hexadecimal digits of the SHA-1 of the whole base, then the suffix, so two long bases
// that begin alike still name different files (AFile::fitName). A suffix that alone leaves
// no room for the cut base and its mark is kept and the name is longer than room.
AString fitHostName(const AString &base, const AString &suffix, int room = MaxHostName);

// The host-safe form of one name.
AString hostFileName(const AString &name);
// The components through hostFileName joined with "/".
AString hostFilePath(const ATArray<AString> &components);
// Splits at "/" (empty components dropped) and decodes the "!" escapes of each component:
// an escape comes back as the code point of its number in UTF-8 (a negative number as U+FFFD).
ATArray<AString> parseHostPath(const AString &text);
