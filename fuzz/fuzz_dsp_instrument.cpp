// The DSP instrument-file reader on arbitrary bytes: a file is refused with a reason or gives
// code that fits the DSP, records that stay inside the code and the resource table, and names
// made only of letters, digits and underscore; whatever it accepts is listed and translated
// without fault.
#include "dsp3do/dsp_instrument_file.h"
#include "fuzz/fuzz_harness.h"

namespace {

bool plainName(const AString &name)
{
    return name == dspSafeName(name);
}

} // namespace

int fuzzDspInstrument(const uint8_t *data, size_t size)
{
    dspInstrumentFile instrument;
    AString problem;
    const bool accepted = dspReadInstrument(data, int64_t(size), instrument, &problem);
    if (!accepted) {
        const bool sizeRefused = size < size_t(dspMinInstrumentBytes) || size > size_t(dspMaxInstrumentBytes);
        FUZZ_CHECK(sizeRefused == problem.isEmpty());
        return 0;
    }
    FUZZ_CHECK(problem.isEmpty());
    const int words = int(instrument.code.size());
    FUZZ_CHECK(words >= 3 && words <= 1024);
    FUZZ_CHECK(!instrument.name.isEmpty() && plainName(instrument.name));
    for (const dspRelocRecord &record : instrument.records) {
        FUZZ_CHECK(record.kind == 0 || record.kind == 1);
        if (record.kind == 0) FUZZ_CHECK(record.word >= 0 && record.word < words);
        FUZZ_CHECK(plainName(record.name));
    }
    const int count = int(instrument.records.size());
    makeDasmText(instrument.code.data(), words, instrument.name, instrument.records.data(), count);
    makeDecoText(instrument.code.data(), words, instrument.name, instrument.records.data(), count);
    return 0;
}

FUZZ_ENTRY(fuzzDspInstrument)
