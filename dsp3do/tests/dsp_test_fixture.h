// Test fixture: a plain frontend, a DSP owner, and a way to load a program and stop before word 0.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testsupport/dsp_test_owner.h"
#include "testsupport/recording_frontend.h"

class DspFixture : public ::testing::Test {
protected:
    void SetUp() override { owner = std::make_unique<DspTestOwner>(); }
    void TearDown() override { owner.reset(); }

    dsp3DO &dsp() { return owner->dsp; }

    // Resets the machine, loads the program at word 0, sets a long frame and the run bit, and
    // starts a frame: word 0 is in Prefetch and PC is 1.
    void load(const std::vector<uint16_t> &code, uint16_t frameLength = 2000)
    {
        owner->reset();
        owner->writeCodeWords(0, code);
        dsp().EORam[dsp3DO::kFrameLength] = frameLength;
        dsp().restart(true);
        owner->setRun(true);
        dsp().Y = 0;
        dsp().AluFlags = 0;
        dsp().M1 = dsp().M2 = dsp().A1 = dsp().A2 = 0;
        dsp().LR = 0;
    }

    Frontend frontend;
    ScopedFrontend installed{&frontend};
    std::unique_ptr<DspTestOwner> owner;
};
