// The frame slice: the ARM in batches of CLIO's quota, CLIO's tick after each batch, FIQ
// entry, the CEL engine's stall and the idle skip.
#include "3do/platform/platform_3do.h"
#include "machine/frontend.h"

void platform3DO::enterFIQ()
{
    arm.spsr[cpuARM::bankFIQ] = arm.cpsr;
    arm.cpsr |= cpuARM::flagI | cpuARM::flagF;
    arm.switchBanks(cpuARM::modeFIQ);
    arm.cpsr = (arm.cpsr & ~cpuARM::modeMask) | cpuARM::modeFIQ;
    if (arm.modeHook.isBound()) arm.modeHook(arm.cpsr);
    arm.gpr[14] = arm.gpr[15] + 4;
    arm.gpr[15] = 0x1C;
}

void platform3DO::runFrame()
{
    Frontend *fe = gFrontend;
    if (fe) fe->xProfileStart(execCounter);
    // Asked once per instruction: CLIO's request is an inline test of its pending and mask words,
    // not needed while F masks it (as in the FIQ handler itself).
    auto fiqPending = [this]() { return !(arm.cpsr & cpuARM::flagF) && clio.fiqRequested(); };
    int32_t remaining = 0x40000;
    while (remaining > 0) {
        uint32_t c = 0;
        while (c < ARMQuota) {
            if (os.IdleTask == arm.gpr[15]) {
                c += ARMQuota;
                break;
            }
            if (celEngine->state == gfxCELEngine::stateBusy) {
                if ((arm.cpsr & cpuARM::modeMask) == cpuARM::modeFIQ) {
                    // The handler runs while the engine pauses; whatever the engine handed to its
                    // worker is finished first, so the two never touch memory at once.
                    celEngine->event(devEvent::FinishWork);
                    celEngine->setState(gfxCELEngine::statePause);
                } else {
                    if (CEL2ARMClocks > ARMQuota) {
                        c += ARMQuota;
                        CEL2ARMClocks -= ARMQuota;
                    } else {
                        c += CEL2ARMClocks;
                        CEL2ARMClocks = 0;
                        celEngine->setState(gfxCELEngine::stateIdle);
                    }
                    break;
                }
            }
            c += uint32_t(arm.step());
            if (fiqPending()) enterFIQ();
        }
        remaining -= int32_t(c);
        tickCounter += c;
        clio.tick(uint32_t((int32_t(c) * armScale) >> 4));
        if (fiqPending()) enterFIQ();
    }
    if (fe) {
        fe->xFlushAudio();
        fe->xProfileStop(execCounter);
    }
}
