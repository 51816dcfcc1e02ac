#include "frontend/qfscaler_setup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include "acore/alog.h"
#include "frontend/qfscaler.h"
#include "frontend/qfscaler_trial.h"

namespace {

constexpr int64_t nsPerMs = 1000000;
// Compilers at most, whatever the machine: each holds an engine and a script's byte code.
constexpr int maxParallelTrials = 8;
// How often a wait looks whether a long compile should make way for the scripts behind it.
constexpr int64_t yieldCheckMs = 50;

// "10 s" for whole seconds, else "1500 ms".
AString duration(int64_t ms)
{
    const int32_t shown = int32_t(std::min<int64_t>(ms % 1000 ? ms : ms / 1000, INT32_MAX));
    return AString::number(shown) + (ms % 1000 ? " ms" : " s");
}

// The CPUs a cgroup v2 quota ("max" or "<quota> <period>" in cpu.max) gives, rounded up; 0
// when there is none.
int quotaCpus()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0;
    // The quota of every group above this one bounds it too.
    int cpus = 0;
    for (;;) {
        std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        long long period = 0;
        if (max >> quota >> period && quota != "max" && period > 0) {
            const long long q = std::atoll(quota.c_str());
            const int here = int(std::max<long long>(1, (q + period - 1) / period));
            cpus = cpus ? std::min(cpus, here) : here;
        }
        if (path.empty() || path == "/") break;
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
    return cpus;
}

} // namespace

struct ScalerSetUp::Job {
    bool read = false;
    bool small = false;
    AString code;
};

ScalerSetUp::ScalerSetUp(ScalerHost &host, const AString &directory, std::vector<Script> scripts)
    : host(host), directory(directory), list(std::move(scripts)), jobs(list.size())
{
    unsettled = list.size();
}

ScalerSetUp::~ScalerSetUp()
{
    for (auto &trial : trials) trial->stop();
}

int ScalerSetUp::usableCpus()
{
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    if (cpus <= 0) cpus = int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const int quota = quotaCpus();
    return quota > 0 ? std::min(cpus, quota) : cpus;
}

int ScalerSetUp::defaultParallelTrials()
{
    return std::clamp(usableCpus() - 1, 1, maxParallelTrials);
}

std::string ScalerSetUp::defaultCompilerPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "stelvar-scalerc";
    std::string exe(path, size_t(length));
    return exe.substr(0, exe.rfind('/') + 1) + "stelvar-scalerc";
}

bool ScalerSetUp::finished() const
{
    return unsettled == 0;
}

std::vector<pid_t> ScalerSetUp::compilerProcesses() const
{
    std::vector<pid_t> pids;
    for (const auto &trial : trials)
        if (trial->alive()) pids.push_back(trial->pid());
    return pids;
}

void ScalerSetUp::lowerPriority()
{
    lowered = true;
    for (auto &trial : trials) trial->lowerPriority();
}

void ScalerSetUp::done(size_t i, State state)
{
    list[i].state = state;
    jobs[i].code.release();
    --unsettled;
    if (onSettled) onSettled(i);
}

void ScalerSetUp::refuse(size_t i, const AString &why, const AString &log)
{
    const AString line = AString("Skipped ") + list[i].file + ": " + why;
    aLog(line);
    if (writeLog) writeLog(list[i].file, log + line + "\n");
    done(i, Refused);
}

// Reads script i when it comes up first; false when it cannot be read (and it is refused).
bool ScalerSetUp::prepare(size_t i)
{
    Job &job = jobs[i];
    if (job.read) return true;
    aLog(AString("Load ") + list[i].file);
    AString why;
    if (!ScalerHost::readScript(directory + "/" + list[i].file, job.code, why)) {
        refuse(i, why, AString());
        return false;
    }
    job.read = true;
    const std::string_view code(job.code.constData(), size_t(job.code.length()));
    job.small = code.size() <= smallScriptBytes && code.find("#include") == std::string_view::npos;
    return true;
}

// A compiler ready for a script: an idle one, one started again in place of one that ended, or a
// new one, while fewer than parallelTrials compile. When that many compile, the one that has
// compiled longest past yieldAfterMs (never the configured script) is paused for it. -1 when
// there is none, or none could be started.
int ScalerSetUp::readyCompiler()
{
    int working = 0;
    for (const auto &trial : trials) working += trial->busy() && !trial->paused();
    if (working >= std::max(parallelTrials, 1)) {
        int longest = -1;
        int64_t most = int64_t(yieldAfterMs) * nsPerMs;
        for (size_t t = 0; t < trials.size(); ++t) {
            const ScalerTrial &trial = *trials[t];
            if (!trial.busy() || trial.paused() || list[trialScript[t]].name == configured) continue;
            const int64_t used = trial.scriptCpuNs();
            if (used >= most) longest = int(t), most = used;
        }
        if (longest < 0) return -1;
        trials[size_t(longest)]->pause();
    }
    for (size_t t = 0; t < trials.size(); ++t)
        if (trials[t]->alive() && !trials[t]->busy()) return int(t);
    size_t t = 0;
    while (t < trials.size() && trials[t]->alive()) ++t;
    if (t == trials.size()) {
        trials.push_back(std::make_unique<ScalerTrial>());
        trialScript.push_back(0);
    }
    AString why;
    if (!trials[t]->launch(compilerPath, directory, why)) {
        aLog(AString("The script compiler could not be run (") + why +
             "): the scripts are compiled in the program once the window shows");
        compilerMissing = true;
        return -1;
    }
    if (lowered) trials[t]->lowerPriority();
    return int(t);
}

// Hands the scripts in order to compilers; small scripts are left for the program when
// inProgramLater. Paused compiles go on again once no script waits for a compiler.
void ScalerSetUp::dispatch(bool inProgramLater)
{
    if (compilerMissing) return;
    for (const size_t i : order) {
        if (list[i].state != Waiting || !prepare(i)) continue;
        if (inProgramLater && jobs[i].small) continue;
        const int t = readyCompiler();
        if (t < 0) return;
        trialScript[size_t(t)] = i;
        list[i].state = Compiling;
        trials[size_t(t)]->start(list[i].name, jobs[i].code, cpuLimitMs,
                                 ScalerTrial::monotonicNs() + wallLimitMs() * nsPerMs);
    }
    int working = 0;
    for (const auto &trial : trials) working += trial->busy() && !trial->paused();
    for (auto &trial : trials)
        if (trial->paused() && working < std::max(parallelTrials, 1)) {
            trial->resume();
            ++working;
        }
}

// Compiles the first waiting script (small ones only when smallOnly) in the program. False when
// there was none.
bool ScalerSetUp::compileOneInProgram(bool smallOnly)
{
    for (const size_t i : order) {
        if (list[i].state != Waiting || !prepare(i)) continue;
        if (smallOnly && !jobs[i].small) continue;
        const int result = host.compile(list[i].name, jobs[i].code);
        if (writeLog) writeLog(list[i].file, host.messages());
        if (result < 0 && !host.refusal().isEmpty())
            aLog(AString("Skipped ") + list[i].file + ": " + host.refusal());
        else if (result < 0)
            aLog(AString("Registration error ") + list[i].file);
        done(i, result < 0 ? Refused : Listed);
        return true;
    }
    return false;
}

// Script i, whose compiler has answered or ended.
void ScalerSetUp::settle(size_t i, ScalerTrial &trial)
{
    const ScalerTrial::Outcome outcome = trial.outcome();
    trial.take();
    switch (outcome) {
    case ScalerTrial::Compiled: {
        // Loaded from the byte code, or compiled again when it shares entities with other
        // modules, against the modules the program holds.
        const bool compileAgain = trial.byteCode().empty();
        const int result = compileAgain ? host.compile(list[i].name, jobs[i].code)
                                        : host.load(list[i].name, trial.byteCode());
        if (writeLog)
            writeLog(list[i].file, compileAgain ? host.messages() : trial.messages() + host.messages());
        if (result < 0 && !host.refusal().isEmpty())
            aLog(AString("Skipped ") + list[i].file + ": " + host.refusal());
        else if (result < 0)
            aLog(AString("Registration error ") + list[i].file);
        done(i, result < 0 ? Refused : Listed);
        return;
    }
    case ScalerTrial::Failed:
        // The same compile in the program fails the same way: the compiler's messages stand.
        if (writeLog) writeLog(list[i].file, trial.messages());
        if (!trial.refusal().isEmpty())
            aLog(AString("Skipped ") + list[i].file + ": " + trial.refusal());
        else
            aLog(AString("Registration error ") + list[i].file);
        done(i, Refused);
        return;
    case ScalerTrial::OverLimit:
        refuse(i, AString("compiling it took more than ") + duration(trial.cpuLimit()) + " of processor time",
               AString());
        return;
    case ScalerTrial::TimedOut:
        refuse(i, AString("the compiler gave no answer within ") + duration(wallLimitMs()), AString());
        return;
    default: refuse(i, AString("the compiler stopped with ") + trial.endText(), AString()); return;
    }
}

void ScalerSetUp::takeIn()
{
    for (size_t t = 0; t < trials.size(); ++t) {
        ScalerTrial &trial = *trials[t];
        trial.update();
        if (trial.outcome() == ScalerTrial::Idle || trial.outcome() == ScalerTrial::Running) continue;
        if (trial.outcome() == ScalerTrial::Crashed && trial.couldNotRun()) {
            // Not the script's doing: the compiler program cannot be run at all.
            trial.take();
            list[trialScript[t]].state = Waiting;
            aLog(AString("The script compiler could not be run (") + AString(compilerPath.c_str()) +
                 "): the scripts are compiled in the program once the window shows");
            compilerMissing = true;
            continue;
        }
        settle(trialScript[t], trial);
    }
}

// Waits until a compiler has something to say or until comes.
void ScalerSetUp::wait(int64_t until)
{
    std::vector<pollfd> watched;
    int64_t wake = until;
    for (const auto &trial : trials)
        if (trial->busy() && !trial->paused() && trial->fd() >= 0) {
            watched.push_back({trial->fd(), short(POLLIN | (trial->wantsToWrite() ? POLLOUT : 0)), 0});
            wake = std::min(wake, trial->deadline());
        }
    // While scripts wait for a compiler, a long compile may have to leave its place to them.
    for (const size_t i : order)
        if (list[i].state == Waiting) {
            wake = std::min(wake, ScalerTrial::monotonicNs() + yieldCheckMs * nsPerMs);
            break;
        }
    const int64_t left = wake - ScalerTrial::monotonicNs();
    // Rounded up, so the wait does not end just before the time it waits for.
    const int timeoutMs = left <= 0 ? 0 : int(std::min<int64_t>((left + nsPerMs - 1) / nsPerMs, INT_MAX));
    if (watched.empty() && timeoutMs == 0) return;
    ::poll(watched.data(), nfds_t(watched.size()), timeoutMs);
}

void ScalerSetUp::runUntil(int64_t until)
{
    if (!started) {
        started = true;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < list.size(); ++i) {
                const bool chosen = !configured.isEmpty() && list[i].name == configured;
                if (chosen == (pass == 0)) order.push_back(i);
            }
    }
    for (;;) {
        takeIn();
        dispatch(true);
        if (finished() || ScalerTrial::monotonicNs() >= until) return;
        // The program compiles the small scripts while the compilers work, and looks at the
        // compilers again after each.
        if (compileOneInProgram(true)) continue;
        if (compilerMissing) return;
        wait(until);
    }
}

void ScalerSetUp::runToEnd()
{
    while (!finished()) {
        runUntil(INT64_MAX);
        if (compilerMissing) compileOneInProgram(false);
    }
}

void ScalerSetUp::poll()
{
    if (!started) runUntil(0);
    takeIn();
    dispatch(false);
    if (compilerMissing) compileOneInProgram(false);
}
