// Operating-system screen tracking on a synthetic kernel item table: which bitmaps are tracked
// (hostile ones included), the coherence of frame-buffer objects with memory through the
// notify codes, SPORT fills and copies drawn on the GPU, and the I/O-request rule.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "3do/dev_sport.h"
#include "3do/platform/platform_3do.h"
#include "3do/platform/tests/machine_host.h"

namespace {

// A host with frame-buffer objects held in plain memory.
class FboHost : public RecordingFrontend {
public:
    struct Fbo {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
    };
    std::map<int, Fbo> fbos;
    int nextHandle = 7;
    bool refuse = false;
    bool readNothing = false; // a read that fills nothing in
    int created = 0, deleted = 0, reads = 0;
    struct Write {
        int handle, x, y, w, h;
        std::vector<uint32_t> pixels;
    };
    std::vector<Write> writes;

    int xCreateFBO(int32_t width, int32_t height) override
    {
        if (refuse) return -1;
        ++created;
        fbos[nextHandle] = Fbo{width, height, std::vector<uint32_t>(size_t(width) * size_t(height), 0)};
        return nextHandle++;
    }
    void xDeleteFBO(int handle) override
    {
        ++deleted;
        fbos.erase(handle);
    }
    void xReadFBO(int handle, int x, int y, int width, int height, uint32_t *buffer, int) override
    {
        ++reads;
        auto it = fbos.find(handle);
        if (readNothing || it == fbos.end()) return;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                buffer[r * width + c] =
                    it->second.pixels[size_t(y + r) * size_t(it->second.width) + size_t(x + c)];
    }
    void xWriteFBO(int handle, int x, int y, int width, int height, const uint32_t *pixels, int maskBit,
                   int) override
    {
        writes.push_back(
            {handle, x, y, width, height, std::vector<uint32_t>(pixels, pixels + width * height)});
        Fbo &f = fbos[handle];
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const uint32_t p = pixels[r * width + c];
                if (maskBit && (p & 1)) continue;
                f.pixels[size_t(y + r) * size_t(f.width) + size_t(x + c)] = p;
            }
    }
};

constexpr uint32_t kernel = 0x10000, table = 0x11000, block = 0x12000;

class bitmapTest : public ::testing::Test {
protected:
    FboHost host;
    std::unique_ptr<platform3DO> machine;

    void SetUp() override
    {
        host.media[1].bytes = bigEndianBytes({0xE2800001, 0xEAFFFFFD});
        machine = std::make_unique<platform3DO>();
        machine->setOption(platform3DO::OptionRender, 2);
        machine->os.KernelBase = kernel;
        put32(kernel + 172, table);
        put32(kernel + 176, 128);
        put32(table, block);
    }
    void TearDown() override { machine.reset(); }

    void put32(uint32_t a, uint32_t v) { machine->memory[a >> 2] = v; }
    void put8(uint32_t a, uint8_t v) { machine->memoryBytesPointer()[a ^ 3] = v; }
    uint16_t get16(uint32_t a) { return reinterpret_cast<uint16_t *>(machine->memory)[(a >> 1) ^ 1]; }
    void put16(uint32_t a, uint16_t v) { reinterpret_cast<uint16_t *>(machine->memory)[(a >> 1) ^ 1] = v; }

    // Item number n in entry n of the first block, its node at 0x20000 + 0x100 n.
    uint32_t addBitmap(int n, uint32_t buffer, int32_t width, int32_t height)
    {
        const uint32_t item = 0x20000 + 0x100 * uint32_t(n);
        put32(block + 8 * uint32_t(n), item);
        put8(item + 8, 2);
        put8(item + 9, 3);
        put32(item + 24, uint32_t(n));
        put32(item + 28, 0x55);
        put32(item + 36, buffer);
        put32(item + 40, uint32_t(width));
        put32(item + 44, uint32_t(height));
        return item;
    }
    osBitmap *tracked(uint32_t buffer)
    {
        for (const devRegion &r : machine->trackedBitmaps) {
            auto *b = static_cast<osBitmap *>(r.owner);
            if (b->address == buffer) return b;
        }
        return nullptr;
    }
    osBitmap &screen(uint32_t buffer = 0x200000, int width = 320, int height = 240)
    {
        addBitmap(1, buffer, width, height);
        machine->scanBitmaps();
        osBitmap *b = tracked(buffer);
        EXPECT_NE(b, nullptr);
        return *b;
    }
    static uint32_t fboPixel(const FboHost::Fbo &f, int x, int y)
    {
        return f.pixels[size_t(y) * size_t(f.width) + size_t(x)];
    }
    static uint32_t pixelAddress(const osBitmap &b, int x, int y)
    {
        return b.address + 4 * uint32_t(b.width) * uint32_t(y >> 1) + 4 * uint32_t(x) + 2 * uint32_t(y & 1);
    }
};

TEST_F(bitmapTest, scanTracksBitmapsAndSkipsHostileItems)
{
    addBitmap(1, 0x200000, 320, 240);
    addBitmap(2, 0x240000, 8, 5); // odd line count: one more line pair of width 2 bytes
    addBitmap(3, 0x250002, 8, 4); // starts on an odd half-word: one more word run
    addBitmap(4, 0x260000, 0, 240);
    addBitmap(5, 0x270000, 320, -2);
    addBitmap(6, 0x280000, 0x7FFFFFFF, 0x7FFFFFFF);
    addBitmap(7, 0x2FFF00, 320, 240);   // reaches past memory
    addBitmap(8, 0x400000, 16, 16);     // buffer outside memory
    addBitmap(9, 0x290000, -320, -240); // both negative: a positive product
    put32(block + 8 * 10, 0x2FFFFC);    // an item address too close to the end
    put32(table + 4, 0x2FFFFD);         // a block outside memory
    put32(table + 8, 0x2FFFF8);         // a block whose entries run past memory
    for (int walk = 0; walk < 3; ++walk) {
        machine->scanBitmaps();
        ASSERT_EQ(machine->trackedBitmaps.count(), 3);
    }
    EXPECT_EQ(tracked(0x200000)->size, 320u * 240 * 2);
    EXPECT_EQ(tracked(0x240000)->size, 8u * 5 * 2 + 16);
    EXPECT_EQ(tracked(0x250002)->size, 8u * 4 * 2 + 32);
    EXPECT_EQ(tracked(0x200000)->cpuWritten.count(), 320 * 240 / 2);
    EXPECT_TRUE(tracked(0x200000)->changed);
    EXPECT_FALSE(tracked(0x200000)->hasFBO);

    // No kernel: nothing is scanned and nothing is released.
    machine->os.KernelBase = 0;
    machine->scanBitmaps();
    EXPECT_EQ(machine->trackedBitmaps.count(), 3);
    // Outside the hardware mode every bitmap is released at the next scan.
    machine->os.KernelBase = kernel;
    machine->setOption(platform3DO::OptionRender, 0);
    machine->scanBitmaps();
    EXPECT_EQ(machine->trackedBitmaps.count(), 0);
}

TEST_F(bitmapTest, firstUseUploadsMemoryAndGpuDrawingMakesTheObjectNewer)
{
    osBitmap &b = screen();
    put16(pixelAddress(b, 3, 4), 0x8000 | (31 << 10) | 1);
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    ASSERT_TRUE(b.hasFBO);
    EXPECT_TRUE(b.synced);
    EXPECT_FALSE(b.uploadPending);
    ASSERT_EQ(host.writes.size(), 1u);
    const FboHost::Write &w = host.writes[0];
    EXPECT_EQ(w.handle, b.fbo);
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.w, 320);
    EXPECT_EQ(w.h, 240);
    EXPECT_EQ(w.pixels[4 * 320 + 3], 0xFF0800F8u); // red 31, blue 1, P bit: alpha
    // Using it again uploads nothing.
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    EXPECT_EQ(host.writes.size(), 1u);

    // The GPU draws; one word stored by the processor afterwards wins over the object.
    machine->notify(machine.get(), devNotify::FboNewer, &b);
    EXPECT_FALSE(b.synced);
    host.fbos[b.fbo].pixels.assign(320 * 240, 0xFF0000F8u); // red, P bit
    machine->write32(pixelAddress(b, 10, 6), 0x001F001F);   // lines 6 and 7 at column 10: blue
    EXPECT_TRUE(b.uploadPending);
    EXPECT_EQ(b.dirtyX, 10);
    EXPECT_EQ(b.dirtyY, 6);
    EXPECT_EQ(b.dirtyWidth, 1);
    EXPECT_EQ(b.dirtyHeight, 2);
    machine->write32(pixelAddress(b, 12, 2), 0x001F001F);
    EXPECT_EQ(b.dirtyX, 10);
    EXPECT_EQ(b.dirtyY, 2);
    EXPECT_EQ(b.dirtyWidth, 3);
    EXPECT_EQ(b.dirtyHeight, 6);
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    ASSERT_EQ(host.writes.size(), 2u);
    const FboHost::Write &u = host.writes[1];
    EXPECT_EQ(u.x, 10);
    EXPECT_EQ(u.y, 2);
    EXPECT_EQ(u.w, 3);
    EXPECT_EQ(u.h, 6);
    EXPECT_EQ(u.pixels[4 * 3 + 0] & 1, 0u); // (10, 6): written by the processor
    EXPECT_EQ(u.pixels[0] & 1, 1u);         // (10, 2): the object's pixel is newer
    EXPECT_EQ(fboPixel(host.fbos[b.fbo], 10, 6), 0x00F80000u);
    EXPECT_EQ(fboPixel(host.fbos[b.fbo], 10, 2), 0xFF0000F8u);

    // Memory is needed: the object's pixels come down, except the words the processor wrote.
    machine->notify(machine.get(), devNotify::MemoryNeeded, &b);
    EXPECT_TRUE(b.synced);
    EXPECT_EQ(get16(pixelAddress(b, 0, 0)), 0x8000 | (31 << 10));
    EXPECT_EQ(get16(pixelAddress(b, 10, 6)), 0x001F);
    const int reads = host.reads;
    machine->notify(machine.get(), devNotify::MemoryNeeded, &b);
    EXPECT_EQ(host.reads, reads);
}

TEST_F(bitmapTest, processorReadsDownloadUnlessLowAccuracy)
{
    osBitmap &b = screen();
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    machine->notify(machine.get(), devNotify::FboNewer, &b);
    host.fbos[b.fbo].pixels.assign(320 * 240, 0xFF00F800u); // green, P bit
    machine->setOption(platform3DO::OptionLowAccuracy, 1);  // low accuracy: memory is read as it is
    EXPECT_EQ(machine->read32(pixelAddress(b, 0, 0)), 0u);
    EXPECT_FALSE(b.synced);
    machine->setOption(platform3DO::OptionLowAccuracy, 0);
    EXPECT_EQ(machine->read32(pixelAddress(b, 0, 0)), 0x83E083E0u);
    EXPECT_TRUE(b.synced);
    // DRAM reads never ask.
    EXPECT_EQ(machine->read32(0x1000), 0u);
}

TEST_F(bitmapTest, refusedObjectKeepsMemoryTheOnlyCopyAndZeroedDownloads)
{
    osBitmap &b = screen(0x200000, 16, 4);
    host.refuse = true;
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    EXPECT_FALSE(b.hasFBO);
    const devRegion region = machine->trackedBitmaps[0];
    EXPECT_FALSE(machine->onBitmapRegion(&region, true, 0, 4));
    EXPECT_FALSE(b.uploadPending);
    host.refuse = false;

    // A host that fills nothing in: memory receives zeros, never stale host memory.
    for (int x = 0; x < 16; ++x) put16(pixelAddress(b, x, 1), 0x7FFF);
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    machine->notify(machine.get(), devNotify::FboNewer, &b);
    host.readNothing = true;
    machine->syncBitmaps(false);
    EXPECT_TRUE(b.synced);
    EXPECT_EQ(get16(pixelAddress(b, 5, 1)), 0u);
}

TEST_F(bitmapTest, downloadStaysInsideTheBitmap)
{
    // Odd line count: the last line pair's lower half lies outside the bitmap's bytes only in
    // part; the word after the bitmap is never written.
    osBitmap &b = screen(0x200000, 4, 3);
    ASSERT_EQ(b.size, 4u * 3 * 2 + 8);
    put32(0x200000 + b.size, 0xDEADBEEF);
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    machine->notify(machine.get(), devNotify::FboNewer, &b);
    host.fbos[b.fbo].pixels.assign(12, 0xFFF8F8F8u);
    machine->syncBitmaps(true);
    EXPECT_FALSE(b.hasFBO);
    EXPECT_EQ(host.deleted, 1);
    EXPECT_EQ(get16(pixelAddress(b, 3, 2)), 0xFFFF);
    EXPECT_EQ(machine->memory[(0x200000 + b.size) >> 2], 0xDEADBEEFu);
}

TEST_F(bitmapTest, vanishedBitmapIsDownloadedAndReleased)
{
    osBitmap &b = screen(0x200000, 8, 2);
    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    machine->notify(machine.get(), devNotify::FboNewer, &b);
    host.fbos[b.fbo].pixels.assign(16, 0xFF0000F8u);
    put32(block + 8, 0);
    machine->scanBitmaps();
    EXPECT_EQ(machine->trackedBitmaps.count(), 0);
    EXPECT_EQ(host.deleted, 1);
    EXPECT_EQ(get16(0x200000), 0x8000 | (31 << 10));
    // A changed item (other size) is a new bitmap.
    screen(0x200000, 8, 2);
    addBitmap(1, 0x200000, 8, 4);
    machine->scanBitmaps();
    ASSERT_EQ(machine->trackedBitmaps.count(), 1);
    EXPECT_EQ(tracked(0x200000)->height, 4);
}

TEST_F(bitmapTest, sportFlashIsDrawnAsFillsSplitAtLinePairs)
{
    osBitmap &b = screen();
    // Without an object the flash goes to memory only.
    sportTransfer t{1, 0x800, 0x801F, 0xFFFFFFFF};
    machine->notify(machine.get(), devNotify::VramPageChange, &t);
    EXPECT_TRUE(host.drawLists.empty());

    machine->notify(machine.get(), devNotify::BitmapInUse, &b);
    // Page 1 (bytes 2048-4095): lines 2-3 from column 192 to lines 6-7 column 64.
    machine->notify(machine.get(), devNotify::VramPageChange, &t);
    EXPECT_FALSE(b.synced);
    ASSERT_EQ(host.drawLists.size(), 3u);
    const int expected[3][4] = {{192, 2, 128, 2}, {0, 4, 320, 2}, {0, 6, 64, 2}};
    for (int i = 0; i < 3; ++i) {
        const feDrawList &list = host.drawLists[size_t(i)];
        EXPECT_EQ(list.toScreen, 0);
        EXPECT_EQ(list.target, uint32_t(b.fbo));
        EXPECT_EQ(list.clipX, -1);
        ASSERT_EQ(list.batches.count(), 1);
        const feDrawBatch &batch = list.batches[0];
        EXPECT_EQ(batch.colour, 0xFFF80000u);
        EXPECT_EQ(batch.flags, 0);
        EXPECT_EQ(batch.useScreenTexture, 1);
        ASSERT_EQ(batch.vertices.count(), 4);
        EXPECT_EQ(batch.vertices[0].x, expected[i][0]);
        EXPECT_EQ(batch.vertices[0].y, expected[i][1]);
        EXPECT_EQ(batch.vertices[2].x, expected[i][0] + expected[i][2]);
        EXPECT_EQ(batch.vertices[2].y, expected[i][1] + expected[i][3]);
    }
    // A masked flash: the kept bits cleared, then the rest ORed in.
    host.drawLists.clear();
    sportTransfer masked{1, 0x0, 0x801F, 0x001F001F};
    machine->notify(machine.get(), devNotify::VramPageChange, &masked);
    ASSERT_FALSE(host.drawLists.empty());
    const feDrawList &list = host.drawLists[0];
    ASSERT_EQ(list.batches.count(), 2);
    EXPECT_EQ(list.batches[0].colour, 0x00FF0000u);
    EXPECT_EQ(list.batches[1].flags, 0x200);
    EXPECT_EQ(list.batches[1].colour, 0xFF000000u);

    // A page that runs past a bitmap's end is clipped there: 8 x 4 pixels are two line pairs.
    addBitmap(2, 0x240000, 8, 4);
    machine->scanBitmaps();
    osBitmap &small = *tracked(0x240000);
    machine->notify(machine.get(), devNotify::BitmapInUse, &small);
    host.drawLists.clear();
    sportTransfer end{1, 0x40000, 0x801F, 0xFFFFFFFF};
    machine->notify(machine.get(), devNotify::VramPageChange, &end);
    ASSERT_EQ(host.drawLists.size(), 2u);
    EXPECT_EQ(host.drawLists[1].batches[0].vertices[2].x, 8);
    EXPECT_EQ(host.drawLists[1].batches[0].vertices[2].y, 4);
}

TEST_F(bitmapTest, sportCopyOnTheGpuOrThroughMemory)
{
    osBitmap &b = screen(0x200000, 320, 240);
    addBitmap(2, 0x230000, 320, 240);
    addBitmap(3, 0x260000, 256, 240);
    machine->scanBitmaps();
    osBitmap &s = *tracked(0x230000);
    osBitmap &narrow = *tracked(0x260000);
    for (osBitmap *x : {&b, &s, &narrow}) machine->notify(machine.get(), devNotify::BitmapInUse, x);
    host.drawLists.clear();

    // Same width and alignment: one textured copy per piece from the source's object.
    sportTransfer copy{0, 0x800, 0x30800, 0xFFFFFFFF};
    machine->notify(machine.get(), devNotify::VramPageChange, &copy);
    ASSERT_EQ(host.drawLists.size(), 3u);
    const feDrawBatch &batch = host.drawLists[0].batches[0];
    EXPECT_EQ(batch.useScreenTexture, 0);
    ASSERT_EQ(batch.textureKinds.count(), 1);
    EXPECT_EQ(batch.textureKinds[0], 1);
    EXPECT_EQ(batch.textureHandles[0], s.fbo);
    EXPECT_EQ(batch.flags, 8);
    ASSERT_EQ(batch.vertices.count(), 8);
    EXPECT_EQ(batch.vertices[4].y, 2); // the source's first line pair
    EXPECT_FALSE(b.uploadPending);

    // A source of another width: the page is marked as written by the processor and the
    // source is brought down into memory for the SPORT to read.
    host.drawLists.clear();
    machine->notify(machine.get(), devNotify::FboNewer, &narrow);
    sportTransfer other{0, 0x1000, 0x60800, 0xFFFFFFFF};
    machine->notify(machine.get(), devNotify::VramPageChange, &other);
    EXPECT_TRUE(host.drawLists.empty());
    EXPECT_TRUE(b.uploadPending);
    EXPECT_EQ(b.dirtyX, 0);
    EXPECT_EQ(b.dirtyWidth, 320);
    EXPECT_EQ(b.dirtyY, 6);
    EXPECT_EQ(b.cpuWritten[0x1000 / 4], 255);
    EXPECT_TRUE(narrow.synced);

    // A copy inside one bitmap goes through memory as well.
    sportTransfer inside{0, 0x2000, 0x800, 0xFFFFFFFF};
    machine->notify(machine.get(), devNotify::VramPageChange, &inside);
    EXPECT_TRUE(host.drawLists.empty());
    EXPECT_EQ(b.cpuWritten[0x2000 / 4], 255);
}

TEST_F(bitmapTest, ioRequestRuleOnlyForFlaggedDiscs)
{
    // Request item 20 whose device's driver word is valid; the information block at 0x30000.
    const uint32_t request = addBitmap(20, 0, 0, 0);
    put8(request + 9, 0);
    put32(request + 44, 0x21000);
    put32(0x21000 + 36, 0x22000);
    put32(0x30000 + 12, 0xFFFD4008u);
    machine->compatFlag = false;
    machine->onIORequest(20, 0x30000);
    EXPECT_EQ(machine->memory[(0x30000 + 12) >> 2], 0xFFFD4008u);
    machine->compatFlag = true;
    machine->onIORequest(21, 0x30000);  // no such item
    machine->onIORequest(20, 0x2FFFF0); // block outside the limit
    EXPECT_EQ(machine->memory[(0x30000 + 12) >> 2], 0xFFFD4008u);
    put32(0x21000 + 36, 0x2FFFF0); // driver word out of range
    machine->onIORequest(20, 0x30000);
    EXPECT_EQ(machine->memory[(0x30000 + 12) >> 2], 0xFFFD4008u);
    put32(0x21000 + 36, 0x22000);
    machine->onIORequest(20, 0x30000);
    EXPECT_EQ(machine->memory[(0x30000 + 12) >> 2], 0u);
    put32(0x30000 + 12, 0xFFFD400Au);
    machine->onIORequest(20, 0x30000);
    EXPECT_EQ(machine->memory[(0x30000 + 12) >> 2], 0u);
    put32(0x30000 + 12, 0xFFFD400Cu);
    machine->onIORequest(20, 0x30000);
    EXPECT_EQ(machine->memory[(0x30000 + 12) >> 2], 0xFFFD400Cu);
}

} // namespace
