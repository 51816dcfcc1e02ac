// The Z80 reference material (instruction exercisers and per-instruction vectors) lives in the
// shared folder beside the repository, not in it. CI always has it; on a machine without it the
// tests that need it are skipped with a note instead of failing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

inline bool z80ReferenceDataPresent(const std::string &directory)
{
    struct stat info;
    return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Skips the calling test when the folder is missing, except under CI, where a missing folder is a
// failure of its own.
#define Z80_REQUIRE_REFERENCE_DATA(directory)                                                                \
    do {                                                                                                     \
        if (!z80ReferenceDataPresent(directory)) {                                                           \
            if (std::getenv("CI")) FAIL() << "Z80 reference data missing: " << (directory);                  \
            GTEST_SKIP() << "Z80 reference data not found at " << (directory);                               \
        }                                                                                                    \
    } while (0)
