// ScalerSetUp: brings the scaling scripts of the script directory into the host, each as soon as
// its compile has ended, without holding the program up.
//
// The compiler cannot be stopped once it runs, so a script that may take it long is compiled by
// a script compiler of its own (ScalerTrial, the program stelvar-scalerc), and the program
// loads the byte code it sends back:
// - A small script without includes (at most smallScriptBytes) costs the compiler some tens of
//   milliseconds at most, whatever it holds; while the start waits (runUntil) such scripts are
//   compiled in the program itself, between the looks at the compilers.
// - The others go to the compilers, as many at once as parallelTrials, the configured script
//   first and the rest in directory order. Each is taken in the moment its own answer arrives,
//   whatever the order. A compile that runs past yieldAfterMs of processor time while scripts
//   wait for a compiler is paused until none waits, so one slow script does not hold up the
//   others.
// - A compile is limited only by cpuLimitMs of processor time (the compiler ends itself there)
//   and, should the compiler stop answering, by a wall-clock limit ten times that plus half a
//   minute, at which it is killed. A compiler that ended is replaced for the next script.
// - The start waits for the scripts at most its budget (runUntil); what has not arrived by then
//   goes on afterwards through poll(), called from the program's event loop, with the
//   compilers at a lower priority (lowerPriority).
// - When no compiler can be started, the set-up says so in the log and compiles the remaining
//   scripts in the program, one per poll(), once the start is over.
// Each script gets its log (the compile messages, or the reason it was refused) through
// writeLog; each refusal is also one line of aLog naming the file. The destructor kills and
// reaps every compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "acore/astring.h"

class ScalerHost;
class ScalerTrial;

class ScalerSetUp {
public:
    enum State {
        Waiting,   // not yet compiled
        Compiling, // with a compiler
        Listed,    // in the host
        Refused,   // over its limit, with errors, unreadable: its log says why
    };
    struct Script {
        AString file; // the file name in the directory
        AString name; // its base name: the module it is compiled as
        State state = Waiting;
        bool listed() const { return state == Listed; }
        bool pending() const { return state == Waiting || state == Compiling; }
    };

    // Processor time one compile may take. The largest ordinary filters (table filters of a
    // few hundred kilobytes, the 4x filter of 256 cases) compile in under 1 s of it, the
    // slowest scripts within the bounds of the shape scan in about 1.5 s; ten seconds leave
    // them room on a machine half as fast.
    static constexpr int defaultCpuLimitMs = 10000;
    // A script of at most this many bytes without includes compiles in well under a tenth of a
    // second even in its worst shape (about 60 ms for 8 KB of erroneous statements, whose cost
    // grows with the square of their number; hand-written filters of that size take 2-15 ms),
    // so it is compiled in the program and pays nothing for a compiler.
    static constexpr size_t defaultSmallScriptBytes = size_t(8) << 10;

    int cpuLimitMs = defaultCpuLimitMs;
    // Processor time after which a compile makes way for the scripts waiting for a compiler: it
    // is paused, and goes on once none waits. Twice what the largest ordinary filter takes, so
    // the ordinary scripts behind a slow one are not held up by it.
    static constexpr int defaultYieldAfterMs = 2000;
    int yieldAfterMs = defaultYieldAfterMs;
    size_t smallScriptBytes = defaultSmallScriptBytes;
    // Compilers at once.
    int parallelTrials = defaultParallelTrials();
    // The module compiled first (the configured script); empty: directory order alone.
    AString configured;
    // The compiler program.
    std::string compilerPath = defaultCompilerPath();
    // Writes the log of one script file (the file name in the directory, the text).
    std::function<void(const AString &file, const AString &text)> writeLog;
    // Called once for each script when it is listed or refused (its index in scripts()).
    std::function<void(size_t index)> onSettled;

    ScalerSetUp(ScalerHost &host, const AString &directory, std::vector<Script> scripts);
    ~ScalerSetUp();
    ScalerSetUp(const ScalerSetUp &) = delete;
    ScalerSetUp &operator=(const ScalerSetUp &) = delete;

    // Works on the scripts until every one has settled or until (on ScalerTrial::monotonicNs)
    // has come, compiling small scripts in the program while the compilers work.
    void runUntil(int64_t until);
    // Works on the scripts until every one has settled.
    void runToEnd();
    // Takes in what has arrived and starts what can start, without waiting.
    void poll();
    bool finished() const;
    // The compilers run at a lower priority from now on.
    void lowerPriority();

    const std::vector<Script> &scripts() const { return list; }
    // How long the program waits for a compiler's answer before it kills the compiler: only a
    // compiler that has stopped working (or gets no processor for minutes) takes that long.
    int64_t wallLimitMs() const { return int64_t(cpuLimitMs) * 10 + 30000; }
    // The processes of the compilers that run now.
    std::vector<pid_t> compilerProcesses() const;

    // CPUs this process may run on: its affinity, and its control group's quota when it has one.
    static int usableCpus();
    // One CPU is left for the program and the machine.
    static int defaultParallelTrials();
    // stelvar-scalerc in the folder of the running program.
    static std::string defaultCompilerPath();

private:
    struct Job;

    bool prepare(size_t i);
    int readyCompiler();
    void dispatch(bool inProgramLater);
    bool compileOneInProgram(bool smallOnly);
    void takeIn();
    void settle(size_t i, ScalerTrial &trial);
    void refuse(size_t i, const AString &why, const AString &log);
    void done(size_t i, State state);
    void wait(int64_t until);

    ScalerHost &host;
    AString directory;
    std::vector<Script> list;
    std::vector<Job> jobs;
    std::vector<size_t> order; // the configured script first, then the others in list order
    std::vector<std::unique_ptr<ScalerTrial>> trials;
    std::vector<size_t> trialScript; // the script each trial works on
    bool started = false;
    bool compilerMissing = false;
    bool lowered = false;
    size_t unsettled = 0;
};
