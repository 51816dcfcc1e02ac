// The 3DO machine: the ARM60, MADAM (with the CEL engine), CLIO (with the XBUS and CD drive,
// the audio DSP and the display list processor) and SPORT assembled around the machine's
// memories, the memory map the ARM sees, the frame slice, the options, the operating-system
// awareness, and the watch maps that keep the chips' host copies of emulated memory in step.
//
// Memory map (address >> 20 picks a 1 MB window; the whole 32-bit address is decoded):
//   0x000-0x001  DRAM            2 MB
//   0x002        VRAM            1 MB
//   0x030        ROM             BIOS, or FONT-ROM while CLIO register 0x084 bit 2 is set
//   0x031        NVRAM           one byte per word where (address & 0xC0000) == 0x40000
//   0x032        SPORT           reads latch a source page (0x03200000-0x03201FFF)
//   0x033        MADAM           a word write to 0x03300100 starts the CEL engine
//   0x034        CLIO
//   0x060        BIOS            always bank 0
//   elsewhere    unmapped        words read 0xBADACCE5, bytes 0, writes ignored
// DRAM and VRAM are one array of host-order 32-bit words holding big-endian memory: the word
// at address A is word A >> 2, the byte at A is host byte A XOR 3. ROM banks are held the same
// way. NVRAM is plain bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "3do/cpu_arm.h"
#include "3do/dev_clio.h"
#include "3do/dev_madam.h"
#include "3do/dev_sport.h"
#include "3do/gfx_cel_engine.h"
#include "3do/memory_map.h"
#include "3do/platform/memory_mapper.h"
#include "3do/platform/os_awareness.h"
#include "3do/render_regions.h"
#include "3do/vdlp_3do.h"
#include "machine/platform.h"
#include "machine/platform_desc.h"

// What a 1 MB window of the ARM's address space holds.
enum class memoryWindow : uint8_t { Unmapped, Dram, Vram, Rom, Nvram, Sport, Madam, Clio, Bios };

struct memoryWindowRow {
    uint32_t first; // first window (address >> 20)
    uint32_t last;  // last window, inclusive
    memoryWindow kind;
};

// The map as a table, in address order; every window not listed is unmapped.
inline constexpr memoryWindowRow memoryMapTable[] = {
    {0x000, 0x001, memoryWindow::Dram},  {0x002, 0x002, memoryWindow::Vram},
    {0x030, 0x030, memoryWindow::Rom},   {0x031, 0x031, memoryWindow::Nvram},
    {0x032, 0x032, memoryWindow::Sport}, {0x033, 0x033, memoryWindow::Madam},
    {0x034, 0x034, memoryWindow::Clio},  {0x060, 0x060, memoryWindow::Bios},
};

// The machine's record of one watched region.
struct regionWatch {
    watchRange rangeA;    // in the word map
    watchRange rangeB;    // in the page map, for regions that start in VRAM
    int32_t lruNode = -1; // in the least-recently-used list (CEL images and textures)
    devRegion region;     // the caller's record, handle pointing here
    devRegionCallback callback;
};

class platform3DO : public Platform {
public:
    static constexpr uint32_t romBytes = 0x200000; // two 1 MB banks
    static constexpr uint32_t nvramBytes = 0x8000;
    static constexpr uint32_t unmappedWord = 0xBADACCE5;
    static constexpr int nvramImageBytes = 172;
    // A freshly formatted NVRAM volume: what the NVRAM holds before its medium is read.
    static const std::array<uint8_t, nvramImageBytes> nvramImage;
    // Digest of the BIOS that makes the machine a PAL one.
    static constexpr const char *palBiosDigest = "a48e6746bd7edec0f40cff078f0bb19f";

    // Builds the machine from the media attached to the frontend.
    platform3DO();
    ~platform3DO() override;

    // ---- description ----
    struct inputDescription {
        int32_t inputCapacity = 0;
        ATArray<platformInputDevice> devices;
    };
    static ATArray<platformMediaSlot> mediaList();
    static inputDescription inputList();
    // The options in index order: the position in optionList() and the index of setOption.
    enum optionIndex : int {
        OptionRender,
        OptionVideoMode,
        OptionLowAccuracy,
        OptionARMScale,
        OptionMultiTaskDSP,
        OptionMultiTaskCEL,
        OptionCDROMSpeed,
        OptionCELRate,
        OptionPostCCB,
        OptionCount
    };
    static ATArray<platformOption> optionList();
    static platformDesc description();
    static int mediaIndex(const AString &id);

    // ---- Device ----
    int16_t stateVersion() override;
    void reset() override;
    Registry *registry() override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;
    void event(int code) override;
    int watchRegion(const devRegion *region, const devRegionCallback *callback) override;
    void unwatchRegion(const devRegion *region) override;
    void touchRegion(const devRegion *region) override;
    int trimRegions() override;
    void findRegions(ATArray<devRegion> &out, uint32_t address, int type, int ignored) override;
    void collectRegions(ATArray<devRegion> &out, const ATSet<int> &types, int ignored) override;
    int notify(Device *sender, int code, void *data) override;

    // ---- Platform ----
    int platformVersion() override;
    void setOption(int index, int value) override;
    void runFrame() override;
    AString infoText() override;
    void presentFrame(bool rebuild) override;

    // ---- the ARM's bus ----
    static memoryWindow windowOf(uint32_t address) { return windowTable[address >> 20]; }
    uint32_t fetch32(uint32_t address);
    uint32_t read32(uint32_t address);
    uint8_t read8(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    void write8(uint32_t address, uint8_t value);
    const uint32_t *readBlock(uint32_t address, uint32_t length);
    uint32_t *writeBlock(uint32_t address, uint32_t length);

    // ---- stores the chips make themselves ----
    void rangeWritten(uint32_t address, uint32_t length);
    void celRangeWritten(uint32_t address, uint32_t length);
    void vramPageWritten(int page);
    void finishCelWork() { celEngine->event(devEvent::FinishWork); }

    // ---- watch maps ----
    void createWatchMaps();
    void destroyWatchMaps();
    void onWatchedWordsWritten(memoryMapper *mapper, const watchRange &range, int offset, int count);
    void onWatchedPagesWritten(memoryMapper *mapper, const watchRange &range, int offset, int count);
    void onWatchReleased(memoryMapper *mapper, const watchRange &range);
    // Calls visit(range) for every range of the word map that covers the word at address.
    template <class Visit>
    void forEachWordWatch(uint32_t address, Visit &&visit)
    {
        if (!wordMap || address >= memory3DO::MemoryBytes) return;
        const int32_t index = int32_t(address >> 2);
        if (!wordWatch[index]) return;
        const int32_t count = wordMap->rangeCount(index);
        for (int32_t i = 0; i < count; ++i) {
            const watchRange r = wordMap->rangeAt(index, i);
            if (r.covers(index)) visit(r);
        }
    }

    // ---- operating system ----
    void onModeChange(uint32_t newCpsr);
    bool onSWI(uint32_t comment);
    void onIORequest(uint32_t requestItem, uint32_t infoAddress);
    void scanBitmaps();
    void prepareBitmapAccess(uint32_t address);
    void syncBitmaps(bool release);
    bool onBitmapRegion(const devRegion *region, bool changed, int byteOffset, int byteLength);

    // The FIQ entry the slice makes when CLIO holds an unmasked interrupt.
    void enterFIQ();
    bool romFontSelected() { return (clio.reg(clioReg::BankSelect) & 4) != 0; }

    // ---- members ----
    uint32_t CEL2ARMClocks = 0;
    bool compatFlag = false;
    int execCounter = 0;
    int fullSpace = 0;
    bool lowAccuracy = true;
    int armScale = 16;
    bool pal = false;

    uint32_t ARMQuota = 33;

private:
    // The memories and the watch maps come first: the chips keep pointers into the memories
    // from their construction on and may hand regions up until they are destroyed.
    std::unique_ptr<uint32_t[]> memoryWords;
    std::unique_ptr<uint32_t[]> romWords;
    std::unique_ptr<uint8_t[]> nvramStorage;
    std::unordered_set<const regionWatch *> watches;
    const int32_t *wordWatch = nullptr; // the word map's entries: one load per store
    const int32_t *pageWatch = nullptr;

public:
    uint32_t *memory = nullptr; // 0xC0000 words
    uint32_t *rom = nullptr;    // 0x80000 words: bank 0 BIOS, bank 1 FONT-ROM
    uint8_t *nvram = nullptr;   // 0x8000 bytes
    uint8_t *memoryBytesPointer() const { return reinterpret_cast<uint8_t *>(memory); }

    std::unique_ptr<memoryMapper> wordMap;
    std::unique_ptr<memoryMapper> pageMap;
    regionLRU lru;
    // Operating-system bitmaps that may be mirrored in frame-buffer objects: the regions the
    // bitmap scan watches (copies with their handles; each owner is an osBitmap).
    ATArray<devRegion> trackedBitmaps;
    ATArray<devRegion> bitmapScratch;
    int32_t bitmapScanStamp = 0;
    int renderMode = 0;

    cpuARM arm;
    devMADAM madam;
    devCLIO clio;
    devSPORT sport;
    gfxCELEngine *celEngine = nullptr;
    vdlp3DO *vdlp = nullptr;
    osAwareness3DO os;

private:
    static const std::array<memoryWindow, 4096> windowTable;
    static bool decidePal();
    void refreshPointerScreen();
    void notifyStore(uint32_t address, uint32_t length, bool byCel);
    bool validState(const ATHash<AString, AData> &saved, int version);
    regionWatch *liveWatch(const devRegion *region) const;

    // ---- operating-system bitmaps ----
    struct pageGeometry {
        int64_t offset = 0, length = 0; // the page's part of the bitmap, in bytes
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    void trackBitmap(uint32_t item);
    void makeBitmapCurrent(osBitmap &b);
    void downloadBitmap(osBitmap &b);
    bool bitmapStillValid(const osBitmap &b) const;
    static pageGeometry pageIn(const osBitmap &b, uint32_t vramOffset);
    osBitmap *bitmapAtPage(uint32_t vramOffset, int skip) const;
    void markBitmapPage(osBitmap &b, const sportTransfer &t);
    void flashBitmapPage(osBitmap &b, const sportTransfer &t);
    void fillBitmapRect(osBitmap &b, const sportTransfer &t, int x, int y, int w, int h);
    void copyBitmapPage(osBitmap &b, const sportTransfer &t);
    void copyBitmapRect(osBitmap &b, const osBitmap &s, const sportTransfer &t, int x, int y, int w, int h,
                        int ySource);
    void onSportTransfer(const sportTransfer &t);
    void downloadSourcePage(const sportTransfer &t);
};
