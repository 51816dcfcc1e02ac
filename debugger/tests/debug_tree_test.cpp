/*
 * Checks how DebugTree turns a device tree and the textual layouts of its state items into rows
 * with names, offsets and formatted values. Most tests fill a LayoutDevice or a real processor
 * with known bits, call setDevice and compare texts found by row path; after a change of the
 * bytes, refreshAll has to run before the new text is compared. Others cover the number formats
 * alone, double-click signals, and expansion state and column width kept in an AXObject. The last
 * test builds whole machines on synthetic media and requires layouts without error lines and a
 * value in every register row.
 */
#include "debugger/debug_tree.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "3do/cpu_arm.h"
#include "3do/platform/platform_3do.h"
#include "8bit/cpu_z80.h"
#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "acore/alog.h"
#include "acore/axobject.h"
#include "debugger/tests/widget_app.h"
#include "dsp3do/dsp_3do.h"
#include "machine/ddl.h"
#include "machine/platform.h"
#include "testsupport/recording_frontend.h"

namespace {

// A device whose items carry the layouts under test.
class LayoutDevice : public Device {
public:
    LayoutDevice(const AString &name, Device *parent) : Device(name, parent) {}
    // Registers a zero-filled block under the given layout and returns the item, so that a test
    // can set its count or remove its type before the tree is built.
    devItem &add(const char *name, int32_t size, const AString &type)
    {
        // The item keeps a raw pointer into this block. When the outer vector grows it moves the
        // inner ones, and a move keeps their heap storage, so pointers registered earlier stay
        // valid.
        buffers.emplace_back(size_t(size), 0);
        return registerMemory(AString(name), buffers.back().data(), size, type);
    }
    uint8_t *bytes(const char *name) { return (*registry())[AString(name)].data; }
    std::vector<std::vector<uint8_t>> buffers = std::vector<std::vector<uint8_t>>();
};

// Returns the first match. The name is compared as Latin-1 while findRow hands over UTF-8, so
// names used in paths have to be plain ASCII.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const char *name)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == QLatin1String(name)) return parent->child(i);
    return nullptr;
}

// The row at a "/"-separated list of row names from the top.
QTreeWidgetItem *findRow(DebugTree &tree, const char *path)
{
    // Starting at the invisible root makes the first name select a top-level row. A missing name
    // turns row into null, and the remaining names then leave it null; no failure is recorded, so
    // a test can also ask for absence.
    QTreeWidgetItem *row = tree.invisibleRootItem();
    for (const QString &name : QString::fromUtf8(path).split(QLatin1Char('/')))
        row = row ? childNamed(row, name.toUtf8().constData()) : nullptr;
    return row;
}

// Adds a failure that does not stop the test and still returns null. value and offset guard
// against that, but callers that use the row directly do not.
QTreeWidgetItem *rowAt(DebugTree &tree, const char *path)
{
    QTreeWidgetItem *row = findRow(tree, path);
    if (!row) ADD_FAILURE() << "no row " << path;
    return row;
}

std::string value(DebugTree &tree, const char *path)
{
    QTreeWidgetItem *row = rowAt(tree, path);
    return row ? str(row->text(1)) : "<none>";
}

// The offset is in bytes from the start of the item. A missing row gives the highest 64-bit
// number, which no test expects.
uint64_t offset(DebugTree &tree, const char *path)
{
    QTreeWidgetItem *row = rowAt(tree, path);
    return row ? row->data(1, DebugTree::OffsetRole).toULongLong() : ~uint64_t(0);
}

class DebugTreeTest : public ::testing::Test {
protected:
    void SetUp() override { widgetApp(); }
};

TEST_F(DebugTreeTest, ProcessorItemsShowTheirRegisters)
{
    Platform machine(AString("3DO"));
    cpuARM *arm = new cpuARM(AString("ARM"), &machine);
    dsp3DO *dsp = new dsp3DO(AString("DSP"), &machine);
    // Sets Z (30), C (29), I (7) and F (6), with 19 in the low mode bits. In the text a clear flag
    // shows as _ and a run of unnamed bits as ~, so the same layout always gives nine parts.
    arm->cpsr = (1u << 30) | (1u << 29) | (1u << 7) | (1u << 6) | 19;
    arm->gpr[0] = 0xFFFFFFFE;
    arm->gpr[1] = 5;
    arm->gpr[15] = 0x8000;
    // Bits 4 and 2 of a five-flag field read from the top: X, a clear flag, V, then two more clear
    // ones.
    dsp->AluFlags = (1u << 4) | (1u << 2);

    AXObject config;
    DebugTree tree(&config);
    tree.setDevice(&machine);

    // Child devices come before the root's own items; rows carry their keys.
    ASSERT_GE(tree.topLevelItemCount(), 3);
    EXPECT_EQ(str(tree.topLevelItem(0)->text(0)), "ARM");
    EXPECT_EQ(str(tree.topLevelItem(1)->text(0)), "DSP");
    EXPECT_EQ(str(tree.topLevelItem(2)->text(0)), "TickCounter");
    EXPECT_EQ(str(tree.topLevelItem(0)->data(0, DebugTree::KeyRole).toString()), "ARM");
    EXPECT_EQ(str(tree.topLevelItem(2)->data(0, DebugTree::KeyRole).toString()), "@TickCounter");
    EXPECT_EQ(str(rowAt(tree, "ARM/GPR")->data(0, DebugTree::KeyRole).toString()), "ARM@GPR");

    // A layout of one width with field views: the item row is the value row.
    EXPECT_EQ(value(tree, "ARM/CPSR"), "_|Z|C|_|~|I|F|~|M=SVC");
    EXPECT_EQ(str(rowAt(tree, "ARM/CPSR")->toolTip(1)), "_\nZ\nC\n_\n~\nI\nF\n~\nM=SVC");
    EXPECT_EQ(rowAt(tree, "ARM/CPSR")->childCount(), 0);
    // 26 matches no named mode, so the field falls back to its binary digits, 11010b, while the
    // flags all read as clear.
    arm->cpsr = 26;
    tree.refreshAll();
    EXPECT_EQ(value(tree, "ARM/CPSR"), "_|_|_|_|~|_|_|~|M=11010b");

    const char *spsr[] = {"SPSR_user", "SPSR_fiq", "SPSR_irq", "SPSR_svc", "SPSR_abt", "SPSR_und"};
    ASSERT_EQ(rowAt(tree, "ARM/SPSR")->childCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(str(rowAt(tree, "ARM/SPSR")->child(i)->text(0)), spsr[i]);
        EXPECT_EQ(rowAt(tree, "ARM/SPSR")->child(i)->data(1, DebugTree::OffsetRole).toULongLong(), 4u * i);
        EXPECT_EQ(str(rowAt(tree, "ARM/SPSR")->child(i)->text(1)), "_|_|_|_|~|_|_|~|M=00000b");
    }

    QTreeWidgetItem *gpr = rowAt(tree, "ARM/GPR");
    ASSERT_EQ(gpr->childCount(), 16);
    EXPECT_EQ(str(gpr->child(11)->text(0)), "R11");
    // Registers are four bytes wide, so R11 lies at 11 * 4 = 44; IP, SP and PC are numbers 12, 13
    // and 15 of the same bank.
    EXPECT_EQ(offset(tree, "ARM/GPR/R11"), 44u);
    EXPECT_EQ(offset(tree, "ARM/GPR/IP"), 48u);
    EXPECT_EQ(offset(tree, "ARM/GPR/SP"), 52u);
    EXPECT_EQ(offset(tree, "ARM/GPR/PC"), 60u);
    // Without a format the text is hexadecimal, signed, then unsigned. The two decimals are merged
    // when they agree, as for R1, and PC shows hexadecimal alone because its width entry is 32@h.
    EXPECT_EQ(value(tree, "ARM/GPR/R0"), "#fffffffe | -2 | 4294967294");
    EXPECT_EQ(value(tree, "ARM/GPR/R1"), "#00000005 | 5");
    EXPECT_EQ(value(tree, "ARM/GPR/PC"), "#00008000");
    EXPECT_EQ(str(rowAt(tree, "ARM/GPR/PC")->data(1, DebugTree::WidthRole).toString()), "32@h");

    EXPECT_EQ(value(tree, "DSP/AluFlags"), "X|_|V|_|_");

    Platform sms(AString("SMS"));
    cpuZ80 *z80 = new cpuZ80(AString("Z80"), &sms, 0);
    z80->BC = 0x1234;
    tree.setDevice(&sms);
    // The whole register comes first and its views follow after the dots: the high byte of 0x1234
    // is B, the low byte C.
    EXPECT_EQ(value(tree, "Z80/GPR/BC"), "#1234 .. B=#12|C=#34");
    EXPECT_EQ(str(rowAt(tree, "Z80/GPR/BC")->toolTip(1)), "#1234\n\nB=#12\nC=#34");
    EXPECT_EQ(offset(tree, "Z80/GPR/AF"), 6u);
    EXPECT_EQ(findRow(tree, "ARM"), nullptr) << "the old machine's rows are gone";
}

TEST_F(DebugTreeTest, LayoutTextsAsDevicesWriteThem)
{
    Platform machine(AString("M"));
    LayoutDevice *dev = new LayoutDevice(AString("DEV"), &machine);
    dev->add("STATE", 4, AString("32:32@h=0 Idle|16 Busy|48 Pause"));
    // Fields run from the highest bit down: 4 unnamed, SKIPX 4, 8 unnamed, VCNT 10, 1 unnamed,
    // UNCODED, REP8 and BPP 3, which makes 32. Hence the shifts 24, 6 and 4 used to fill the word
    // below.
    dev->add("CEL", 4, AString("32:4@F,SKIPX 4,8@F,VCNT 10,1@F,UNCODED 1@F,REP8 1@F,BPP 3"));
    dev->add("VDP", 9,
             AString("R0 8@h:/6,M3 1@f,EV 1@f;R1 8@h:/K 1@b=0 4|1 16,BLK 1@f,IE 1@f,M1 1@f,M2 1@f,1,SP "
                     "1@b=0 8|1 16,2X 1@f;R2 R3 R4 R5 R6 8@h;R7 8@h:/C1 4@h,C0 4@h;STATUS 8@h:/F 1@f,5S "
                     "1@f,C 1@f,N 5@u"));
    dev->add("MODE", 4,
             AString("32:2@F,Back 1@F,FAMY 1@F,1=0 NTSC|1 PAL,S640 1@F,NoCLUT 1@F,1=0 CVBS|1 SlSt"));
    devItem &toc = dev->add("TOC", 500, AString("C T 8@h;M S F 8@u"));
    // Each element takes five one-byte registers, C T M S F, so 100 elements fill the 500 bytes
    // exactly. The count is given as text here and must be read as a number.
    toc.attributes[AString("count")] = AVariant(AString("100"));
    dev->add("SHORT", 2, AString("32@h"));
    // Removing the type makes this an item without any layout, which is not the same as a layout
    // that cannot be read.
    dev->add("PLAIN", 16, AString()).attributes.remove(AString("type"));

    uint32_t word = 16;
    std::memcpy(dev->bytes("STATE"), &word, 4);
    word = (3u << 24) | (17u << 6) | (1u << 4) | 6u;
    std::memcpy(dev->bytes("CEL"), &word, 4);
    word = 1u << 27; // PAL, CVBS
    std::memcpy(dev->bytes("MODE"), &word, 4);
    // One byte for each of R0 to R7, then STATUS. 0xE2 is 11100010b: K, BLK and IE are set, M1 and
    // M2 clear, one bit is unnamed, SP is set and 2X clear. K and SP show the names listed for 1,
    // both 16.
    const uint8_t vdp[9] = {0x02, 0xE2, 0, 0, 0, 0, 0, 0xF1, 0x9F};
    std::memcpy(dev->bytes("VDP"), vdp, 9);
    dev->bytes("TOC")[5 * 41 + 4] = 77; // F of element 42

    AXObject config;
    DebugTree tree(&config);
    tree.setDevice(&machine);
    EXPECT_EQ(value(tree, "DEV/STATE"), "Busy");
    word = 5;
    std::memcpy(dev->bytes("STATE"), &word, 4);
    tree.refreshAll();
    // 5 is not among the listed values 0, 16 and 48, so the raw number is shown instead of a name.
    EXPECT_EQ(value(tree, "DEV/STATE"), "32@h=#00000005"); // the one word is name and declaration
    // REP8 is clear and leaves no trace, nor do the unnamed bits: fields marked @F drop out when
    // they are zero, whereas those marked @f in VDP leave a _ in their place.
    EXPECT_EQ(value(tree, "DEV/CEL"), "SKIPX=3|VCNT=17|UNCODED|BPP=6");
    EXPECT_EQ(value(tree, "DEV/MODE"), "PAL|CVBS");
    EXPECT_EQ(value(tree, "DEV/VDP/R0"), "#02 .. ~|M3|_");
    EXPECT_EQ(value(tree, "DEV/VDP/R1"), "#e2 .. K=16|BLK|IE|_|_|~|SP=16|_");
    EXPECT_EQ(value(tree, "DEV/VDP/R6"), "#00");
    EXPECT_EQ(value(tree, "DEV/VDP/R7"), "#f1 .. C1=#f|C0=#1");
    EXPECT_EQ(value(tree, "DEV/VDP/STATUS"), "#9f .. F|_|_|N=31");

    QTreeWidgetItem *tocRow = rowAt(tree, "DEV/TOC");
    ASSERT_EQ(tocRow->childCount(), 100);
    // Element names count from 1 while child rows count from 0, so child 41 is TOC[42] and starts
    // at byte 5 * 41 = 205.
    EXPECT_EQ(str(tocRow->child(0)->text(0)), "TOC[1]");
    EXPECT_EQ(str(tocRow->child(99)->text(0)), "TOC[100]");
    EXPECT_EQ(str(tocRow->child(41)->data(0, DebugTree::KeyRole).toString()), "DEV@TOC");
    ASSERT_EQ(tocRow->child(41)->childCount(), 5);
    EXPECT_EQ(tocRow->child(41)->child(0)->data(1, DebugTree::OffsetRole).toULongLong(), 5u * 41);
    EXPECT_EQ(str(tocRow->child(41)->child(4)->text(0)), "F");
    EXPECT_EQ(str(tocRow->child(41)->child(4)->text(1)), "77");

    // Too short for its register: the row is left without a text; a plain memory block has
    // no value at all.
    EXPECT_EQ(value(tree, "DEV/SHORT"), "");
    EXPECT_EQ(value(tree, "DEV/PLAIN"), "");
    EXPECT_EQ(rowAt(tree, "DEV/PLAIN")->childCount(), 0);
}

TEST_F(DebugTreeTest, RegisterFormats)
{
    double real = 1.5;
    uint8_t realBytes[8];
    std::memcpy(realBytes, &real, 8);
    float single = -0.25f;
    uint8_t singleBytes[4];
    std::memcpy(singleBytes, &single, 4);
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t fe[2] = {0xFE, 0xFF};
    const uint8_t ab[2] = {0xAB, 0x00};
    const uint8_t five[1] = {5};
    // width is in bits and size is the number of bytes that may be read. Several rows pass more
    // bytes than the width needs, so reading too far would change the text.
    struct Case {
        const char *format;
        int width;
        const uint8_t *bytes;
        int64_t size;
        const char *expected;
    } cases[] = {
        {"s", 16, fe, 2, "-2"},
        {"u", 32, ff, 8, "4294967295"},
        {"h", 16, ab, 2, "#00ab"},
        {"r", 64, realBytes, 8, "1.5"},
        {"r", 32, singleBytes, 4, "-0.25"},
        {"b", 8, five, 1, "00000101b"},
        {"f", 8, five, 1, "true"},
        {"h", 12, ff, 2, "#fff"},
        {"s", 64, ff, 8, "-1"},
        {"hex", 16, ab, 2, "#00ab | 171"},      // only a single letter is a format
        {"32", 8, five, 1, "#05 | 5"},          // no "@": the default form
        {"r", 16, fe, 2, "#fffe | -2 | 65534"}, // reals are 32 or 64 bits wide
        {"h", 32, ff, 3, ""},                   // beyond the bytes: no text
        {"h", 0, ff, 8, "#0"},                  // width 0 ("8h" reads so) holds nothing
        {"8h", 0, five, 1, "#0 | 0"},           // and without "@" shows the default form
        {"h", 65, ff, 9, "#ffffffffffffffff"},  // wider than 64 bits: the low 64
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(DebugTree::formatValue(AString(c.format), c.width, 0, c.bytes, c.size)), c.expected)
            << c.format << " " << c.width;

    // The arguments are the bytes, their number, a byte offset and a width in bits. The lowest
    // byte comes first, so the low four bits of AB 00 are B.
    EXPECT_EQ(DebugTree::readBits(ff, 8, 0, 64), ~uint64_t(0));
    EXPECT_EQ(DebugTree::readBits(ab, 2, 0, 4), 0xBu);
    EXPECT_EQ(DebugTree::readBits(ab, 2, 1, 16), 0u); // past the end
    // Adding one byte to this offset would wrap round to 0. The bounds check has to hold without
    // that sum, or the read would pass as valid.
    EXPECT_EQ(DebugTree::readBits(ab, 2, ~uint64_t(0), 8), 0u);
}

TEST_F(DebugTreeTest, BadLayoutsAndCounts)
{
    Platform machine(AString("M"));
    LayoutDevice *dev = new LayoutDevice(AString("DEV"), &machine);
    // Widths that are no number are 0 and still take a byte; wide registers take their
    // whole slot.
    dev->add("WIDTHS", 32, AString("A 0;B 65;C 8h;D 8@h;E 64@h"));
    // Empty groups and names without a width yield no rows and take no bytes, so P is the only
    // child and starts at 0.
    dev->add("GROUPS", 4, AString(":;   ;X Y;P 8@h"));
    devItem &negative = dev->add("NEG", 4, AString("A 8@h"));
    negative.attributes[AString("count")] = AVariant(-1);
    devItem &text = dev->add("TEXT", 4, AString("A 8@h"));
    text.attributes[AString("count")] = AVariant(AString("abc"));
    devItem &huge = dev->add("HUGE", 4, AString("A 8@h"));
    huge.attributes[AString("count")] = AVariant(1000000000);
    devItem &hugeText = dev->add("HUGETEXT", 4, AString("A 8@h"));
    hugeText.attributes[AString("count")] = AVariant(AString("1e9"));
    devItem &zero = dev->add("ZERO", 4, AString("A 8@h"));
    zero.attributes[AString("count")] = AVariant(0);
    // A non-zero byte under A shows that width 0 reads no bits at all: the text must stay #0 and
    // not become 5a.
    dev->bytes("WIDTHS")[0] = 0x5A;

    AXObject config;
    DebugTree tree(&config);
    tree.setDevice(&machine);
    QTreeWidgetItem *widths = rowAt(tree, "DEV/WIDTHS");
    ASSERT_EQ(widths->childCount(), 5);
    EXPECT_EQ(offset(tree, "DEV/WIDTHS/A"), 0u);
    EXPECT_EQ(offset(tree, "DEV/WIDTHS/B"), 1u);
    EXPECT_EQ(offset(tree, "DEV/WIDTHS/C"), 10u);
    EXPECT_EQ(offset(tree, "DEV/WIDTHS/D"), 11u);
    EXPECT_EQ(offset(tree, "DEV/WIDTHS/E"), 12u);
    EXPECT_EQ(value(tree, "DEV/WIDTHS/A"), "#0 | 0");
    EXPECT_EQ(value(tree, "DEV/WIDTHS/C"), "#0 | 0");
    EXPECT_EQ(value(tree, "DEV/WIDTHS/D"), "#00");
    EXPECT_EQ(value(tree, "DEV/WIDTHS/E"), "#0000000000000000");
    ASSERT_EQ(rowAt(tree, "DEV/GROUPS")->childCount(), 1);
    EXPECT_EQ(offset(tree, "DEV/GROUPS/P"), 0u);

    // A negative count builds no element at all, unlike the zero and unreadable counts that
    // follow.
    EXPECT_EQ(rowAt(tree, "DEV/NEG")->childCount(), 0);
    EXPECT_EQ(rowAt(tree, "DEV/TEXT")->childCount(), 1); // unreadable counts read as 1
    EXPECT_EQ(rowAt(tree, "DEV/HUGETEXT")->childCount(), 1);
    EXPECT_EQ(rowAt(tree, "DEV/ZERO")->childCount(), 1);
    // A billion elements are not built; the ones past the item show no value.
    QTreeWidgetItem *hugeRow = rowAt(tree, "DEV/HUGE");
    EXPECT_GT(hugeRow->childCount(), 4);
    EXPECT_LE(hugeRow->childCount(), 65536);
    // The item has four bytes and each element takes one: element 3 reads the last byte and
    // element 4 lies just past the end.
    EXPECT_EQ(str(hugeRow->child(3)->child(0)->text(1)), "#00");
    EXPECT_EQ(str(hugeRow->child(4)->child(0)->text(1)), "");
}

// Clicks on the visible row.
void doubleClick(DebugTree &tree, QTreeWidgetItem *row)
{
    // The clicks go to viewport coordinates, so the row has to be scrolled into view first. Its
    // parents must be expanded, which the calling test does for the whole tree beforehand.
    tree.scrollToItem(row);
    const QPoint at = tree.visualItemRect(row).center();
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST_F(DebugTreeTest, DoubleClickAsksForViewsOfDevicesAndPlainItems)
{
    Platform machine(AString("M"));
    LayoutDevice *bus = new LayoutDevice(AString("BUS"), &machine);
    LayoutDevice *dev = new LayoutDevice(AString("DEV"), bus);
    dev->add("REGS", 4, AString("A B 8@h"));
    dev->add("WORD", 4, AString("32@h"));
    dev->add("RAM", 16, AString()).attributes.remove(AString("type"));

    AXObject config;
    DebugTree tree(&config);
    tree.resize(400, 600);
    tree.show();
    tree.setDevice(&machine);
    tree.expandAll();
    QSignalSpy spy(&tree, &DebugTree::applayView);
    // The signal carries device names joined by a slash, and for an item an @ before its name.
    // Rows with a layout, and the registers below them, ask for no view.
    struct Case {
        const char *row;
        const char *emitted; // null: no signal
    } cases[] = {
        {"BUS/DEV", "BUS/DEV"},         {"BUS", "BUS"},
        {"BUS/DEV/RAM", "BUS/DEV@RAM"}, {"BUS/DEV/REGS", nullptr},
        {"BUS/DEV/WORD", nullptr},   // item rows with a layout
        {"BUS/DEV/REGS/B", nullptr}, // a register
    };
    for (const Case &c : cases) {
        // The spy is emptied for each row, so the count below belongs to this double-click alone.
        spy.clear();
        QTreeWidgetItem *row = rowAt(tree, c.row);
        // Qt would normally toggle a row with children on a double-click. The state from before is
        // kept to show that the tree leaves it alone.
        const bool expanded = row->isExpanded();
        doubleClick(tree, row);
        EXPECT_EQ(row->isExpanded(), expanded) << c.row;
        if (c.emitted) {
            ASSERT_EQ(spy.count(), 1) << c.row;
            EXPECT_EQ(str(spy[0][0].toString()), c.emitted);
        } else {
            EXPECT_EQ(spy.count(), 0) << c.row;
        }
    }
    // A right-click shows no menu and changes nothing.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5));
    QApplication::sendEvent(tree.viewport(), &menu);
    EXPECT_TRUE(QApplication::activePopupWidget() == nullptr);
}

TEST_F(DebugTreeTest, ExpandedRowsAndColumnWidthLiveInTheConfiguration)
{
    Platform machine(AString("SMS"));
    // Keys with "/", "@", "#", "," and "=" must find their stored entries again.
    LayoutDevice *bus = new LayoutDevice(AString("BUS#1,a=b"), &machine);
    LayoutDevice *dev = new LayoutDevice(AString("CPU"), bus);
    dev->add("GPR", 4, AString("A B 8@h"));
    devItem &toc = dev->add("T,#", 6, AString("C T 8@h"));
    toc.attributes[AString("count")] = AVariant(3);
    dev->add("FLAT", 2, AString("F 16@h"));

    AXObject config;
    DebugTree tree(&config);
    tree.setDevice(&machine);
    rowAt(tree, "BUS#1,a=b")->setExpanded(true);
    rowAt(tree, "BUS#1,a=b/CPU")->setExpanded(true);
    rowAt(tree, "BUS#1,a=b/CPU/T,#")->setExpanded(true);
    rowAt(tree, "BUS#1,a=b/CPU/T,#/T,#[2]")->setExpanded(true);
    // A refresh renews the texts only; the expansion set above has to survive it, or it would be
    // lost before it is saved.
    tree.refreshAll();
    EXPECT_TRUE(rowAt(tree, "BUS#1,a=b/CPU")->isExpanded());

    tree.saveExpanded();
    AXObject *stored = config.find(AString("nodes/Platform-SMS"));
    ASSERT_NE(stored, nullptr);
    // Rows are stored parents first, in tree order, which is why entry 1 is the CPU and entry 2
    // its first item.
    ASSERT_EQ(stored->children.count(), 8); // every row with children: 2 devices, 3 items, 3 elements
    EXPECT_EQ(str(stored->children[1]->attribute(AString("path")).toString()), "BUS#1,a=b/CPU");
    EXPECT_EQ(str(stored->children[2]->attribute(AString("exp")).toString()), "false"); // GPR

    tree.setDevice(&machine); // rebuilt collapsed
    EXPECT_FALSE(rowAt(tree, "BUS#1,a=b/CPU")->isExpanded());
    tree.restoreExpanded();
    EXPECT_TRUE(rowAt(tree, "BUS#1,a=b")->isExpanded());
    EXPECT_TRUE(rowAt(tree, "BUS#1,a=b/CPU")->isExpanded());
    EXPECT_TRUE(rowAt(tree, "BUS#1,a=b/CPU/T,#")->isExpanded());
    EXPECT_FALSE(rowAt(tree, "BUS#1,a=b/CPU/GPR")->isExpanded());
    // The element rows share the item's key: they take the item's stored state.
    EXPECT_TRUE(rowAt(tree, "BUS#1,a=b/CPU/T,#/T,#[1]")->isExpanded());
    EXPECT_EQ(stored->children.count(), 8) << "restoring found every entry again";

    // A machine never saved: entries with an empty "exp" appear, rows stay collapsed.
    Platform other(AString("CV"));
    LayoutDevice *cpu = new LayoutDevice(AString("CPU"), &other);
    cpu->add("GPR", 2, AString("A B 8@h"));
    tree.setDevice(&other);
    // Restoring also writes: a row that is not found gets an entry. Here that makes two, for CPU
    // and GPR, while the register rows have no children and get none.
    tree.restoreExpanded();
    EXPECT_FALSE(rowAt(tree, "CPU")->isExpanded());
    AXObject *fresh = config.find(AString("nodes/Platform-CV"));
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->children.count(), 2);
    EXPECT_EQ(str(fresh->children[0]->attribute(AString("exp")).toString()), "");

    // Without a machine nothing is written.
    tree.setDevice(nullptr);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    // The printed configuration is compared as a whole, so a stray node added by saving or
    // restoring without a device would show up.
    const AString before = config.printXml();
    tree.saveExpanded();
    tree.restoreExpanded();
    EXPECT_EQ(str(config.printXml()), str(before));

    tree.setColumnWidth(0, 217);
    tree.saveColumnWidth();
    EXPECT_EQ(config.attribute(AString("colw")).toInt(), 217);
    // A second tree on the same configuration takes the width in its constructor, with no separate
    // call to restore it.
    DebugTree again(&config);
    EXPECT_EQ(again.columnWidth(0), 217);
    EXPECT_EQ(str(again.headerItem()->text(0)), "Имя");
    EXPECT_EQ(str(again.headerItem()->text(1)), "Значение");
}

TEST(TimeStamp, CountsUpwards)
{
    const uint64_t first = readTimeStamp();
    // volatile keeps the compiler from dropping the loop, so some work really lies between the two
    // readings.
    volatile uint64_t sink = 0;
    for (int i = 0; i < 100000; ++i) sink = sink + uint64_t(i);
    const uint64_t second = readTimeStamp();
    EXPECT_GT(second, first);
}

} // namespace

namespace {

// Serves one synthetic image for every media slot, so each machine builds its whole device
// tree; the contents do not matter to the layouts.
class AnyMediaHost : public RecordingFrontend {
public:
    explicit AnyMediaHost(std::vector<uint8_t> image) : image(std::move(image)) {}
    AString xMediaDigest(int) override { return AString("0"); }
    int xMediaRead(int, void *buffer, int size) override
    {
        // Copies no more than the image holds and reports the number of bytes copied, so a request
        // larger than the image ends early instead of reading past it.
        const int n = std::min(size, int(image.size()));
        std::memcpy(buffer, image.data(), size_t(n));
        return n;
    }
    std::vector<uint8_t> image;
};

// A 32 KB image with the signature 16 bytes before its end and the region byte in the last place.
// The Master System and Game Gear rows of the table differ in that byte alone.
std::vector<uint8_t> segaImage(uint8_t regionByte)
{
    std::vector<uint8_t> image(0x8000, 0);
    std::memcpy(image.data() + 0x7FF0, "TMR SEGA", 8);
    image[0x7FFF] = regionByte;
    return image;
}

// The log sink is a plain function without a context argument, so the lines it receives have to go
// to a global.
std::vector<AString> gLogLines;
void keepLine(const AString &line)
{
    gLogLines.push_back(line);
}

// Every state item of the device and its children read through the layout reader; error lines
// are collected with the item's path.
void readLayouts(Device *device, std::vector<std::string> &errors)
{
    // The registry may be null, which the loop condition checks on each turn. The children are
    // walked until child(i) gives null, so a device without items of its own still has its
    // children read.
    Device::Registry *registry = device->registry();
    for (int i = 0; registry && i < registry->count(); ++i) {
        ATArray<AString> lines;
        ddlReadItem(registry->keyAt(i), registry->valueAt(i), ddlItemPath(device, registry->keyAt(i)),
                    &lines);
        for (const AString &line : lines) errors.push_back(str(line));
    }
    for (int i = 0; device->child(i); ++i) readLayouts(device->child(i), errors);
}

// Rows with a valid WidthRole are the ones that declare a register. They are counted as well as
// checked, so that the caller can notice a tree in which there was nothing to check.
void expectValues(QTreeWidgetItem *row, const std::string &path, int &valueRows)
{
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem *child = row->child(i);
        const std::string childPath = path + "/" + str(child->text(0));
        if (child->data(1, DebugTree::WidthRole).isValid()) {
            ++valueRows;
            EXPECT_FALSE(child->text(1).isEmpty()) << childPath << " shows no value";
        }
        expectValues(child, childPath, valueRows);
    }
}

} // namespace

// The layouts every landed machine writes read without a single error line, and every
// register they declare shows a value in the tree.
TEST_F(DebugTreeTest, EveryMachineLayoutReadsCleanly)
{
    // make is a function and not a finished machine, so that each machine is built only after its
    // host exists.
    struct Machine {
        const char *name;
        std::vector<uint8_t> image;
        std::function<std::unique_ptr<Platform>()> make;
    };
    const Machine machines[] = {
        {"3DO", std::vector<uint8_t>(0x100000, 0), [] { return std::make_unique<platform3DO>(); }},
        {"ColecoVision", std::vector<uint8_t>(0x8000, 0), [] { return std::make_unique<platformCV>(); }},
        {"SG-1000", std::vector<uint8_t>(0x8000, 0), [] { return std::make_unique<platformSMS>(); }},
        {"Master System", segaImage(0x4C), [] { return std::make_unique<platformSMS>(); }},
        {"Game Gear", segaImage(0x6C), [] { return std::make_unique<platformSMS>(); }},
    };
    for (const Machine &m : machines) {
        // Declared before the machine and therefore destroyed after it, so the host outlives the
        // machine it serves.
        AnyMediaHost host(m.image);
        std::unique_ptr<Platform> machine = m.make();
        std::vector<std::string> errors;
        readLayouts(machine.get(), errors);
        EXPECT_TRUE(errors.empty()) << m.name << ": " << (errors.empty() ? "" : errors.front());

        // Cleared after the machine is built, so the lines counted are those logged while the tree
        // is made, not those of construction or of the machine before.
        gLogLines.clear();
        const aLogSink previous = aSetLogSink(keepLine);
        AXObject config;
        DebugTree tree(&config);
        tree.setDevice(machine.get());
        // The earlier sink is put back before the collected lines are reported as failures, so the
        // capture covers just the building of the tree.
        aSetLogSink(previous);
        for (const AString &line : gLogLines) ADD_FAILURE() << m.name << ": " << str(line);
        int valueRows = 0;
        expectValues(tree.invisibleRootItem(), m.name, valueRows);
        EXPECT_GT(valueRows, 10) << m.name;
    }
}
