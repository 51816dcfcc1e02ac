// The state-file reader on arbitrary files. Opening, every query and every load leave a
// non-empty file as it was; a load that fails leaves the machine as it was; a save into a file the
// station accepted gives a state that a new station opens and loads back exactly.
#include "fuzz/fuzz_harness.h"
#include "savestate/savestation.h"
#include "savestate/tests/state_machine.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string fuzzStateFileName()
{
    return "/tmp/stelvar-fuzz-" + std::to_string(::getpid()) + ".states";
}

} // namespace

int fuzzStateFile(const uint8_t *data, size_t size)
{
    if (size > (1 << 20)) return 0;
    const std::string name = fuzzStateFileName();
    const std::vector<uint8_t> input(data, data + size);
    stateTest::writeBytes(name, input);

    stateTest::testMachine machine(256);
    machine.step(1);
    ATHash<AString, dumpSignature> signs;
    dumpSignature sign;
    sign.size = 4096;
    signs.insert("cart", sign);
    {
        saveStation station(AString(name.c_str()), AString("SMS"));
        const int count = station.stateCount();
        for (int i = -1; i <= count && i < 64; ++i) {
            station.stateTime(i);
            station.stateImage(i);
            station.stateSigns(i);
            station.stateCrc(i);
            station.stateFlags(i);
        }
        for (int i = 0; i < count && i < 16; ++i) {
            const std::vector<uint8_t> before = machine.snapshot();
            if (!station.Load(&machine, count - 1 - i)) FUZZ_CHECK(machine.snapshot() == before);
        }
        // An empty file is a new one and gets its head when opened; nothing else is written.
        if (!input.empty()) FUZZ_CHECK(stateTest::readBytes(name) == input);

        if (station.isOpen()) {
            machine.step(2, 64);
            const std::vector<uint8_t> expected = machine.snapshot();
            const bool replaced = station.lastIsTemporary();
            if (station.Save(&machine, signs, nullptr, 0)) {
                saveStation reopened(AString(name.c_str()), AString("SMS"));
                FUZZ_CHECK(reopened.stateCount() == count + (replaced ? 0 : 1));
                machine.step(3);
                FUZZ_CHECK(reopened.Load(&machine, -1));
                FUZZ_CHECK(machine.snapshot() == expected);
            }
        }
    }
    ::unlink(name.c_str());
    return 0;
}

FUZZ_ENTRY(fuzzStateFile)
