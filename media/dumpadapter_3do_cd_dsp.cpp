// DSP instrument extraction from a 3DO disc: every file of "System/Audio/dsp" goes through the
// installed DSP tools, which write a listing and a native routine per instrument and then
// merge everything in the output folder into the sources the DSP compiles in.
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpfiletree.h"

#include "acore/alog.h"

#include <vector>

namespace {

// Instrument files are a few kilobytes; the tools never take more than this.
constexpr int64_t kMaxInstrumentBytes = 1 << 20;
constexpr int64_t kMinInstrumentBytes = 16;

dumpDspTools &installedTools()
{
    static dumpDspTools tools;
    return tools;
}

} // namespace

void dumpAdapter3DOcd::setDspTools(dumpDspTools tools)
{
    installedTools() = std::move(tools);
}

bool dumpAdapter3DOcd::makeDSPDasm(AString dir, AString label, int handle)
{
    if (!seekFile(handle, 0)) return false;
    const int64_t size = sizeFile(handle);
    if (size < kMinInstrumentBytes || size > kMaxInstrumentBytes) return false;
    std::vector<uint8_t> bytes(size_t(size), 0);
    int64_t done = 0;
    while (done < size) {
        const int got = readFile(handle, bytes.data() + done, int(size - done));
        if (got <= 0) break;
        done += got;
    }
    if (done != size) {
        aLog(label + " cannot be read in full");
        return false;
    }
    const dumpDspTools &tools = installedTools();
    if (!tools.translate) {
        aLog(label + " not translated: the DSP tools are not installed");
        return false;
    }
    return tools.translate(dir, label, bytes.data(), size);
}

void dumpAdapter3DOcd::makeOptimazers(const AString &dir)
{
    dumpPath path;
    path.append(AString("System")).append(AString("Audio")).append(AString("dsp"));
    const AVariantMap listing = listDirectory(path);
    for (int i = 0; i < listing.count(); ++i) {
        // Names from the disc reach the debug output only in their host-safe form.
        const AString shownName = hostFileName(listing.keyAt(i));
        const int handle = openFile(listing.valueAt(i));
        if (!makeDSPDasm(dir, dir + "/" + shownName, handle)) aLog("Dasm fail on " + shownName);
        closeFile(handle);
    }
    const dumpDspTools &tools = installedTools();
    if (!tools.merge) {
        aLog(AString("The DSP tools are not installed: no instrument sources written"));
        return;
    }
    if (!tools.merge(dir)) aLog("Cannot write the DSP instrument sources into " + dir);
}
