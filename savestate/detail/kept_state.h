// The temporary newest state of a stack, set aside while the save that replaces it runs.
//
// Replacing the temporary state cuts the stack where that state begins and appends the new
// state there, so the work is that of one state whatever the stack holds. Before the cut the
// temporary state's bytes go to a file of their own beside the stack, the kept file; it is
// synced, with its folder, before the stack is touched and removed once the new state is on
// the disk. A process that ends anywhere in between leaves one of these, and the next open
// of the stack settles it:
//   - a kept file cut short (the process ended while writing it): the stack was never cut;
//     the file goes;
//   - a whole kept file and a stack that still holds the temporary state, or already holds
//     the whole new state: the save needs nothing more; the file goes;
//   - a whole kept file and a stack whose whole states end exactly where the temporary state
//     stood (a new state that did not finish, or none yet): the temporary state is written
//     back there, then the file goes.
//
// The kept file (integers little-endian):
//    0   8  "state-k\0"
//    8   4  u32 layout version 1
//   12   4  u32 checksum: dataCrc32 of the 48 bytes from offset 16 followed by the dataCrc32
//            of the kept state (4 bytes)
//   16   8  i64 the stack offset where the temporary state stood
//   24   8  i64 its length, its "ROOT" head's totalLength
//   32  16  the "ROOT" head of the state before it, as stored; zeros when it was the first
//   48  16  the 16 bytes of the stack just before it
//   64   .  the temporary state's whole "ROOT" chunk, as it stood in the stack
// The two identity fields tell a kept file from one of another stack that happens to end at
// the same offset.
#pragma once

#include "acore/astring.h"
#include "savestate/savestation.h"

#include <cstdint>

struct keptState {
    enum { HeadBytes = 64, IdentityBytes = 16, LayoutVersion = 1 };
    // Where the state stood and its head, as the stack's index holds them.
    chunkEntry entry;
    uint8_t before[IdentityBytes] = {};
    uint8_t lead[IdentityBytes] = {};
};

// The kept file of the stack at stackPath (a resolved path): the stack's name with ".kept",
// fitted to the host's limit. Never the form of the program's temporaries, whose sweeps
// take any such file no writer holds: a kept file outlives the process that wrote it.
AString keptFileName(const AString &stackPath);
