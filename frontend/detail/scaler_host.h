// What the three parts of the scaling-script host share: the host itself (qfscaler.cpp),
// the scan of a script's shape before the compiler reads it (qfscaler_scan.cpp) and the
// natives scripts call (qfscaler_natives.cpp).
#pragma once

#include <angelscript.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acore/astring.h"
#include "frontend/qfscaler.h"

namespace scaler::detail {

// The engine user-data slot that holds the host's memory account.
constexpr AngelScript::asPWORD memoryAccountSlot = 0x5CA1E5;
// The engine user-data slot that holds the host itself.
constexpr AngelScript::asPWORD hostSlot = 0x5CA1E6;

// Registers what scripts call, always in the same order (saved byte code refers to the natives
// by their place): the array add-on with its sorts bounded, the math add-on and the seven
// natives of host. Failures are added to messageText.
void registerNatives(AngelScript::asIScriptEngine *engine, ScalerHost *host, AString &messageText);

} // namespace scaler::detail

// What one compile() has taken in so far, over the script and its includes.
struct ScalerHost::CompileTally {
    size_t bytes = 0;     // code: the text without blanks and comments
    size_t fileBytes = 0; // the text as read
    int files = 0;
    int declarations = 0;
    int initElements = 0;
    int templateLists = 0;
    int64_t longChainWeight = 0;
    int64_t variableSteps = 0;
    bool sharesEntities = false;               // "shared" or "external" appears
    std::set<std::string> templateTypes;       // spelled template types seen
    std::map<std::string, int> functionsNamed; // scope and name -> functions declared
    // What the compiler reads again: default arguments at each call of their function that may
    // leave them out, a mixin's text in each class that includes it.
    struct Mixin {
        size_t bytes = 0;
        int declarations = 0;
        int members = 0;
    };
    struct Class {
        int members = 0;
        std::vector<std::string> bases;
    };
    std::map<std::string, int> calls;           // name -> calls, and objects of the type declared
    std::map<std::string, size_t> defaultBytes; // function name -> bytes of its default arguments
    std::map<std::string, Mixin> mixins;
    std::vector<Class> classes;
    std::string root;                         // the script directory, resolved
    std::map<std::string, std::string> named; // include name -> resolved path, or "" when refused
    std::set<std::string> included;           // resolved paths already added
};
