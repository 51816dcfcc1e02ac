// Console output of a CP/M program, split into lines as they complete. CP/M programs end
// their lines with "\r\n" or, like the instruction exercisers, with "\n\r": a line is complete
// at its '\n', and carriage returns never reach a line.
#pragma once

#include <string>
#include <vector>

class CpmConsole {
public:
    // Takes one character; answers true when it completed a line (then lastLine() holds it).
    bool put(char c)
    {
        text += c;
        if (c == '\r') return false;
        if (c != '\n') {
            pending += c;
            return false;
        }
        lines.push_back(pending);
        pending.clear();
        return true;
    }

    const std::string &lastLine() const { return lines.back(); }
    const std::vector<std::string> &completeLines() const { return lines; }
    // Everything written, terminators included.
    const std::string &output() const { return text; }

private:
    std::string text;
    std::string pending;
    std::vector<std::string> lines;
};
