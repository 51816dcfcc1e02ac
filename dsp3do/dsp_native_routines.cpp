// The compiled-in native instrument routines: the generated sources in dsp3do/generated, put
// into the DSP class. The generated texts name code memory and the run flag NMem and Work; here
// they reach them through the members that make those accesses whole-word (codeWords,
// workFlag), because the DSP worker thread and the emulation thread share them.
#include "dsp3do/dsp_3do_context.h"

#include <vector>

// The generated header opens with its include line "acore.h", found in acore/.
#include "dsp3do/generated/dsp_3do_instruments.h"

#define NMem codeWords
#define Work workFlag
#include "dsp3do/generated/dsp_3do_instruments.cpp"
#undef Work
#undef NMem

void dsp3DO::registerInstruments()
{
    // The table rows as the matcher takes them; the routines and entry offsets are registered by
    // the generated statements below.
    static const std::vector<dspInstrumentEntry> rows = [] {
        std::vector<dspInstrumentEntry> out;
        for (const dsp_3do_static_table &row : dsp_3do_instruments)
            out.push_back({row.pattern, row.name, row.clock_count, row.size, nullptr, nullptr, 0});
        return out;
    }();
    registerInstruments(rows.data(), int(rows.size()));
#include "dsp3do/generated/dsp_3do_instruments_reg.cpp"
}
