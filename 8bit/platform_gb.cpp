/*
 * Constructs and destroys a chipless machine.
 */
#include "8bit/platform_gb.h"

platformGB::platformGB() : Platform("GameBoy") {}

// No member chips, so releaseChildren() isn't needed.
platformGB::~platformGB() = default;
