#include "machine/device.h"

#include <cstring>

Device::Device(const AString &deviceName, Device *owner) : name(deviceName), parent(owner)
{
    if (parent) parent->children.append(this);
}

Device::~Device()
{
    // Member children were destroyed before this base destructor runs and have taken
    // themselves out of the list: what is left came from the heap and is deleted here. The
    // list is taken first, so nothing that runs from here on sees it half-deleted.
    ATArray<Device *> owned = children;
    children.release();
    for (int i = 0; i < owned.count(); ++i) delete owned[i];
    // Leave the parent's list. The parent is still whole enough for that: a member child is
    // destroyed inside its parent's destructor, before the parent's Device base; a heap child
    // is deleted above, by its parent's base, after the parent has emptied its list.
    if (parent) {
        const ATArray<Device *> &siblings = parent->children;
        for (int i = 0; i < siblings.count(); ++i)
            if (siblings[i] == this) {
                parent->children.removeRange(i, 1);
                break;
            }
    }
}

int16_t Device::stateVersion()
{
    return 0;
}

void Device::reset()
{
    for (int i = 0; i < children.count(); ++i)
        if (Device *child = children[i]) child->reset();
}

Device::Registry *Device::registry()
{
    return &items;
}

bool Device::valueChanged(const AString &)
{
    return true;
}

namespace {

// One saved entry matched with the item it restores.
struct PendingItem {
    AString name;
    devItem *item; // null for an empty entry under a name the device never registered
    AData saved;
    AData before;
};

void copyInto(devItem *item, const AData &bytes)
{
    if (item && item->size > 0) std::memcpy(item->data, bytes.constData(), size_t(item->size));
}

} // namespace

bool Device::loadState(const ATHash<AString, AData> &saved, int version)
{
    Registry *reg = registry();
    if (!reg || reg->count() == 0) return true;
    if (saved.count() == 0) return false;
    if (int16_t(uint16_t(uint32_t(version))) != stateVersion()) return false;

    // Check every entry before anything is written. Look-ups never add names to the
    // registry: an unknown name only fits as an empty entry, which restores nothing.
    ATArray<PendingItem> pending;
    for (int i = 0; i < saved.count(); ++i) {
        PendingItem entry;
        entry.name = saved.keyAt(i);
        entry.saved = saved.valueAt(i);
        entry.item = reg->indexOf(entry.name) >= 0 ? &(*reg)[entry.name] : nullptr;
        const int32_t size = entry.item ? entry.item->size : 0;
        if (entry.saved.size() != size) return false;
        if (entry.item && size > 0 && !entry.item->data) return false;
        pending.append(entry);
    }
    // Keep the current bytes so that a refusal by valueChanged can be undone.
    for (int i = 0; i < pending.count(); ++i) {
        PendingItem &entry = pending[i];
        if (entry.item && entry.item->size > 0)
            entry.before = AData(reinterpret_cast<const char *>(entry.item->data), entry.item->size);
    }
    for (int i = 0; i < pending.count(); ++i) {
        const PendingItem &entry = pending[i];
        if (!entry.item) continue;
        copyInto(entry.item, entry.saved);
        if (valueChanged(entry.name)) continue;
        // Refused: restore in reverse order (the first snapshot of a repeated name is the
        // original) and let the device see its old values again.
        for (int j = i; j >= 0; --j) copyInto(pending[j].item, pending[j].before);
        for (int j = 0; j <= i; ++j)
            if (pending[j].item) valueChanged(pending[j].name);
        return false;
    }
    return true;
}

devMemoryView Device::memoryView(const AString &itemName)
{
    devMemoryView view;
    view.access.bind(this, &Device::itemAccess);
    if (items.indexOf(itemName) >= 0)
        view.item = &items[itemName]; // the key exists: this only makes the registry private
    return view;
}

void Device::event(int code)
{
    for (int i = 0; i < children.count(); ++i)
        if (Device *child = children[i]) child->event(code);
}

int Device::watchRegion(const devRegion *region, const devRegionCallback *callback)
{
    return parent ? parent->watchRegion(region, callback) : 0;
}

void Device::unwatchRegion(const devRegion *region)
{
    if (parent) parent->unwatchRegion(region);
}

void Device::touchRegion(const devRegion *region)
{
    if (parent) parent->touchRegion(region);
}

int Device::trimRegions()
{
    return parent ? parent->trimRegions() : 0;
}

void Device::findRegions(ATArray<devRegion> &out, uint32_t address, int kind, int subkind)
{
    if (parent) parent->findRegions(out, address, kind, subkind);
}

void Device::collectRegions(ATArray<devRegion> &out, const ATSet<int> &pages, int extra)
{
    if (parent) parent->collectRegions(out, pages, extra);
}

int Device::notify(Device *sender, int code, void *data)
{
    return parent ? parent->notify(sender, code, data) : 0;
}

AString Device::fullPath() const
{
    if (!parent) return AString();
    const AString above = parent->fullPath();
    if (above.isEmpty()) return name;
    return above + "/" + name;
}

Device *Device::findChild(const AString &path)
{
    Device *at = this;
    AString rest = path;
    while (at && !rest.isEmpty()) {
        const int32_t slash = rest.indexOf('/');
        const AString head = slash < 0 ? rest : rest.mid(0, slash);
        rest = slash < 0 ? AString() : rest.mid(slash + 1, rest.length() - slash - 1);
        Device *found = nullptr;
        for (int i = 0; i < at->children.count() && !found; ++i) {
            Device *child = at->children[i];
            if (child && child->name == head) found = child;
        }
        at = found;
    }
    return at;
}

void Device::releaseChildren()
{
    children.release();
}

int64_t Device::itemAccess(devItem *item, int op, int64_t address, int64_t value)
{
    if (!item) return 0;
    if (op == devAccess::Size) return item->size;
    if (op != devAccess::Read && op != devAccess::Write) return 0;
    // The debugger's hex editor reaches here with any address: outside the item reads 0
    // and writes nothing.
    if (!item->data || address < 0 || address >= item->size) return 0;
    const int64_t index = address ^ int64_t(item->swizzle);
    if (index < 0 || index >= item->size) return 0;
    if (op == devAccess::Read) return item->data[index];
    item->data[index] = uint8_t(value);
    return 0;
}

devItem &Device::addItem(const AString &itemName, uint8_t *data, int32_t size, const AString &type,
                         int32_t swizzle, int32_t count)
{
    devItem item;
    item.size = size < 0 ? 0 : size;
    item.data = data;
    item.swizzle = swizzle;
    items.insert(itemName, item);
    devItem &stored = items[itemName];
    stored.attributes[AString("type")] = AVariant(type);
    if (count > 1) stored.attributes[AString("count")] = AVariant(int64_t(count));
    return stored;
}

devItem &Device::addRawItem(const AString &itemName, uint8_t *data, int32_t size, int32_t swizzle)
{
    devItem item;
    item.size = size < 0 ? 0 : size;
    item.data = data;
    item.swizzle = swizzle;
    items.insert(itemName, item);
    return items[itemName];
}
