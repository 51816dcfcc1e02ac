// Line splitting of CP/M console output, as the exerciser harness prints it.
#include <gtest/gtest.h>

#include "8bit/tests/cpm_console.h"

namespace {

TEST(CpmConsole, SplitsLinesAtTheirLineFeed)
{
    struct Row {
        const char *text;
        std::vector<std::string> lines; // complete lines after the whole text
    };
    const Row rows[] = {
        {"", {}},
        {"no end yet", {}},
        {"Z80 instruction exerciser\n\r", {"Z80 instruction exerciser"}}, // the exercisers' order
        {"one\r\ntwo\r\n", {"one", "two"}},                               // the usual CP/M order
        {"a\n\rb\n\rtail", {"a", "b"}},
        {"\n\r\n\r", {"", ""}}, // empty lines stay lines
        {"adc hl,<bc,de,hl,sp>....  OK\n\r", {"adc hl,<bc,de,hl,sp>....  OK"}},
        {"x\ry\n", {"xy"}}, // a lone carriage return is dropped
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        CpmConsole console;
        int completed = 0;
        for (const char *c = row.text; *c; ++c)
            if (console.put(*c)) {
                ++completed;
                EXPECT_EQ(console.lastLine(), row.lines[completed - 1]);
            }
        EXPECT_EQ(console.completeLines(), row.lines);
        EXPECT_EQ(console.output(), row.text);
    }
}

} // namespace
