// The Game Boy machine's place in the tree: a Platform named "GameBoy" with nothing but its
// tick counter. Nothing creates it yet; every operation is the Platform default.
#pragma once

#include "machine/platform.h"

class platformGB : public Platform {
public:
    platformGB();
    ~platformGB() override;
};
