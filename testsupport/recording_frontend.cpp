/*
 * Turns the calls devices make on their host into data a test can query afterwards. Screen calls
 * append to one shared call list and to a list of their own kind, and a format announcement also
 * sizes a picture that later uploads and presents fill. The format has to come first: pixels for a
 * screen not yet known are dropped, though the call is still recorded. The pixel queries and the
 * PNG export read those stored pictures.
 */
#include "testsupport/recording_frontend.h"

#include <zlib.h>

#include <cstdio>

namespace {

// PNG integers go most significant byte first: 640 is written as 00 00 02 80.
void put32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    put32(out, uint32_t(data.size()));
    // The checksum covers type and data but not the length, so the start is taken after the length
    // is written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

} // namespace

// Bad arguments or failed compression return before the path is opened, so a file already there
// stays untouched. The pixels must be tightly packed, with no padding between rows.
bool writePng(const std::string &path, int width, int height, int channels, const uint8_t *pixels)
{
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || !pixels) return false;
    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.push_back(8);                     // bits per channel
    header.push_back(channels == 3 ? 2 : 6); // colour type: RGB or RGBA
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filters, no interlace

    const size_t rowBytes = size_t(width) * size_t(channels);
    std::vector<uint8_t> raw;
    // One extra byte per row holds the filter type: a 2 by 2 RGB picture takes (6 + 1) * 2 = 14
    // bytes.
    raw.reserve((rowBytes + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        const uint8_t *row = pixels + rowBytes * size_t(y);
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // The buffer starts at zlib's worst case; compress then replaces packedSize with the real
    // length, to which the buffer is cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK) return false;
    packed.resize(packedSize);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", {});
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // Closing comes first so that the file is closed even after a short write; it also reports
    // errors from flushing buffered bytes.
    return std::fclose(out) == 0 && written;
}

RecordingFrontend::RecordingFrontend() = default;

RecordingFrontend::~RecordingFrontend() = default;

int RecordingFrontend::bytesPerPixel(int format)
{
    // For example, 0x565 adds up to 16 bits and gives 2 bytes, while 0x180000 holds 24 in its
    // upper field and gives 3.
    int bits = 0;
    if (format > 0xFFFF)
        bits = (format >> 16) & 0xFF;
    else
        for (int shift = 0; shift < 16; shift += 4) bits += (format >> shift) & 15;
    return (bits + 7) / 8;
}

void RecordingFrontend::xSetScreenFormat(int screen, const feScreenFormat *format)
{
    calls.push_back("format");
    if (!format || screen < 0) return;
    formats.push_back(*format);
    // Growing the list can move the screens, which invalidates pointers got from screenAt. Skipped
    // lower numbers get an empty picture.
    if (size_t(screen) >= screens.size()) screens.resize(size_t(screen) + 1);
    Screen &target = screens[size_t(screen)];
    target.format = *format;
    target.bytesPerPixel = bytesPerPixel(format->pixelFormat);
    // Widened before multiplying, so large dimensions do not overflow int. Announcing a format
    // again also blanks the picture.
    const int64_t bytes = int64_t(format->width) * format->height * target.bytesPerPixel;
    target.picture.assign(bytes > 0 ? size_t(bytes) : 0, 0);
}

void RecordingFrontend::xSetBorderColor(int screen, uint8_t red, uint8_t green, uint8_t blue)
{
    calls.push_back("border");
    borders.push_back(Border{screen, red, green, blue});
}

void RecordingFrontend::xUploadLines(int screen, int firstLine, int lineCount, const void *picture)
{
    calls.push_back("upload");
    uploads.push_back(Upload{screen, firstLine, lineCount});
    if (screen < 0 || size_t(screen) >= screens.size() || !picture) return;
    Screen &target = screens[size_t(screen)];
    const size_t rowBytes = size_t(target.format.width) * size_t(target.bytesPerPixel);
    // The source pointer is the top of the whole picture, not the first uploaded line: firstLine
    // 10 with lineCount 2 reads source rows 10 and 11. Rows outside the format are skipped.
    for (int row = firstLine; row < firstLine + lineCount; ++row) {
        if (row < 0 || row >= target.format.height) continue;
        const uint8_t *from = static_cast<const uint8_t *>(picture) + rowBytes * size_t(row);
        std::copy(from, from + rowBytes, target.picture.begin() + ptrdiff_t(rowBytes * size_t(row)));
    }
}

void RecordingFrontend::xPresentFrame(int screen, const void *pixels)
{
    calls.push_back("present");
    presents.push_back(screen);
    // Null pixels present what the uploads have built up; otherwise the buffer must hold a full
    // picture in the announced format.
    if (pixels && screen >= 0 && size_t(screen) < screens.size()) {
        Screen &target = screens[size_t(screen)];
        const uint8_t *from = static_cast<const uint8_t *>(pixels);
        std::copy(from, from + target.picture.size(), target.picture.begin());
    }
}

int RecordingFrontend::xCreateProgramm(const char *name, int)
{
    calls.push_back("program");
    programNames.push_back(name ? name : "");
    return 100 + int(programNames.size()) - 1;
}

int RecordingFrontend::xGetUniformLocation(int, const char *name)
{
    // Asking twice for one name adds two entries and gives two locations.
    uniformNames.push_back(name ? name : "");
    return int(uniformNames.size());
}

void RecordingFrontend::xDrawBatch(const feDrawList *list, int)
{
    calls.push_back("draw");
    if (!list) return;
    feDrawList copy;
    copy.toScreen = list->toScreen;
    copy.target = list->target;
    copy.clipX = list->clipX;
    copy.clipY = list->clipY;
    copy.clipWidth = list->clipWidth;
    copy.clipHeight = list->clipHeight;
    for (const feDrawBatch &batch : list->batches) copy.batches.append(batch);
    drawLists.push_back(copy);
}

void RecordingFrontend::xSetAudioFormat(const feAudioFormat *format)
{
    if (format) audioFormat = *format;
}

void RecordingFrontend::xPushAudio(const void *frame, int bytes)
{
    // Only whole frames of two 16-bit samples are kept; other sizes are dropped.
    if (!keepAudio || bytes != 4 || !frame) return;
    int16_t pair[2];
    std::memcpy(pair, frame, 4);
    audio.push_back(pair[0]);
    audio.push_back(pair[1]);
}

void RecordingFrontend::xFlushAudio()
{
    ++flushes;
}

void RecordingFrontend::xWriteDebugFile(const AString &name, const void *data, int size, int swizzle)
{
    const uint8_t *from = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    // With swizzle, i ^ 3 reverses each group of four, so bytes 0, 1, 2, 3 come from 3, 2, 1, 0.
    // The source must then be readable up to a multiple of four bytes.
    for (int i = 0; i < size; ++i) bytes[size_t(i)] = from[swizzle ? (i ^ 3) : i];
    debugFiles[name.constData()] = bytes;
}

void RecordingFrontend::xLog(const AString &line)
{
    logLines.push_back(line.constData());
}

const RecordingFrontend::Screen *RecordingFrontend::screenAt(int screen) const
{
    return screen >= 0 && size_t(screen) < screens.size() ? &screens[size_t(screen)] : nullptr;
}

const std::vector<uint8_t> &RecordingFrontend::lastPicture() const
{
    // A static empty vector keeps the returned reference valid when there is no picture.
    static const std::vector<uint8_t> none;
    const Screen *target = presents.empty() ? nullptr : screenAt(presents.back());
    return target ? target->picture : none;
}

uint32_t RecordingFrontend::pixel(int screen, int x, int y) const
{
    const Screen *target = screenAt(screen);
    if (!target || x < 0 || y < 0 || x >= target->format.width || y >= target->format.height) return 0;
    const size_t at = (size_t(y) * size_t(target->format.width) + size_t(x)) * size_t(target->bytesPerPixel);
    uint32_t value = 0;
    // The first byte lands in the low bits: 11 22 33 in memory gives 0x332211. A fourth byte, if
    // the format has one, fills bits 24-31.
    for (int i = 0; i < target->bytesPerPixel && i < 4; ++i)
        value |= uint32_t(target->picture[at + size_t(i)]) << (8 * i);
    return value;
}

bool RecordingFrontend::savePng(const std::string &path, int screen) const
{
    const Screen *target = screenAt(screen);
    if (!target) return false;
    // Formats of other than 3 or 4 bytes per pixel are refused by writePng, so this returns false
    // for them.
    return writePng(path, target->format.width, target->format.height, target->bytesPerPixel,
                    target->picture.data());
}

// Program and uniform names stay, because new handles are computed from their counts and would
// otherwise repeat. With presents emptied, lastPicture is empty until the next present.
void RecordingFrontend::clearCalls()
{
    calls.clear();
    formats.clear();
    borders.clear();
    uploads.clear();
    presents.clear();
    drawLists.clear();
}
