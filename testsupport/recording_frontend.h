// A Frontend test double that records what devices hand to the host: screen formats, border
// colours, uploaded rows, presented frames and draw-batch lists, in call order. It keeps its
// own copy of every screen's picture, built only from the uploaded rows, so a test sees what
// the host would show; savePng writes that copy for a person to look at.
//
// It installs itself as gFrontend for its lifetime and puts the previous one back after.
//
//   RecordingFrontend host;
//   vdlp3DO vdlp("VDLP", nullptr, vram, 0, false);
//   ... run a field ...
//   EXPECT_EQ(host.presents.size(), 1u);
//   host.savePng("field.png", 0);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/frontend.h"

// Writes 8-bit RGB (channels 3) or RGBA (channels 4) pixels, rows top first, as a PNG file.
bool writePng(const std::string &path, int width, int height, int channels, const uint8_t *pixels);

class RecordingFrontend : public Frontend {
public:
    struct Upload {
        int screen;
        int firstLine;
        int lineCount;
    };
    struct Border {
        int screen;
        uint8_t red, green, blue;
    };
    struct Screen {
        feScreenFormat format{};
        int bytesPerPixel = 0;
        std::vector<uint8_t> picture; // rows as uploaded; zero until a row arrives
    };

    RecordingFrontend();
    ~RecordingFrontend() override;

    void xSetScreenFormat(int screen, const feScreenFormat *format) override;
    void xSetBorderColor(int screen, uint8_t red, uint8_t green, uint8_t blue) override;
    void xUploadLines(int screen, int firstLine, int lineCount, const void *picture) override;
    void xPresentFrame(int screen, const void *pixels) override;
    int xCreateProgramm(const char *name, int textureUnits) override;
    int xGetUniformLocation(int program, const char *name) override;
    void xDrawBatch(const feDrawList *list, int extra) override;

    // Bytes per pixel of a screen-format code: the sum of the four 4-bit component sizes, or
    // bits 16-23 for codes above 0xFFFF, rounded up to whole bytes.
    static int bytesPerPixel(int format);

    // The recorded picture of a screen (null before its format was announced).
    const Screen *screenAt(int screen) const;
    // 24-bit colour (red in bits 0-7) of a pixel of the recorded picture; 0 outside it.
    uint32_t pixel(int screen, int x, int y) const;
    bool savePng(const std::string &path, int screen) const;
    // Forgets the recorded calls (not the pictures).
    void clearCalls();

    // The calls in order: "format", "border", "upload", "present", "program", "draw".
    std::vector<std::string> calls;
    std::vector<feScreenFormat> formats;
    std::vector<Border> borders;
    std::vector<Upload> uploads;
    std::vector<int> presents;             // screen of each present
    std::vector<feDrawList> drawLists;     // copies of the lists drawn
    std::vector<std::string> programNames; // in creation order; handle = 100 + index
    std::vector<std::string> uniformNames; // location = 1 + index

private:
    std::vector<Screen> screens;
    Frontend *previous = nullptr;
};
