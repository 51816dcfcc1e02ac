/*
 * Gives an emulated machine its root device, with the tick counter registered as a state item and
 * operations that do nothing until a machine overrides them.
 */
#include "machine/platform.h"

Platform::Platform(const AString &machineName) : Device(machineName, nullptr)
{
    registerItem(AString("TickCounter"), tickCounter, AString("32@h"));
}

Platform::~Platform() = default;

int Platform::platformVersion()
{
    return stateVersion();
}

void Platform::setOption(int, int) {}

void Platform::runFrame() {}

AString Platform::infoText()
{
    return AString();
}

void Platform::presentFrame(bool) {}

ATHash<AString, AVariant> Platform::extraOptions()
{
    return ATHash<AString, AVariant>();
}
