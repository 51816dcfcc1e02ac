// ScalerSetUp: brings the scaling scripts of the script directory into the host at the start,
// within a fixed time, whatever the scripts hold.
//
// The start waits for this set-up, and the compiler cannot be stopped once it runs, so every
// script is compiled in a child process (ScalerTrial) that is ended at its deadline, and the
// program loads the byte code the child sends back:
// - The scripts whose base name is the configured one go first, so that no other script takes
//   the time the user's choice needs; the others follow in directory order.
// - Trials run in parallel children, up to parallelTrials at a time. A trial started at time t
//   may run until nine tenths of the time then left, which keeps the rest for the loads.
// - In that same order the program loads each script that compiled, when the load (and the
//   initialisation of the script's globals) still fits in what is left, going by the time the
//   same load took the child. A script that shares entities with other modules is compiled
//   again instead, against the modules the program holds by then, when its compile time fits.
//   A script that failed to compile is not tried again: the child's messages are its log.
// - Once the budget is spent, the scripts not yet tried are skipped.
// Each script gets its log (the compile messages, or the reason it was skipped or refused)
// through writeLog, and each skip or refusal is also one line of aLog naming the file.
#pragma once

#include <functional>
#include <vector>

#include "acore/astring.h"

class ScalerHost;

class ScalerSetUp {
public:
    struct Script {
        AString file;        // the file name in the directory
        AString name;        // its base name: the module it is compiled as
        bool listed = false; // set by run(): it compiled
    };

    // The time the whole set-up may take, in milliseconds.
    int budgetMs = 2000;
    // Trial compiles at once: one core is left for the program.
    int parallelTrials = defaultParallelTrials();
    // The module compiled first (the configured script); empty: directory order alone.
    AString configured;
    // Writes the log of one script file (the file name in the directory, the text).
    std::function<void(const AString &file, const AString &text)> writeLog;

    // Reads every script of directory and brings it into host as above; marks each script
    // that compiled as listed.
    void run(ScalerHost &host, const AString &directory, std::vector<Script> &scripts) const;

    static int defaultParallelTrials();
};
