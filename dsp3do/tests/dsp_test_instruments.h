// Synthetic DSP instrument files for the tool and native-routine tests: a small builder that
// writes the IFF form the audio folder uses, a loader that places an instrument in code memory
// the way the console's audio software relocates it, and the instrument sets the build turns
// into native routines ("builtin": the instrument compiled into the emulator; "e2e": the
// instruments of the end-to-end test).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport/dsp_test_owner.h"

struct TestInstrument {
    struct Resource {
        std::string name;
        int32_t type;
        int32_t arg;
    };
    struct Use {
        int word;
        int resource;
        int bits;
    };
    std::string title;
    std::vector<uint16_t> code;
    std::vector<Resource> resources;
    std::vector<Use> uses;     // data references: chained per resource, the chain head relocated
    std::vector<int> relative; // words whose 10-bit field is an offset from the instrument's start
    int codeResource = -1;

    int resource(const std::string &name, int32_t type = 1, int32_t arg = 0)
    {
        resources.push_back({name, type, arg});
        return int(resources.size()) - 1;
    }
    int at() const { return int(code.size()); }
    void word(uint16_t w) { code.push_back(w); }
    void use(uint16_t w, int res, int bits = 10)
    {
        uses.push_back({at(), res, bits});
        code.push_back(w);
    }
    void rel(uint16_t w)
    {
        if (codeResource < 0) codeResource = resource("code", 2);
        relative.push_back(at());
        code.push_back(w);
    }
    // Link word and the NOP that end every instrument.
    void end(uint16_t link = 0x8000)
    {
        code.push_back(link);
        code.push_back(0x8000);
    }

    // The file's code words (chain links in the relocated fields) and relocation entries
    // {flags, bits, resource, word}.
    struct Reloc {
        uint16_t flags;
        uint8_t bits;
        uint32_t resource;
        uint32_t word;
    };
    void fileCode(std::vector<uint16_t> &out, std::vector<Reloc> &relocs) const
    {
        out = code;
        relocs.clear();
        std::map<std::pair<int, int>, std::vector<int>> chains;
        for (const Use &u : uses) chains[{u.resource, u.bits}].push_back(u.word);
        for (auto &[key, words] : chains) {
            const uint16_t mask = uint16_t((1u << key.second) - 1);
            for (size_t i = 0; i < words.size(); ++i) {
                const uint16_t link = i + 1 < words.size() ? uint16_t(words[i + 1]) : 0;
                out[size_t(words[i])] = uint16_t((out[size_t(words[i])] & ~mask) | link);
            }
            relocs.push_back({2, uint8_t(key.second), uint32_t(key.first), uint32_t(words[0])});
        }
        for (int w : relative) relocs.push_back({1, 10, uint32_t(codeResource), uint32_t(w)});
    }

    std::vector<uint8_t> file() const
    {
        std::vector<uint16_t> words;
        std::vector<Reloc> relocs;
        fileCode(words, relocs);
        std::vector<uint8_t> body;
        auto put32 = [](std::vector<uint8_t> &b, uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        };
        auto chunk = [&](const char *id, const std::vector<uint8_t> &data) {
            body.insert(body.end(), id, id + 4);
            put32(body, uint32_t(data.size()));
            body.insert(body.end(), data.begin(), data.end());
            if (data.size() & 1) body.push_back(0);
        };
        std::vector<uint8_t> name(title.begin(), title.end());
        name.push_back(0);
        chunk("NAME", name);
        std::vector<uint8_t> dcod;
        put32(dcod, 1);
        put32(dcod, 12);
        put32(dcod, uint32_t(words.size()));
        for (uint16_t w : words) {
            dcod.push_back(uint8_t(w >> 8));
            dcod.push_back(uint8_t(w));
        }
        chunk("DCOD", dcod);
        std::vector<uint8_t> drsc, dnms;
        for (const Resource &r : resources) {
            put32(drsc, uint32_t(r.type));
            put32(drsc, uint32_t(r.arg));
            put32(drsc, 0);
            put32(drsc, 0);
            dnms.insert(dnms.end(), r.name.begin(), r.name.end());
            dnms.push_back(0);
        }
        chunk("DRSC", drsc);
        std::vector<uint8_t> drlc;
        for (const Reloc &r : relocs) {
            drlc.push_back(uint8_t(r.flags >> 8));
            drlc.push_back(uint8_t(r.flags));
            drlc.push_back(r.bits);
            drlc.push_back(0);
            put32(drlc, 0);
            put32(drlc, r.resource);
            put32(drlc, r.word);
        }
        chunk("DRLC", drlc);
        chunk("DNMS", dnms);
        std::vector<uint8_t> out = {'F', 'O', 'R', 'M'};
        put32(out, uint32_t(body.size() + 4));
        out.insert(out.end(), {'D', 'S', 'P', 'P'});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // The code as the audio software places it at `location`: load-relative fields moved by the
    // location, every word of a data chain given the resource's address.
    std::vector<uint16_t> loaded(uint16_t location,
                                 const std::function<uint16_t(const std::string &)> &address) const
    {
        std::vector<uint16_t> out = code;
        for (const Use &u : uses) {
            const uint16_t mask = uint16_t((1u << u.bits) - 1);
            out[size_t(u.word)] = uint16_t((out[size_t(u.word)] & ~mask) |
                                           (address(resources[size_t(u.resource)].name) & mask));
        }
        for (int w : relative)
            out[size_t(w)] = uint16_t((out[size_t(w)] & 0xFC00) | ((out[size_t(w)] + location) & 0x3FF));
        return out;
    }
};

namespace dsptest {

using namespace dspasm;

// One ADD with CLIP of two operands into a third.
inline TestInstrument addInstrument()
{
    TestInstrument t;
    t.title = "add.dsp";
    const int in1 = t.resource("in1"), in2 = t.resource("in2"), out = t.resource("out");
    t.resource("ticks", 8, 6);
    t.word(0x6627);
    t.use(address(0), in1);
    t.use(address(0), in2);
    t.use(address(0), out);
    t.end(kSleep);
    return t;
}

// An internal subroutine (Call, Rts), a Jump forward, semaphore and interrupt writes.
inline TestInstrument subInstrument()
{
    TestInstrument t;
    t.title = "e2esub";
    const int x = t.resource("x"), y = t.resource("y");
    t.rel(call(6));                  // 0
    t.word(arith(2, 0, 1, 0, 6, 0)); // 1: [y] <= [x] + 1
    t.use(address(0), x);
    t.use(address(0), y);
    t.rel(jump(9));                  // 4
    t.word(kNop);                    // 5: shadow, dropped
    t.word(arith(1, 0, 2, 0, 7, 0)); // 6: [y] <= [y] - 1 through its write-back bit
    t.use(address(0, false, true), y);
    t.word(kRts); // 8
    t.word(kNop); // 9
    t.end();
    return t;
}

// A Call out to code elsewhere, semaphore and interrupt writes, subtract with carry, branches
// forward and out of the instrument.
inline TestInstrument callInstrument()
{
    TestInstrument t;
    t.title = "e2ecall";
    const int callee = t.resource("callee", 3), a = t.resource("a"), b = t.resource("b"), y = t.resource("y"),
              z = t.resource("z");
    t.use(call(0), callee);    // 0
    t.use(movToAddress(0), z); // 1: [z] <= [y]
    t.use(address(0), y);
    t.word(movToAddress(0x3ED)); // 3: semaphore data
    t.word(rightImmediate(0x123));
    t.word(movToAddress(0x3EE)); // 5: interrupt word
    t.use(address(0), y);
    t.word(arith(2, 0, 1, 2, 5, 0)); // 7: [b] <= [a] - [b]... with carry
    t.use(address(0), a);
    t.use(address(0, false, true), b);
    t.rel(branchIf(14, 12));         // 10: C
    t.word(kNop);                    // 11
    t.word(arith(1, 0, 1, 0, 6, 0)); // 12: Y <= [y] + 1
    t.use(address(0), y);
    t.rel(branchIf(13, 16)); // 14: Z: out of the instrument
    t.word(kNop);            // 15
    t.end();
    return t;
}

// A counted loop with RBASE in the branch shadow, shift by operand, add with carry, several
// left-over operands, RRX, indirect MOV, a random read and a FIFO read that feed nothing, output
// FIFO writes, and Sleep right after an arithmetic word.
inline TestInstrument loopInstrument()
{
    TestInstrument t;
    t.title = "e2eloop";
    const int regs = t.resource("regs", 4), cnt = t.resource("cnt"), acc = t.resource("acc"),
              sh = t.resource("sh"), p = t.resource("p"), q = t.resource("q"), x = t.resource("x"),
              ptr = t.resource("ptr"), out = t.resource("out"), res = t.resource("res"), a = t.resource("a");
    t.use(movToAddress(0), cnt); // 0: [cnt] <= 3
    t.word(rightImmediate(3));
    t.word(arith(2, 0, 1, 0, 7, 0)); // 2: [cnt] <= [cnt] - 1
    t.use(address(0), cnt);
    t.use(address(0), cnt);
    t.word(arith(2, 0, 1, 2, 2, 0)); // 5: [acc] <= [acc] + R2
    t.use(address(0, false, true), acc);
    t.word(reg1(2));
    t.word(arith(1, 0, 1, 0, 0, 0)); // 8: Y <= [cnt]
    t.use(address(0), cnt);
    t.rel(branchIf(21, 2));          // 10: !Z, backward
    t.use(rbase(0), regs, 6);        // 11: shadow
    t.word(arith(2, 0, 1, 2, 2, 8)); // 12: Y <= [acc] + imm, shifted by [sh]
    t.use(address(0), acc);
    t.word(rightImmediate(-5));
    t.use(address(0), sh);
    t.word(arith(3, 0, 1, 0, 3, 0)); // 16: [q] <= [x] + carry; [p] left over
    t.use(address(0), x);
    t.use(address(0), p);
    t.use(address(0), q);
    t.word(arith(0, 0, 0, 0, 0, 8) | 0x80); // 20: Y <= RRX Y (constant shift operand)
    t.word(rightImmediate(8));
    t.use(movToAddress(0), out); // 22: [out] <= [[ptr]]
    t.use(address(0, true), ptr);
    t.word(arith(1, 0, 0, 0, 9, 0)); // 24: Y <= ~Y; the random address is read and left
    t.word(address(0xEA));
    t.word(movToAddress(0x3F0)); // 26: output FIFO 0 <= [res]
    t.use(address(0), res);
    t.word(arith(2, 0, 1, 0, 0, 0)); // 28: [res] <= FIFO 1
    t.word(address(0xF1));
    t.use(address(0), res);
    t.word(arith(2, 0, 1, 2, 4, 7)); // 31: Y <= [a] - R3 with CLIP, then Sleep
    t.use(address(0), a);
    t.word(reg1(3));
    t.word(kSleep); // 34
    t.end();
    return t;
}

// Stores IRam 0x104 minus the current cycle budget.
inline TestInstrument benchmarkInstrument()
{
    TestInstrument t;
    t.title = "benchmark";
    const int out = t.resource("out");
    t.resource("ticks", 8, 6);
    t.word(arith(3, 0, 1, 2, 4, 0));
    t.word(address(0x104));
    t.word(address(0xEF));
    t.use(address(0), out);
    t.end();
    return t;
}

inline std::vector<TestInstrument> instrumentSet(const std::string &name)
{
    if (name == "builtin") return {addInstrument()};
    if (name == "e2e")
        return {addInstrument(), subInstrument(), callInstrument(), loopInstrument(), benchmarkInstrument()};
    return {};
}

} // namespace dsptest
