// The look: skin colours, the tint rule of the mask icons, the drawn icons and the compiled-in
// drawings.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "shell/look.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/qt_test_app.h"
#include "testsupport/scratch_dir.h"

namespace {

// The one colour of an icon's fully covered pixels; invalid when it has none or more than one.
QColor coverColour(const QIcon &icon)
{
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) != 255) continue;
            const QColor colour = QColor::fromRgb(qRed(pixel), qGreen(pixel), qBlue(pixel));
            if (!found.isValid())
                found = colour;
            else if (found != colour)
                return QColor();
        }
    return found;
}

int alphaAt(const QIcon &icon, int x, int y)
{
    return qAlpha(icon.pixmap(30, 30).toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

class Look : public ScratchDir {
protected:
    void SetUp() override
    {
        // Drawing icons needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        testApp();
        ScratchDir::SetUp();
    }
    void skin(const std::string &ini)
    {
        put("style.ini", ini);
        loadStyle(QString::fromStdString(dir));
    }
};

TEST_F(Look, DefaultColoursWithoutSkinFile)
{
    loadStyle(QString::fromStdString(dir + "/absent"));
    const struct {
        const char *name;
        const QIcon &icon;
        QColor colour;
    } cases[] = {
        {"power", gIconPower, QColor(0, 0, 255)},
        {"help green", gIconHelpGreen, QColor(0, 255, 0)},
        {"help", gIconHelp, QColor(0, 0, 255)},
        {"exit", gIconExit, QColor(255, 0, 0)},
        {"record", gIconRecord, QColor(255, 0, 0)},
        {"save help", gIconSaveHelp, QColor(0, 255, 0)},
        {"problem", gIconProblem, QColor(255, 128, 0)},
        {"problem error", gIconProblemError, QColor(255, 0, 0)},
        {"cd without medium", gIconCdNoIco, QColor(0, 0, 0)},
        {"cartridge", gIconCart, QColor(0, 0, 255)},
        {"search", gIconSearch, QColor(0, 255, 0)},
    };
    for (const auto &row : cases) EXPECT_EQ(coverColour(row.icon), row.colour) << row.name;
    EXPECT_EQ(gColorDublicate, QColor(200, 200, 200));
    EXPECT_EQ(gColorError, QColor(255, 0, 0));
}

TEST_F(Look, SkinRecoloursOrdinaryIconsButNotDrawnOnes)
{
    skin("[colors]\nstd=ff00ff\nerror=zz\ndublicate=123456\n");
    EXPECT_EQ(coverColour(gIconPower), QColor(255, 0, 255));
    EXPECT_EQ(coverColour(gIconZoomIn), QColor(255, 0, 255));
    EXPECT_EQ(coverColour(gIconCd), QColor(255, 0, 255));
    // A value that is no hexadecimal number is black.
    EXPECT_EQ(coverColour(gIconExit), QColor(0, 0, 0));
    EXPECT_EQ(gColorError, QColor(0, 0, 0));
    EXPECT_EQ(gColorDublicate, QColor(0x12, 0x34, 0x56));
    // Keys left out keep their defaults.
    EXPECT_EQ(coverColour(gIconHelpGreen), QColor(0, 255, 0));
    EXPECT_EQ(coverColour(gIconSwatchRed), QColor(255, 0, 0));
    EXPECT_EQ(coverColour(gIconSwatchYellow), QColor(255, 255, 0));
    EXPECT_EQ(coverColour(gIconSwatchBlue), QColor(0, 0, 255));
    EXPECT_EQ(coverColour(gIconMarkerDown), QColor(255, 127, 0));
}

TEST_F(Look, TintTurnsGreyLevelIntoCover)
{
    QImage mask(4, 1, QImage::Format_RGB32);
    mask.setPixel(0, 0, qRgb(0, 0, 0));
    mask.setPixel(1, 0, qRgb(255, 255, 255));
    mask.setPixel(2, 0, qRgb(128, 128, 128));
    mask.setPixel(3, 0, qRgb(10, 20, 31)); // (10 + 20 + 31) / 3 = 20
    const QImage tinted = tintMask(mask, 0x123456).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tinted.pixel(0, 0), qRgba(0x12, 0x34, 0x56, 255));
    EXPECT_EQ(qAlpha(tinted.pixel(1, 0)), 0);
    EXPECT_EQ(tinted.pixel(2, 0), qRgba(0x12, 0x34, 0x56, 127));
    EXPECT_EQ(qAlpha(tinted.pixel(3, 0)), 235);
    EXPECT_TRUE(tintMask(QImage(), 0xff).isNull());
    EXPECT_TRUE(loadTintedIcon(QStringLiteral(":/res/no-such-mask.png"), 0xff).isNull());
}

TEST_F(Look, AlphaTableOfAMask)
{
    QImage mask(2, 1, QImage::Format_RGB32);
    mask.setPixel(0, 0, qRgb(0, 0, 0));
    mask.setPixel(1, 0, qRgb(255, 255, 255));
    ASSERT_TRUE(mask.save(QString::fromStdString(file("mask.png"))));
    EXPECT_EQ(imageAlphaTable(QString::fromStdString(file("mask.png"))), QStringLiteral("\t0xff,0x0,\n"));
    EXPECT_EQ(imageAlphaTable(QString::fromStdString(file("absent.png"))), QString());
}

TEST_F(Look, DrawnIconShapes)
{
    loadStyle(QString::fromStdString(dir));
    // The circle fills its square's middle but not its corners; the square fills them.
    EXPECT_EQ(alphaAt(gIconSwatchGreen, 15, 15), 255);
    EXPECT_EQ(alphaAt(gIconSwatchGreen, 6, 6), 0);
    EXPECT_EQ(alphaAt(gIconSwatchBlue, 6, 6), 255);
    EXPECT_EQ(alphaAt(gIconSwatchBlue, 2, 2), 0);
    // The up marker is wide at the bottom, the down marker at the top.
    EXPECT_EQ(alphaAt(gIconMarkerUp, 7, 23), 255);
    EXPECT_EQ(alphaAt(gIconMarkerUp, 7, 7), 0);
    EXPECT_EQ(alphaAt(gIconMarkerDown, 7, 7), 255);
    EXPECT_EQ(alphaAt(gIconMarkerDown, 7, 23), 0);
    EXPECT_EQ(gIconMarkerUp.availableSizes().value(0), QSize(30, 30));
}

// Each of the 47 mask icons is its ":/res/" + file + ".png" mask under the tint rule: every
// pixel has alpha 255 - m of the mask's grey level m, and the skin colour wherever it is
// opaque. The collection's icons follow the same rule as the shell's.
TEST_F(Look, EveryMaskIconIsItsPngTinted)
{
    loadStyle(QString::fromStdString(dir + "/absent"));
    constexpr uint32_t help = 0x00ff00, std = 0x0000ff, error = 0xff0000, warning = 0xff8000, noico = 0;
    const struct {
        const QIcon &icon;
        const char *file;
        uint32_t rgb;
    } icons[] = {
        {gIconRecord, "record", error},
        {gIconVideoRecord, "videorc", std},
        {gIconPower, "power", std},
        {gIconPowerHelp, "power", help},
        {gIconPause, "pause", std},
        {gIconPlay, "play", std},
        {gIconEject, "eject", std},
        {gIconReset, "reset", std},
        {gIconHelpGreen, "help", help},
        {gIconHelp, "help", std},
        {gIconAudio, "audio", std},
        {gIconCart, "cart", std},
        {gIconCd, "cd", std},
        {gIconCdNoIco, "cd", noico},
        {gIconCartNoIco, "cart", noico},
        {gIconConfig, "config", std},
        {gIconDir, "dir", std},
        {gIconExit, "exit", error},
        {gIconExtraProf, "extraprof", std},
        {gIconFile, "file", std},
        {gIconFullscreen, "fullscreen", std},
        {gIconInput, "input", std},
        {gIconLoad, "load", std},
        {gIconMute, "mute", std},
        {gIconNvram, "nvram", std},
        {gIconNvramNoIco, "nvram", noico},
        {gIconProblem, "problem", warning},
        {gIconProblemError, "problem", error},
        {gIconQuickScreen, "quikscreen", std},
        {gIconProf, "prof", std},
        {gIconRom, "rom", std},
        {gIconRomNoIco, "rom", noico},
        {gIconSave, "save", std},
        {gIconSaveHelp, "save", help},
        {gIconSaves, "saves", std},
        {gIconScreenshot, "screenshot", std},
        {gIconSearch, "search", help},
        {gIconState, "state", std},
        {gIconVideo, "video", std},
        {gIconZoomIn, "zoom_in", std},
        {gIconZoomOut, "zoom_out", std},
        {gIconDebug, "debug", std},
        {gIconStep, "step", std},
        {gIconBucket, "buket", std},
        {gIconRemoveSeparator, "remsep", std},
        {gIconSplitVertical, "riz_ver", std},
        {gIconSplitHorizontal, "riz_hor", std},
    };
    ASSERT_EQ(std::size(icons), 47u);
    for (const auto &row : icons) {
        const QImage mask(QStringLiteral(":/res/%1.png").arg(QLatin1String(row.file)));
        ASSERT_FALSE(mask.isNull()) << row.file;
        ASSERT_FALSE(row.icon.isNull()) << row.file;
        const QImage image = row.icon.pixmap(mask.size()).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), mask.size()) << row.file;
        int mismatches = 0;
        for (int y = 0; y < mask.height(); ++y)
            for (int x = 0; x < mask.width(); ++x) {
                const QRgb source = mask.pixel(x, y), tinted = image.pixel(x, y);
                const int m = (qRed(source) + qGreen(source) + qBlue(source)) / 3;
                mismatches += qAlpha(tinted) != 255 - m;
                if (qAlpha(tinted) == 255) mismatches += (tinted & 0xffffff) != row.rgb;
            }
        EXPECT_EQ(mismatches, 0) << row.file;
    }
}

// Every drawing of the program is there and renders: the masks are black-on-white PNG
// pictures (so each tints into a shape on a transparent ground), the logos and pictures are
// valid SVG.
// The skin's files are read as the start reads them: the style sheet up to its first NUL byte.
// A FIFO, a device or a socket in place of "style.ini" or "style.qss" (also through a link) is
// not opened: the start goes on at once with the default colours and no style sheet.
TEST_F(Look, SkinFilesThatAreNoFilesAreSkipped)
{
    put("style.qss", std::string("QWidget { color: red; }\0ignored", 32));
    EXPECT_EQ(readStyleSheet(QString::fromStdString(file("style.qss"))),
              QStringLiteral("QWidget { color: red; }"));
    EXPECT_TRUE(readStyleSheet(QString::fromStdString(file("absent.qss"))).isEmpty());

    skin("[colors]\nstd=ff00ff\n");
    ASSERT_EQ(coverColour(gIconPower), QColor(255, 0, 255));
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod(file("device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "the tests run as root";
    for (const char *special : {"fifo", "device"}) {
        for (bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(special) + (throughLink ? " through a link" : ""));
            for (const char *name : {"style.ini", "style.qss"}) {
                std::filesystem::remove(file(name));
                if (throughLink)
                    std::filesystem::create_symlink(file(special), file(name));
                else
                    ASSERT_EQ(link(file(special).c_str(), file(name).c_str()), 0);
            }
            FifoWatchdog watchdog({file("fifo")}, std::chrono::seconds(10));
            loadStyle(QString::fromStdString(dir));
            EXPECT_EQ(coverColour(gIconPower), QColor(0, 0, 255));
            EXPECT_TRUE(readStyleSheet(QString::fromStdString(file("style.qss"))).isEmpty());
        }
    }
}

// Every drawing of the program is there and renders: the masks are black on white (so each
// tints into a shape on a transparent ground), the logos and pictures are valid SVG.
TEST_F(Look, EveryDrawingLoads)
{
    loadStyle(QString::fromStdString(dir));
    int masks = 0;
    QDirIterator it(QStringLiteral(":/res"), QDirIterator::Subdirectories);
    QStringList names;
    while (it.hasNext()) names << it.next();
    for (const QString &name :
         {QStringLiteral(":/res/logo.svg"), QStringLiteral(":/res/logos/3DO_Logo.png"),
          QStringLiteral(":/res/logos/colecovision_logo.png"), QStringLiteral(":/res/logos/SMS_logo.png"),
          QStringLiteral(":/res/power.png"), QStringLiteral(":/res/riz_hor.png")})
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    for (const QString &name : names) {
        // The masks sit directly in the folder; the logos in their own.
        if (!name.endsWith(QLatin1String(".png")) || name.count(QLatin1Char('/')) != 2) continue;
        ++masks;
        QImageReader reader(name);
        EXPECT_EQ(reader.format(), QByteArray("png")) << name.toStdString();
        const QImage mask = reader.read();
        ASSERT_FALSE(mask.isNull()) << name.toStdString();
        const QImage tinted = tintMask(mask, 0xff).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(tinted.pixel(0, 0)), 0) << name.toStdString() << ": a mask's corner is white";
        int covered = 0;
        for (int y = 0; y < tinted.height(); ++y)
            for (int x = 0; x < tinted.width(); ++x) covered += qAlpha(tinted.pixel(x, y)) > 128;
        EXPECT_GT(covered, 40) << name.toStdString();
    }
    EXPECT_EQ(masks, 39);
    QSvgRenderer logo(QStringLiteral(":/res/logo.svg"));
    EXPECT_TRUE(logo.isValid());
    EXPECT_FALSE(QIcon(QStringLiteral(":/res/logos/SMS_logo.png")).pixmap(64, 64).isNull());
}

} // namespace
