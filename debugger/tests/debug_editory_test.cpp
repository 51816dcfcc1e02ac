/*
 * Exercises a bounded line log through its row interface. Lines are appended with an optional
 * colour and read back as records, with row 0 as the oldest line still held. The cases cover an
 * empty log, overwriting at capacity, rows out of range, and extreme capacities.
 */
#include "debugger/debug_editory.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Also expects the record to be one row high with a single item, so tests that read text through
// it check that shape too.
std::string lineText(logEditory &log, int64_t line)
{
    EditoryLine *record = log.lineItems(line);
    if (!record) return "<none>";
    EXPECT_EQ(record->row, line);
    EXPECT_EQ(record->rows, 1);
    EXPECT_EQ(record->items.count(), 1);
    const AString text = record->items[0].value.toString();
    return std::string(text.constData(), size_t(text.length()));
}

TEST(LogEditory, AnEmptyLogAndTheBaseModel)
{
    logEditory log(100);
    EXPECT_EQ(log.lineCount(), 0);
    EXPECT_EQ(log.lineItems(0), nullptr);
    EXPECT_EQ(log.columnCount(), -1);
    EXPECT_EQ(log.marks(0, 10), nullptr);
    EXPECT_EQ(log.backgroundColor(), 0u);
    EXPECT_EQ(log.textColor(), 0u);
    AEditory base;
    EXPECT_EQ(base.lineCount(), 0);
    EXPECT_EQ(base.lineItems(0), nullptr);
}

TEST(LogEditory, TheRingKeepsTheNewestLines)
{
    logEditory log(3);
    log.appendLine(AString("one"), 0x0000FF);
    log.appendLine(AString("two"));
    EXPECT_EQ(log.lineCount(), 2);
    EXPECT_EQ(lineText(log, 0), "one");
    EXPECT_EQ(log.lineItems(0)->colour, 0x0000FFu);
    log.appendLine(AString("three"));
    log.appendLine(AString("four"));
    // Five appends into three slots push out "one" and "two", so row 0 moves on to "three".
    log.appendLine(AString("five"));
    EXPECT_EQ(log.lineCount(), 3);
    EXPECT_EQ(lineText(log, 0), "three");
    EXPECT_EQ(lineText(log, 2), "five");
    EXPECT_EQ(lineText(log, 3), "<none>");
    EXPECT_EQ(lineText(log, -1), "<none>");
    EXPECT_EQ(lineText(log, INT64_MIN), "<none>");
    log.clear();
    EXPECT_EQ(log.lineCount(), 0);
}

TEST(LogEditory, ACallerKeepsTheItemListItHolds)
{
    logEditory log(10);
    for (const char *t : {"a", "b", "c", "d", "e"}) log.appendLine(AString(t));
    // Reading row 4 next must not change the list taken from row 3, even if the log reuses its
    // record.
    const ATArray<EditoryItem> kept = log.lineItems(3)->items;
    EXPECT_EQ(lineText(log, 4), "e");
    ASSERT_EQ(kept.count(), 1);
    const AString text = kept[0].value.toString();
    EXPECT_EQ(std::string(text.constData()), "d");
}

TEST(LogEditory, HugeCountsAreBounded)
{
    // count + 1 slots would overflow; the log holds at most maxLines.
    logEditory log(0xFFFFFFFFu);
    EXPECT_EQ(log.lineCapacity(), int(logEditory::maxLines));
    log.appendLine(AString("x"));
    EXPECT_EQ(lineText(log, 0), "x");
    // With no capacity an append is ignored rather than stored.
    logEditory none(0);
    none.appendLine(AString("dropped"));
    EXPECT_EQ(none.lineCount(), 0);
}

} // namespace
