/*
 * Gives AEditory the defaults of an empty document and implements the log ring, where appendLine
 * writes at end, the free slot, and lineItems counts from start, the oldest line.
 */
#include "debugger/debug_editory.h"

AEditory::AEditory() = default;
AEditory::~AEditory() = default;

int64_t AEditory::columnCount()
{
    return -1;
}

int64_t AEditory::lineCount()
{
    return 0;
}

uint32_t AEditory::backgroundColor()
{
    return 0;
}

uint32_t AEditory::textColor()
{
    return 0;
}

EditoryLine *AEditory::lineItems(int64_t)
{
    return nullptr;
}

ATArray<EditoryMark> *AEditory::marks(int64_t, int64_t)
{
    return nullptr;
}

logEditory::logEditory(unsigned count)
    // One slot stays free so that a full ring differs from an empty one.
    : ring(new Slot[(count > maxLines ? maxLines : count) + 1]),
      capacity(int(count > maxLines ? maxLines : count) + 1)
{}

logEditory::~logEditory()
{
    delete[] ring;
}

int64_t logEditory::lineCount()
{
    // A wrapped ring has end below start: with capacity 4, start 3 and end 1 it holds 1 - 3 + 4 =
    // 2 lines.
    return end >= start ? end - start : end - start + capacity;
}

EditoryLine *logEditory::lineItems(int64_t line)
{
    const int64_t n = lineCount();
    // A negative line becomes a huge unsigned number, so one comparison rejects both ends.
    if (uint64_t(line) >= uint64_t(n)) return nullptr;
    record.row = line;
    record.rows = 1;
    // A caller may still hold the previous list: then it keeps it and a new one is made.
    if (record.items.refCount() > 1)
        record.items.release();
    else
        record.items.clear();
    const Slot &slot = ring[(int64_t(start) + line) % capacity];
    record.colour = uint32_t(slot.attribute);
    EditoryItem item;
    item.value = AVariant(slot.text);
    record.items.append(item);
    return &record;
}

void logEditory::appendLine(const AString &text, int attribute)
{
    // A log for 0 lines has only the free slot.
    if (capacity <= 1) return;
    ring[end].text = text;
    ring[end].attribute = attribute;
    end = (end + 1) % capacity;
    // The ring is full: the oldest text is let go and its slot becomes the free one.
    if (end == start) {
        ring[start].text = AString();
        start = (start + 1) % capacity;
    }
}

void logEditory::clear()
{
    for (int i = 0; i < capacity; ++i) ring[i] = Slot();
    start = end = 0;
}
