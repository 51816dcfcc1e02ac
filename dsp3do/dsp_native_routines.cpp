// The compiled-in native instrument routines: the generated sources in dsp3do/generated, made
// members of the DSP class.
#define DSP3DO_ROUTINES_TABLE "dsp3do/generated/dsp_3do_instruments.h"
#define DSP3DO_ROUTINES_SOURCE "dsp3do/generated/dsp_3do_instruments.cpp"
#define DSP3DO_ROUTINES_REGISTRATION "dsp3do/generated/dsp_3do_instruments_reg.cpp"
#include "dsp3do/dsp_native_routines.h"
