// What the program and the script compiler (stelvar-scalerc) say to each other over the one
// socket that is the compiler's standard input and output. Both sides are built from this
// header, so they always agree on it.
//
// Request (program to compiler), one per script:
//   u32 requestMark, u32 processor-time limit in ms, text module, text code
// Answer (compiler to program), one per request, in order:
//   u32 answerMark, i32 result, i64 compile ns, i64 load ns, text messages, text refusal,
//   text byte code (empty unless the result is 0 and the script shares no entities)
// A text is its u32 length, then its bytes. Numbers are in the machine's own byte order: both
// sides run on the same machine.
//
// A compile that passes its processor-time limit ends the compiler with exit code
// overLimitExit before it answers; a compiler whose socket closes leaves with exit code 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace scalerc {

constexpr uint32_t requestMark = 0x51524353; // "SCRQ"
constexpr uint32_t answerMark = 0x41524353;  // "SCRA"
constexpr int overLimitExit = 86;
// Texts past this are no request or answer: the largest script file is 1 MB, its byte code a few
// times its code, and its messages are cut at messageBytes.
constexpr uint32_t maxTextBytes = uint32_t(64) << 20;
// Messages past this many bytes are cut (thousands of erroneous lines): the log keeps their
// beginning, which names the first errors.
constexpr size_t messageBytes = size_t(4) << 20;
constexpr char cutNote[] = "... (further messages left out)\n";

inline void putBytes(std::string &out, const void *bytes, size_t size)
{
    out.append(static_cast<const char *>(bytes), size);
}

template <class T>
void putValue(std::string &out, T value)
{
    putBytes(out, &value, sizeof value);
}

inline void putText(std::string &out, const char *bytes, size_t size)
{
    putValue(out, uint32_t(size));
    putBytes(out, bytes, size);
}

// Takes values from the front of a message that may not have arrived whole: every take fails
// while its bytes are missing, and complete() tells a whole message apart.
class Reader {
public:
    explicit Reader(const std::string &bytes) : in(bytes) {}

    template <class T>
    bool value(T &out)
    {
        if (in.size() - at < sizeof out) return false;
        std::memcpy(&out, in.data() + at, sizeof out);
        at += sizeof out;
        return true;
    }
    // False while the text has not arrived whole; bad is set when its length is past any text.
    bool text(std::string &out)
    {
        uint32_t size = 0;
        const size_t start = at;
        if (!value(size)) return false;
        if (size > maxTextBytes) {
            bad = true;
            return false;
        }
        if (in.size() - at < size) {
            at = start;
            return false;
        }
        out.assign(in, at, size);
        at += size;
        return true;
    }
    size_t used() const { return at; }
    bool bad = false;

private:
    const std::string &in;
    size_t at = 0;
};

} // namespace scalerc
