// dumpAdapter3DOcd: 3DO disc images. The Opera volume label is searched in the first
// 1,000,000 bytes of the image at offsets that are multiples of 4. When the 16 bytes before
// it are a CD sync pattern and sector header, the image holds raw sectors whose user data
// repeat at a pitch of 2064 to 2563 bytes (2352 for BIN/IMG images), found from the next
// sector's sync; otherwise it holds plain 2048-byte sectors. Either way the adapter presents
// one logical stream of block count x 2048 bytes that starts at the volume label, and
// 2048-byte sectors over it; sync patterns, sector headers, error-correction bytes, leading
// junk and trailing footers are never served.
//
// An image shorter than its label announces is refused; the user is offered a plain copy
// filled with zero sectors up to the announced length. The question goes through the
// conversion prompt, which the application installs; without one nothing is converted. The
// prompt is told the size of the copy, and a copy larger than the free space of the chosen
// target's file system is refused before anything is written (a label may announce up to
// 2^31 - 1 blocks, 4 TiB, in an image of a few kilobytes).
#pragma once

#include "media/dumpadapter.h"
#include "media/opera_fs.h"

#include <functional>

// Asked with the proposed target name and the bytes the copy would take; answers the chosen
// name, or an empty text to decline. The application's prompt is a save-file dialog with
// these texts (passed through the translation table) that also states the size.
using dumpConvertPrompt = std::function<AString(const AString &proposedName, int64_t bytes)>;
inline constexpr const char *dumpConvertCaption = "Сконвертировать образ?";
inline constexpr const char *dumpConvertFilter = "Бинарный файл (*.bin)";

// The DSP tools that turn instrument files into listings and native routines. They stand above
// the media layer, so the program that links both installs them (dsp3do/dsp_instrument_file.h
// has the matching functions); without them makeOptimazers reports and does nothing.
struct dumpDspTools {
    // Checks one instrument file and writes its ".dasm" and ".deco" texts into dir; false when
    // it is refused (nothing written, the reason reported with the label in front).
    std::function<bool(const AString &dir, const AString &label, const uint8_t *bytes, int64_t size)>
        translate;
    // Rebuilds the four merged sources in dir from every listing and routine there.
    std::function<bool(const AString &dir)> merge;
};

class dumpAdapter3DOcd : public dumpAdapter {
public:
    enum : int64_t {
        ScanLimit = 1000000, // the label's first word must end at or before this raw offset
        SectorBytes = 2048,
        MinPitch = 2064, // 2048 data bytes after a 12-byte sync and a 4-byte header
        PitchSearch = 500,
    };

    explicit dumpAdapter3DOcd(AFileProto *file);

    // The prompt asked by every later construction that finds a short image; an empty
    // function declines every conversion.
    static void setConvertPrompt(dumpConvertPrompt prompt);

    bool isValid() override;

    // The disc's DSP instruments (every file of "System/Audio/dsp") into dir as listings and
    // routines, then the merged sources there; problems go to the debug output.
    void makeOptimazers(const AString &dir) override;
    // One opened instrument file (a handle of openFile) into dir; label prefixes diagnostics.
    bool makeDSPDasm(AString dir, AString label, int handle);
    static void setDspTools(dumpDspTools tools);

    // The picture of the root file "BannerScreen" (any letter case); empty when there is none
    // or it is not a valid banner.
    AImage banner() override;
    // The MD5 of the root file "signatures" (any letter case): the disc's quick identity.
    // Empty when there is no such file or it cannot be read in full.
    AData fastMd5() override;
    // Every 0x8000-byte block (16 sectors) whose digest in "signatures" is not all zero is
    // hashed again and compared; each mismatch is reported. False when "signatures" is
    // missing, unreadable, shorter than one digest, or a block differs.
    bool CheckPlatformSign() override;

    int64_t size() override;
    bool seek(int64_t position) override;
    int read(void *buffer, int n) override;
    int64_t pos() override;

    int sectorSize() override;
    bool seekSector(int64_t sector) override;
    bool readSector(void *buffer) override;
    int64_t sectorCount() override;
    int64_t currentSector() override;

    AVariantMap listDirectory(const dumpPath &path) override;
    AVariant findEntry(const dumpPath &path) override;
    int openFile(const AVariant &entry) override;
    int readFile(int handle, void *buffer, int n) override;
    bool seekFile(int handle, int64_t position) override;
    int64_t posFile(int handle) override;
    int64_t sizeFile(int handle) override;

    // Internal file-system steps over the logical stream.
    bool rootEntry(AVariantMap &record);
    AVariantMap readDirectory(const AVariantMap &directory);
    bool walkPath(AVariantMap &record, const dumpPath &path, int first, int count);

    // Detection results, for the collection and the tests.
    int32_t labelOffset() const { return headerOffset; }
    int32_t sectorPitch() const { return pitch; }
    // The result of the last conversion offer: empty when none was made or it succeeded,
    // otherwise why the copy was not written.
    const AString &conversionProblem() const { return conversionMessage; }

protected:
    int32_t blockCount = 0;
    int32_t headerOffset = 0;
    int32_t blockSize = 0;
    int32_t pitch = 0;

private:
    AString conversionMessage;

    void detect();
    bool syncAt(int64_t rawOffset);
    int64_t rawPos() { return dumpAdapter::pos(); }
    bool rawSeek(int64_t position) { return dumpAdapter::seek(position); }
    int rawRead(void *buffer, int n);
    void offerConversion(int64_t rawSize, int leadIn);
    bool convertTo(const AString &target, int64_t rawSize, int leadIn);
    operaFileSystem fileSystem();
};
