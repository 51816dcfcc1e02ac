// The XML fuzz harness as a regression test of the ordinary build: every seed of its corpus,
// then deterministic damage: byte flips, cuts and insertions of the pieces of markup a
// damaged or hostile document is made of. The harness aborts on any failed property; the
// sanitizer build catches every out-of-bounds access in the program's own code.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_corpus.h"
#include "fuzz/fuzz_xml.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

using Input = std::vector<uint8_t>;

const char *const kPieces[] = {
    "<",
    ">",
    "</",
    "/>",
    "<a>",
    "</a>",
    "<\x7F>",
    "<?xml version=\"",
    "?>",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "<!DOCTYPE",
    "=",
    "\"",
    "'",
    "&",
    "&#x",
    "&#",
    ";",
    "&amp;",
    "\xE1",
    "\xC3",
    "\xF0\x9F",
    "\xEF\xBB\xBF",
    "\xF3\xB0\x80",
    "\xF3\xB0\x84\x80",
    " ",
    "\t",
    "\r\n",
    "\x7F",
    "\xFF",
    "x;",
    "#;",
    "<?xml",
    "version=\"",
};

Input mutate(const std::vector<Input> &corpus, std::mt19937 &random)
{
    Input data = corpus[random() % corpus.size()];
    const int steps = 1 + int(random() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t at = data.empty() ? 0 : random() % data.size();
        switch (random() % 5) {
        case 0:
            if (!data.empty()) data[at] ^= uint8_t(1u << (random() % 8));
            break;
        case 1:
            if (!data.empty()) data[at] = uint8_t(random());
            break;
        case 2: data.resize(at); break;
        case 3:
            if (!data.empty()) data.erase(data.begin() + std::ptrdiff_t(at));
            break;
        default: {
            const char *piece = kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
            data.insert(data.begin() + std::ptrdiff_t(at), piece, piece + std::strlen(piece));
            break;
        }
        }
    }
    return data;
}

TEST(XmlFuzzRegression, SeedsAndDamagedDocuments)
{
    const std::vector<Input> corpus = fuzzCorpus("xml");
    ASSERT_GE(corpus.size(), 8u);
    for (const Input &seed : corpus) fuzzXml(seed.data(), seed.size());
    std::mt19937 random(2026);
    for (int k = 0; k < 3000; ++k) {
        const Input data = mutate(corpus, random);
        fuzzXml(data.data(), data.size());
    }
    fuzzXml(nullptr, 0);
}

} // namespace
