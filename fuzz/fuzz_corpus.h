// The committed seed corpus of a fuzz harness, for the regression tests that replay it in the
// ordinary build. Included only by test programs, which define STELVAR_SOURCE_DIR.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef STELVAR_SOURCE_DIR
#error "fuzz/fuzz_corpus.h is for test programs, which know the source folder"
#endif

// Every file of fuzz/corpus/<name>, in file-name order, so a replay is the same on every run.
inline std::vector<std::vector<uint8_t>> fuzzCorpus(const char *name)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(STELVAR_SOURCE_DIR) /
                                                                 "fuzz" / "corpus" / name))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> out;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}
