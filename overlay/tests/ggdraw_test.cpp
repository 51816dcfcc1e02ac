// Drawing of the overlay widgets, read back from the framebuffer; the composed overlay is
// saved as "overlay_composed.png" in the test's working directory for a person to look at.
#include "acore/aclock.h"
#include "overlay/ggcomplex.h"
#include "overlay/ggpagedlist.h"
#include "overlay/ggpathlabel.h"
#include "overlay/ggplaybar.h"
#include "overlay/ggprogressbar.h"
#include "overlay/tests/overlay_test_support.h"

namespace {

using overlaytest::GLCanvas;

// Pixels read back hold red in bits 16 to 23, while widget colours hold it in the low byte: a
// button given 0xFF0000FF reads back as 0xFF0000 once the alpha is masked off.
int red(uint32_t p)
{
    return int((p >> 16) & 0xFF);
}
int green(uint32_t p)
{
    return int((p >> 8) & 0xFF);
}
int blue(uint32_t p)
{
    return int(p & 0xFF);
}

class WidgetDrawing : public GLCanvas {};

// Target of the press callback. The button ids start at 1, so a last of 0 means that no press
// arrived.
class PressCounter : public ADelegateAllow {
public:
    void pressed(ggComplex *, int id) { last = id; }
    int last = 0;
};

TEST_F(WidgetDrawing, PlayBarPartsKnobAndTimes)
{
    ggPlayBar bar(10, 0, 300, 40);
    bar.length = 100;
    bar.position = 50; // knob at 8 + 284 / 2 = 150 from the bar's left
    bar.draw();
    // The knob centre is at x = 10 + 150 = 160, so x 40 lies in the played part and x 280 in the
    // remaining one. Row 3 is above the band from y 8 to 32 where the time texts are looked for.
    const uint32_t played = pixel(40, 3), remaining = pixel(280, 3);
    EXPECT_NEAR(red(played), 36, 3);
    EXPECT_NEAR(green(played), 62, 3);
    EXPECT_NEAR(red(remaining), 45, 3);
    EXPECT_NEAR(green(remaining), 45, 3);
    EXPECT_GT(red(pixel(160, 6)), red(pixel(170, 6)) + 40); // the white knob over the bar
    EXPECT_EQ(pixel(5, 20), 0xFF000000u);
    const QImage image = picture();
    EXPECT_GT(litPixels(image, 26, 8, 130, 32, 150), 30);  // "00:00:50" on the left
    EXPECT_GT(litPixels(image, 190, 8, 294, 32, 150), 30); // "00:01:40" on the right
    EXPECT_EQ(gWidgetFont->color, 0xFFFFFFFFu);
}

TEST_F(WidgetDrawing, PlayBarWithoutLengthDrawsTheKnobAtTheEnd)
{
    // A length of 0 gives no ratio to place the knob by. It goes to the end of the track, 8 + 284
    // = 292, and x 280 is far enough to its left to show the bar alone.
    ggPlayBar bar(0, 0, 300, 40);
    bar.draw();
    EXPECT_GT(red(pixel(292, 6)), red(pixel(280, 6)) + 40);
}

TEST_F(WidgetDrawing, ProgressBarFillAndInnerShade)
{
    // A white background makes the translucency measurable, since every channel is then mixed with
    // a known 255.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ggProgressBar bar(0, 100, 200, 40);
    bar.percent = 50;
    bar.draw();
    // Over white: 0.65 x 255 + 0.35 x colour.
    EXPECT_NEAR(green(pixel(50, 102)), 228, 3);
    EXPECT_NEAR(red(pixel(50, 102)), 202, 3);
    // At 50 percent the fill ends at x 100, so x 50 samples the fill and x 150 the empty part.
    EXPECT_NEAR(green(pixel(150, 102)), 210, 3);
    EXPECT_LT(green(pixel(12, 120)) + 40, green(pixel(4, 120))); // the inner shade darkens the middle
    EXPECT_EQ(pixel(210, 120), 0xFFFFFFFFu);
}

TEST_F(WidgetDrawing, PathLabelDrawsInItsColour)
{
    const uint32_t yellow = 0xFF00FFFF;
    ggPathLabel label(yellow);
    label.setGeometry(0, 200, 300, 20);
    label.path = "/home/user/games/disc.iso";
    label.draw();
    const QImage image = picture();
    int yellowish = 0;
    for (int y = 200; y < 220; ++y)
        for (int x = 0; x < 300; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) < 60) ++yellowish;
        }
    EXPECT_GT(yellowish, 30);
}

TEST_F(WidgetDrawing, CompositeButtonBackgroundsAndImages)
{
    const uint32_t base = 0xFF0000FF, hover = 0xFF00FF00, high = 0xFFFF0000;
    ggComplex button(&base, 2, ggComplexPress());
    button.setGeometry(300, 300, 100, 50);
    button.hoverColour = hover;
    button.highlightColour = high;
    button.draw();
    EXPECT_EQ(pixel(310, 310) & 0xFFFFFF, 0xFF0000u);
    button.hovered = true;
    button.draw();
    EXPECT_EQ(pixel(310, 310) & 0xFFFFFF, 0x00FF00u);
    // hovered is still true here, so this step also checks that the highlight colour wins over the
    // hover colour.
    button.highlight = true;
    button.draw();
    EXPECT_EQ(pixel(310, 310) & 0xFFFFFF, 0x0000FFu);

    // One white 10 x 10 image centred in the button, scaled to the 50-pixel height.
    AImage image;
    image.create(10, 10);
    for (int i = 0; i < 100; ++i) image.cells()[i] = int32_t(0xFFFFFFFF);
    button.images.append(button.acquireTexture(image));
    button.highlight = false;
    button.hovered = false;
    // With a zero colour, and hover and highlight off, no background shows, so a lit pixel must
    // come from the image.
    button.colour = 0;
    glClear(GL_COLOR_BUFFER_BIT);
    button.draw();
    // Scaled to 50 x 50 and centred on x 350, the image covers x 325 to 375, which leaves x 310
    // black.
    EXPECT_EQ(pixel(350, 325) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixel(310, 325), 0xFF000000u);
    button.releaseTexture(button.images[0]);
}

TEST_F(WidgetDrawing, PagedListSlideCompletesOrSpringsBack)
{
    ggPagedList list(400, 480, 40, 10);
    for (int page = 0; page < 3; ++page) list.add(new ggComplex(nullptr, 2, ggComplexPress()), page, 0, 1);
    struct Case {
        int slide;
        int page;
    };
    // One second at 400 pixels per second: 250 passes half the width and completes, 150 and
    // -150 spring back, -250 goes to the previous page.
    const Case cases[] = {{250, 1}, {150, 0}, {-150, 0}, {-250, 2}};
    for (const Case &c : cases) {
        // Each case restarts from page 0, since the one before may have changed the page. From
        // there a slide of -250 wraps round to page 2, the last one.
        list.currentPage = 0;
        list.slide = c.slide;
        list.pointerState = 4;
        // Dating the start one second back lets a single draw() cover 400 pixels without waiting.
        // A slide of 250 needs 150 more to reach the full width and one of 150 needs 150 to return
        // to 0, so both finish.
        list.animationStart = int64_t(currentTimeUs()) - 1000000;
        list.animationRemainder = 0;
        list.draw();
        EXPECT_EQ(list.slide, 0) << c.slide;
        EXPECT_EQ(list.pointerState, 0) << c.slide;
        EXPECT_EQ(list.currentPage, c.page) << c.slide;
    }
    // A short step only moves the slide on.
    list.slide = 250;
    list.pointerState = 4;
    // A tenth of a second adds 40 pixels, hence at least 290. The upper limit is loose because
    // real time passes before draw() runs.
    list.animationStart = int64_t(currentTimeUs()) - 100000;
    list.draw();
    EXPECT_GE(list.slide, 290);
    EXPECT_LT(list.slide, 400);
    EXPECT_EQ(list.pointerState, 4);
}

TEST_F(WidgetDrawing, ComposedOverlay)
{
    ggPagedList list(kWidth, kHeight, 60, 10);
    PressCounter counter;
    const uint32_t buttonColour = 0xC0604020, highlightColour = 0xFF3080E0;
    auto button = [&](const char *caption, int id) {
        ggComplex *b = new ggComplex(&buttonColour, 4, ggComplexPress(&counter, &PressCounter::pressed));
        b->setGeometry(0, 0, 200, 40);
        b->caption = caption;
        b->textFlags = 10;
        b->highlightColour = highlightColour;
        b->callbackId = id;
        b->selectable = true;
        return b;
    };
    ggProgressBar *progress = new ggProgressBar(0, 0, 300, 40);
    progress->percent = 65;
    progress->text = "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB0 65%";
    list.addHeader(progress, 3);
    list.add(button("\xD0\x9D\xD0\xB0\xD1\x87\xD0\xB0\xD1\x82\xD1\x8C \xD0\xB8\xD0\xB3\xD1\x80\xD1\x83", 1),
             0, 0, 0);
    list.add(button("Load state", 2), 0, 0, 0);
    list.add(button("\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8", 3), 0, 1, 0);
    list.add(button("Settings", 4), 1, 0, 0);
    ggPathLabel *path = new ggPathLabel(0xFFC0C0C0);
    path->path = "/home/user/games/Star Control II.iso";
    list.addFooter(path, 3);
    list.navigate(2, 1); // focus: the first page button
    ASSERT_NE(list.focused, nullptr);
    list.draw();

    ggPlayBar bar(20, 140, 600, 40);
    bar.length = 5400;
    bar.position = 3725;
    bar.draw();

    const double box[12] = {20, 300, 0, 620, 300, 0, 620, 400, 0, 20, 400, 0};
    const uint32_t backdrop = 0xA0202020;
    gWidgetFont->color = 0xFFFFFFFF;
    gWidgetFont->drawTextBox(
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! Hello, world! "
        "\xD0\xA1\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 "
        "\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B and recordings of gameplay",
        box, &backdrop, 12, 1.5f);

    const QImage image = picture();
    image.save("overlay_composed.png");
    // The focused button carries the highlight colour.
    const ggWidget *focused = list.focused;
    // Three pixels in from the corner keeps the sample off the caption. The highlight 0xFF3080E0
    // has red 0xE0 = 224 and blue 0x30 = 48, while the plain button has a red of only 0x20.
    const uint32_t centre = pixel(focused->x + 3, focused->y + 3);
    EXPECT_GT(red(centre), 200);
    EXPECT_LT(blue(centre), 80);
    EXPECT_GT(litPixels(image, 20, 300, 620, 400, 200), 200); // the text box
    EXPECT_GT(litPixels(image, 0, 0, kWidth, 60, 200), 50);   // the progress caption
    // Command 5 presses the focused button, and the delegate hands its callbackId of 1 to the
    // counter.
    list.navigate(5, 1);
    EXPECT_EQ(counter.last, 1);
}

} // namespace
