// The 3DO NVRAM adapter: the label check, and the write-back kept to files that can only be
// NVRAM, so a wrong medium is never overwritten.
#include "media/dumpadapter_3do_nvram.h"

#include "testsupport/scratch_dir.h"
#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

using namespace synth;

namespace {

// Both tests share this fixture, but only the write-back test uses scratch files on disk; the size
// limit test works in memory.
class NvramAdapter : public ScratchDir {};

TEST_F(NvramAdapter, LabelCheckAndWriteBack)
{
    Bytes wrongVersion = nvramImage();
    // Version 1 fails the label check while the length stays 32 KiB, which is enough by itself to
    // allow the write-back.
    wrongVersion[6] = 1;
    Bytes disc(100000, 0x44);
    struct Case {
        const char *name;
        Bytes image;
        bool volume;   // the label check passes
        bool writable; // the machine's NVRAM may be written back
    };
    // The rows show two ways to be writable: the label check passes, or the length is 0 or 0x8000.
    // So 64 bytes with a good label may be overwritten, 32 KiB of zeros may too, but 0x4000 bytes
    // labelled nvram2 may not.
    const Case cases[] = {
        {"32 KiB NVRAM volume", nvramImage(), true, true},
        {"label in capitals", nvramImage(0x8000, "NVRAM"), true, true},
        {"small NVRAM volume", nvramImage(64), true, true},
        {"record version 1: served, still 32 KiB", wrongVersion, false, true},
        {"empty file", Bytes{}, false, true},
        {"a disc image attached by mistake", disc, false, false},
        {"32 KiB of zeros", Bytes(0x8000, 0), false, true},
        {"label name running to the end", nvramImage(45, "nvram"), false, false},
        {"label name nvram2", nvramImage(0x4000, "nvram2"), false, false},
    };
    Bytes machine(0x8000);
    // The values wrap at 256 (i = 37 gives 259, stored as 3), so the result differs from the
    // zero-filled image.
    for (size_t i = 0; i < machine.size(); ++i) machine[i] = uint8_t(i * 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("nvram.ram", std::string(c.image.begin(), c.image.end()));
        auto *file = new AFile(path("nvram.ram"));
        ASSERT_TRUE(file->open(AFileProto::Read | AFileProto::Write));
        dumpAdapter3DOnvram adapter(file);
        EXPECT_TRUE(adapter.isValid());
        EXPECT_EQ(adapter.volumeImage().size(), c.volume ? int(c.image.size()) : 0);
        EXPECT_EQ(adapter.writable(), c.writable);
        EXPECT_EQ(adapter.size(), int64_t(c.image.size()));
        // What the machine does at power off.
        ASSERT_TRUE(adapter.seek(0));
        // All 32768 bytes are offered whatever the file's length, so the empty and the 64-byte
        // file must grow to take them.
        const int wrote = adapter.write(machine.data(), int(machine.size()));
        // Read back while the adapter is still alive: the bytes must be visible on disk without a
        // close.
        const std::string after = get("nvram.ram");
        if (c.writable) {
            EXPECT_EQ(wrote, int(machine.size()));
            EXPECT_TRUE(Bytes(after.begin(), after.begin() + 0x8000) == machine);
        } else {
            EXPECT_EQ(wrote, -1);
            EXPECT_TRUE(Bytes(after.begin(), after.end()) == c.image);
        }
    }
}

TEST_F(NvramAdapter, FilesAboveTheLimitAreNotRead)
{
    Bytes big = nvramImage(dumpAdapter3DOnvram::SizeLimit + 1);
    // Opened for writing too, so the -1 below comes from the adapter's refusal and not from the
    // file's mode.
    auto *file = new MemoryFile(big, AFileProto::Read | AFileProto::Write);
    dumpAdapter3DOnvram adapter(file);
    // An untouched position shows that the length alone decided, before a single byte was read.
    EXPECT_EQ(file->position, 0);
    EXPECT_TRUE(adapter.volumeImage().isEmpty());
    EXPECT_FALSE(adapter.writable());
    uint8_t byte = 0;
    EXPECT_EQ(adapter.write(&byte, 1), -1);

    // At the limit the image is read and the position ends after it.
    Bytes limit = nvramImage(dumpAdapter3DOnvram::SizeLimit);
    auto *atLimit = new MemoryFile(limit, AFileProto::Read);
    dumpAdapter3DOnvram read(atLimit);
    EXPECT_EQ(atLimit->position, int64_t(limit.size()));
    EXPECT_EQ(read.volumeImage().size(), int(limit.size()));
}

} // namespace
