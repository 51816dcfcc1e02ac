// Debug output of the emulated machines (printed text, device log lines, memory dumps and
// pictures) and the break-point checks through which a debugger halts the emulation inside
// a device's memory access.
#include "frontend/qfrontend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <climits>
#include <vector>

#include "acore/afile.h"
#include "acore/aqt.h"
#include "acore/aworker.h"

namespace {

// Text printed by the emulated software, one character at a time; one buffer for the whole
// program. A line that never ends is written once it reaches this length, so a program that
// prints without newlines cannot grow it without bound.
constexpr int printLineLimit = 4096;

QString &printBuffer()
{
    static QString buffer;
    return buffer;
}

} // namespace

QString QFrontend::tickPrefix() const
{
    const uint32_t ticks = platform ? platform->tickCounter : 0;
    return QString::number(ticks, 16).rightJustified(8, QLatin1Char('0'));
}

QString QFrontend::debugPath(const AString &name) const
{
    const QString file = toQString(name);
    return debugDumpsDir.isEmpty() ? file : debugDumpsDir + "/" + file;
}

void QFrontend::xPrintfNativeDebug(char c)
{
    QString &buffer = printBuffer();
    if (c != '\n') buffer.append(QChar::fromLatin1(c));
    if (c == '\n' || buffer.size() >= printLineLimit) {
        qDebug() << QString(tickPrefix() + ": " + buffer);
        buffer.clear();
    }
}

void QFrontend::xLog(const AString &line)
{
    qDebug() << QString(tickPrefix() + ": " + toQString(line));
}

void QFrontend::xWriteDebugFile(const AString &name, const void *data, int size, int flag)
{
    if (size < 0 || (size > 0 && !data)) return;
    AFile file(fromQString(debugPath(name)));
    if (!file.open(AFileProto::Write | AFileProto::Truncate)) return;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (flag == 1) {
        // Big-endian memory held as little-endian words: every word byte-reversed. Only
        // whole words exist in this form, so a trailing part word is left out.
        const int length = size & ~3;
        std::vector<uint8_t> reversed(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) reversed[size_t(i)] = bytes[i ^ 3];
        file.write(reversed.data(), length);
    } else {
        file.write(bytes, size);
    }
    file.close();
}

void QFrontend::xWriteDebugImage(const AString &name, int width, int height, const void *rgba)
{
    if (!rgba || width <= 0 || height <= 0 || width > INT_MAX / 4 || int64_t(width) * height > INT_MAX / 4)
        return;
    const QImage image(static_cast<const uchar *>(rgba), width, height, width * 4, QImage::Format_RGBA8888);
    image.save(debugPath(name));
}

// ---- break points ----

const feAddressSpace *QFrontend::checkedSpace(int space) const
{
    if (!debugEnabled || space < 0 || space >= addressSpaces.count()) return nullptr;
    const feAddressSpace *entry = &addressSpaces.constData()[space];
    return entry->enabled ? entry : nullptr;
}

void QFrontend::xCheckAccess(int space, uint32_t address, uint32_t access)
{
    const feAddressSpace *entry = checkedSpace(space);
    if (!entry) return;
    bool stop = traceEnabled && entry->traceFlags && (access & 2);
    if (!stop) {
        const int point = entry->points.indexOf(address);
        stop = point >= 0 && (entry->points.valueAt(point) & access);
    }
    if (!stop) {
        for (const feAccessRange &range : entry->ranges) {
            if (range.first <= address && address <= range.last) {
                stop = (range.mask & access) != 0;
                break;
            }
        }
    }
    if (stop) breakStop(space, address, access);
}

void QFrontend::xCheckAccessRange(int space, uint32_t first, uint32_t end, uint32_t access)
{
    const feAddressSpace *entry = checkedSpace(space);
    // A range that ends before it starts names no address.
    if (!entry || end < first) return;
    bool stop = traceEnabled && entry->traceFlags && (access & 2);
    // Any point in first .. end - 1 with a matching mask; the stop reports first either way,
    // so the points are visited instead of every address of the range.
    for (int i = 0; !stop && i < entry->points.count(); ++i) {
        const uint32_t address = entry->points.keyAt(i);
        stop = address >= first && address < end && (entry->points.valueAt(i) & access);
    }
    for (int i = 0; !stop && i < entry->ranges.count(); ++i) {
        const feAccessRange &range = entry->ranges[i];
        if (!(range.mask & access)) continue;
        stop = (range.first <= first && first <= range.last) || (range.first <= end && end <= range.last) ||
               (first <= range.first && range.first <= end) || (first <= range.last && range.last <= end);
    }
    if (stop) breakStop(space, first, access);
}

void QFrontend::breakStop(int space, uint32_t address, uint32_t access)
{
    breakStopped = true;
    emit signal_BreakPoint(space, address, int(access));
    while (breakStopped) {
        if (processEventsAndSleep) {
            processEventsAndSleep(1000);
        } else {
            QCoreApplication::processEvents();
            sleepMicros(1000);
        }
    }
    emit signal_BreakPoint(-1, 0, 0);
}

void QFrontend::breakUnlock()
{
    breakStopped = false;
}

void QFrontend::slotSetDebugMode(bool trace_en, bool debug_en)
{
    traceEnabled = trace_en;
    debugEnabled = debug_en;
}

void QFrontend::slot_setCurrentDebugDumpsDir(QString dir)
{
    debugDumpsDir = dir;
}
