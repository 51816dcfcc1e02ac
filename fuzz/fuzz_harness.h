// Shared by the fuzz harnesses: a failed property stops the run at once, under libFuzzer and
// in the regression test alike.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// Each harness defines its entry as a named function; the libFuzzer entry point is added
// only when the harness is built alone, so the regression test can link all of them.
#ifdef STELVAR_FUZZ_ALL_HARNESSES
#define FUZZ_ENTRY(name)
#else
#define FUZZ_ENTRY(name)                                                                                     \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                                  \
    {                                                                                                        \
        return name(data, size);                                                                             \
    }
#endif
