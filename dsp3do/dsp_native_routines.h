// The glue between generated native instrument routines and the DSP class they are members of,
// shared by the compiled-in routines (dsp_native_routines.cpp) and by tests that compile routines
// of their own. A source names the generated texts and includes this once:
//   DSP3DO_ROUTINES_TABLE         the table text: the patterns and dsp_3do_instruments
//   DSP3DO_ROUTINES_SOURCE        the routines
//   DSP3DO_ROUTINES_REGISTRATION  the registration statements
//   DSP3DO_ROUTINES_CLASS         the class the routines are members of: dsp3DO when not given,
//                                 else a subclass that declares them (the generated declarations)
//                                 and a registerInstruments() of its own
// It defines the routines and DSP3DO_ROUTINES_CLASS::registerInstruments(), which registers the
// table, its routines and their entry points.
//
// The generated texts name code memory and the run flag NMem and Work; here they reach them
// through the members that make those accesses whole-word (codeWords, workFlag), because the DSP
// worker thread and the emulation thread share them.
#pragma once

#include <vector>

#include "dsp3do/dsp_3do_context.h"

#ifndef DSP3DO_ROUTINES_CLASS
#define DSP3DO_ROUTINES_CLASS dsp3DO
#endif

// The table text opens with the include line "acore.h", found in acore/.
#include DSP3DO_ROUTINES_TABLE

#define dsp3DO DSP3DO_ROUTINES_CLASS
#define NMem codeWords
#define Work workFlag
#include DSP3DO_ROUTINES_SOURCE
#undef Work
#undef NMem
#undef dsp3DO

namespace {

// The registration statements name routines of the routines' class; the DSP's table holds
// routines of dsp3DO, so a subclass's go in through a cast.
struct dspRoutineTable {
    ATHash<AString, dspRoutine> &table;
    template <class Routine>
    void insert(const char *name, Routine routine)
    {
        table.insert(AString(name), static_cast<dspRoutine>(routine));
    }
};

} // namespace

void DSP3DO_ROUTINES_CLASS::registerInstruments()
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
    dspRoutineTable instruments{this->instruments};
#define dsp3DO DSP3DO_ROUTINES_CLASS
#include DSP3DO_ROUTINES_REGISTRATION
#undef dsp3DO
}
