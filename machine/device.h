// The device tree: every emulated chip and machine is a Device with a name, a parent, the
// children it owns and a registry of named state items. The registry is what save states
// and recordings store, what the debugger shows and what a memory view reads and writes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "acore/adata.h"
#include "acore/adelegate.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "acore/avariant.h"

// The byte-address swizzle of big-endian memory held as host-order 32-bit words assumes a
// little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the machine model needs a little-endian host");

// One named state item: a byte range of the device (a field of the device object or memory
// the device owns; the item does not own it) with its descriptive attributes.
struct devItem {
    int32_t size = 0;                     // bytes in the item
    uint8_t *data = nullptr;              // the item's first byte; stays valid for the device's life
    int32_t swizzle = 0;                  // XORed into a byte address: 0 plain, 3 big-endian words
    ATHash<AString, AVariant> attributes; // "type": DDL layout text; "count": repetitions
};

// ---- The chip contract ----
// Every emulated chip and machine is a Device and is written the same way:
// - Its state is the state items it registers in its constructor, through typed fields
//   (registerItem(name, field, layout)): never a raw pointer and byte count. A memory the
//   device owns is registered by its array, or, when allocated, with registerMemory(name,
//   first element, element count, layout). The items are the one thing save states,
//   recordings, the debugger and memory views see.
// - It passes the shared state-conformance check (testsupport/state_conformance.h): saving and
//   loading gives the same bytes; an item of the wrong size or a cut-short state is refused
//   with nothing changed.
// - A processor reaches memory only through the delegates its owner binds to the owner's own
//   member functions with the processor's typed bind call, one line per bus operation and no
//   casts: cpu->bindBus(this, {.read32 = &MyMachine::readWord, ...}) (cpuARM, cpuZ80),
//   dsp->bindHooks(this, {...}) (dsp3DO).
// - Integer codes of this API are written by name (devAccess, devEvent, devNotify below).
// - Diagnostics go through aLog (acore/alog.h); a chip never includes a Qt header.

// ---- Threads ----
// A machine runs on the GUI thread: the main window's tick calls Platform::runFrame, one slice
// at a time, and every Device and Platform call is made from that thread, between slices. No
// call is safe from any other thread, and none may be made while a break-point stop holds the
// machine inside one of its own calls, except what the debugger reads and writes through
// registry() and memory views. A chip may hand work to a worker thread of its own (the 3DO's
// CEL engine draws on one), and that work can still be running between slices:
// - Tree calls touch no emulated state and are cheap at any time between slices: name,
//   parent, children, child, fullPath, findChild, stateVersion, Platform::platformVersion,
//   Platform::extraOptions, the tickCounter field.
// - Calls that hand out or replace emulated state finish the workers' jobs first (they send
//   devEvent::FinishWork down the tree) and may wait for them: registry(), so every save state
//   and the debugger's tree finish the CEL worker's jobs as a side effect of reading the
//   registry; loadState; reset; event(devEvent::FinishWork) itself; deleting the machine.
// - A memory view's accessor (itemAccess) and the items field do not wait: call registry()
//   in the same pause before reading or writing item bytes through them.
// - setOption, presentFrame, infoText and runFrame are the main window's and the frontend's to
//   call; each machine keeps them consistent with its own workers.

// Operations of a memory view's item accessor. Device::itemAccess answers the first three;
// the others are for accessors that serve a hex editor (debugger/debug_hexedit.h) and yield 0
// from a device.
namespace devAccess {
constexpr int Size = 0;        // the item's size in bytes
constexpr int Read = 1;        // the byte at the address
constexpr int Write = 2;       // store the low 8 bits of the value at the address
constexpr int Colour = 3;      // colour to show the byte at the address in: 0x00BBGGRR, 0 the default
constexpr int BaseAddress = 4; // the address shown for the item's first byte
constexpr int Closing = 5;     // the editor over the item is closing
} // namespace devAccess

// Codes broadcast down the tree by Device::event.
namespace devEvent {
constexpr int DebugDump = 2;  // write the debug dump files
constexpr int FinishWork = 3; // finish the work handed to worker threads or to the host
} // namespace devEvent

// Codes of requests sent up the tree by Device::notify.
namespace devNotify {
constexpr int QuotaChanged = 1;         // CLIO's processor batch length changed: the machine re-reads it
constexpr int Interrupt = 2;            // a peripheral requests an interrupt
constexpr int BitmapInUse = 0x10100;    // a bitmap's frame-buffer object is about to be used
constexpr int VramPageChange = 0x10101; // a SPORT transfer is about to change a VRAM page
constexpr int FboNewer = 0x10102;       // the frame-buffer object is newer than memory
constexpr int MemoryNeeded = 0x10103;   // memory is needed: download the frame-buffer object
} // namespace devNotify

// Region records of the render cache; their layouts belong to the machine that answers the
// region requests. Device only passes them on.
struct devRegion;
struct devRegionCallback;

class Device;

// The accessor a memory view calls: (item, op, address, value) -> result.
using devItemAccess = ADelegate<int64_t(devItem *, int, int64_t, int64_t)>;

// A byte accessor bound to one item of one device. A view of an unregistered name has a
// null item and yields 0 for every operation.
struct devMemoryView {
    devItemAccess access;
    devItem *item = nullptr;

    int64_t size() const { return access(item, devAccess::Size, 0, 0); }
    uint8_t read(int64_t address) const { return uint8_t(access(item, devAccess::Read, address, 0)); }
    void write(int64_t address, uint8_t value) const { access(item, devAccess::Write, address, value); }
};

// True for the types a state item may hold: fixed-width numbers, enums, bool and arrays or
// trivially copyable records of them. Pointers, long, size_t and long double change size
// or meaning between hosts and never go into a save state.
template <class T>
constexpr bool devStateSafe()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_array_v<U>)
        return devStateSafe<std::remove_extent_t<U>>();
    else if constexpr (std::is_pointer_v<U> || std::is_member_pointer_v<U> || std::is_reference_v<U>)
        return false;
    else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, unsigned long> ||
                       std::is_same_v<U, long double>)
        return false;
    else if constexpr (std::is_enum_v<U>)
        return devStateSafe<std::underlying_type_t<U>>();
    else if constexpr (std::is_arithmetic_v<U>)
        return true;
    else
        return std::is_trivially_copyable_v<U> && std::is_standard_layout_v<U>;
}

class Device : public ADelegateAllow {
public:
    using Registry = ATHash<AString, devItem>;

    // Appends itself to the parent's children; from then on the parent owns it.
    Device(const AString &name, Device *parent);
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Deletes every child still in the list, in construction order, then takes this device
    // out of its parent's list. A device may hold its children as members instead of on the
    // heap, with nothing to do in its destructor: members are destroyed before the base, each
    // leaving the list, so the base deletes only the children that came from the heap. A
    // child deleted by hand leaves the list the same way. The parent must outlive its
    // children, as it does when it holds them (as members or through the list).
    virtual ~Device();

    // ---- the operations every device class keeps in this order ----
    virtual int16_t stateVersion();
    // Passes down to every child, in construction order.
    virtual void reset();
    virtual Registry *registry();
    // Called for each item a state load has written; false refuses the load.
    virtual bool valueChanged(const AString &name);
    // Restores the registry from saved item bytes. The whole map is checked first (version,
    // names, sizes); a map that does not fit, or a refusal by valueChanged, leaves every
    // item as it was.
    virtual bool loadState(const ATHash<AString, AData> &saved, int version);
    virtual devMemoryView memoryView(const AString &name);
    // Passes down to every child; code is one of devEvent.
    virtual void event(int code);
    // Requests up the tree: each passes to the parent until a device answers it, normally
    // the machine; at the root they do nothing and answer 0.
    virtual int watchRegion(const devRegion *region, const devRegionCallback *callback);
    virtual void unwatchRegion(const devRegion *region);
    virtual void touchRegion(const devRegion *region);
    virtual int trimRegions();
    virtual void findRegions(ATArray<devRegion> &out, uint32_t address, int kind, int subkind);
    virtual void collectRegions(ATArray<devRegion> &out, const ATSet<int> &pages, int extra);
    // code is one of devNotify.
    virtual int notify(Device *sender, int code, void *data);

    // ---- tree ----
    // Path from the root: empty for the root, "MADAM", "MADAM/CELEngine".
    AString fullPath() const;
    // The descendant at a "/"-separated path relative to this device; this device for an
    // empty path; null when the path leads nowhere.
    Device *findChild(const AString &path);
    // The child at index in construction order; null outside 0 .. count - 1.
    Device *child(int index) const
    {
        return index >= 0 && index < children.count() ? children[index] : nullptr;
    }
    // Empties the child list without deleting anything: the children are no longer owned by
    // this device. Member children need no call (see the destructor).
    void releaseChildren();

    // ---- items ----
    // The byte accessor memory views bind; op is one of devAccess. An address outside the
    // item reads 0 and ignores writes; a null item or an unknown op yields 0.
    int64_t itemAccess(devItem *item, int op, int64_t address, int64_t value);

    // Registers a state item (an existing item of that name is replaced) and sets its DDL
    // layout; count > 1 repeats the layout. The order of registration is the order of the
    // registry, of save states and of the debugger tree. The field must be state-safe.
    template <class T>
    devItem &registerItem(const AString &itemName, T &field, const AString &type, int32_t swizzle = 0,
                          int32_t count = 0)
    {
        static_assert(devStateSafe<T>(), "a state item must not hold pointers, long, size_t or long double");
        static_assert(sizeof(T) <= INT32_MAX, "a state item is at most 2 GB");
        return addItem(itemName, reinterpret_cast<uint8_t *>(&field), int32_t(sizeof(T)), type, swizzle,
                       count);
    }

    // The same for a memory the device owns outside its object (allocated at construction and
    // kept for the device's life): its first element and the number of elements.
    template <class T>
    devItem &registerMemory(const AString &itemName, T *first, int32_t elements, const AString &type,
                            int32_t swizzle = 0, int32_t count = 0)
    {
        static_assert(devStateSafe<T>(), "a state item must not hold pointers, long, size_t or long double");
        const int64_t bytes = elements > 0 && first ? int64_t(elements) * int64_t(sizeof(T)) : 0;
        return addItem(itemName, reinterpret_cast<uint8_t *>(first), bytes <= INT32_MAX ? int32_t(bytes) : 0,
                       type, swizzle, count);
    }

    // A state item without a DDL layout: saved, loaded and hashed like any other, shown by the
    // debugger as raw bytes (a register file or a memory whose words have no fixed meaning).
    template <class T>
    devItem &registerItem(const AString &itemName, T &field)
    {
        static_assert(devStateSafe<T>(), "a state item must not hold pointers, long, size_t or long double");
        static_assert(sizeof(T) <= INT32_MAX, "a state item is at most 2 GB");
        return addRawItem(itemName, reinterpret_cast<uint8_t *>(&field), int32_t(sizeof(T)), 0);
    }

    // The same for a memory the device owns outside its object; swizzle as for a laid-out item.
    template <class T>
    devItem &registerMemory(const AString &itemName, T *first, int32_t elements, int32_t swizzle = 0)
    {
        static_assert(devStateSafe<T>(), "a state item must not hold pointers, long, size_t or long double");
        const int64_t bytes = elements > 0 && first ? int64_t(elements) * int64_t(sizeof(T)) : 0;
        return addRawItem(itemName, reinterpret_cast<uint8_t *>(first),
                          bytes <= INT32_MAX ? int32_t(bytes) : 0, swizzle);
    }

private:
    devItem &addItem(const AString &itemName, uint8_t *data, int32_t size, const AString &type,
                     int32_t swizzle, int32_t count);
    devItem &addRawItem(const AString &itemName, uint8_t *data, int32_t size, int32_t swizzle);

public:
    AString name;
    Device *parent;
    ATArray<Device *> children;
    Registry items;
};
