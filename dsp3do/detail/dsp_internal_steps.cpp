// One quarter of the internal-memory arithmetic steps, picked by DSP3DO_STEPS_PART (0-3): the
// build compiles this file four times.
#include "dsp3do/detail/dsp_steps.h"

namespace dspsteps {

template <size_t Base, size_t... I>
constexpr std::array<dspArithStep, sizeof...(I)> makeStepPart(std::index_sequence<I...>)
{
    return {&internalStep<unsigned(Base + I) / 3, int((Base + I) % 3) + 1>...};
}

#define DSP3DO_STEPS_NAME2(part) kInternalStepsPart##part
#define DSP3DO_STEPS_NAME(part) DSP3DO_STEPS_NAME2(part)
const std::array<dspArithStep, kStepPart> DSP3DO_STEPS_NAME(DSP3DO_STEPS_PART) =
    makeStepPart<DSP3DO_STEPS_PART * kStepPart>(std::make_index_sequence<kStepPart>{});

} // namespace dspsteps
