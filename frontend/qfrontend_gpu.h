// Handle tables shared by the GPU-resource and draw-batch halves of QFrontend.
#pragma once

#include "acore/atarray.h"

namespace gpu {

// The live object under a handle, or null for a negative handle, one outside the table or a
// slot whose object was deleted.
template <class T>
T *slotAt(const ATArray<T *> &table, int64_t handle)
{
    if (handle < 0 || handle >= table.count()) return nullptr;
    return table[int(handle)];
}

} // namespace gpu
