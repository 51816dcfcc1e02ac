#include "frontend/qfscaler_setup.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "acore/alog.h"
#include "frontend/qfscaler.h"
#include "frontend/qfscaler_trial.h"

namespace {

constexpr int64_t nsPerMs = 1000000;

AString milliseconds(int64_t ns)
{
    return AString::number(int32_t(std::min<int64_t>((ns + nsPerMs / 2) / nsPerMs, INT32_MAX))) + " ms";
}

} // namespace

int ScalerSetUp::defaultParallelTrials()
{
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 4);
}

void ScalerSetUp::run(ScalerHost &host, const AString &directory, std::vector<Script> &scripts) const
{
    const int64_t begin = ScalerTrial::monotonicNs();
    const int64_t end = begin + int64_t(std::max(budgetMs, 0)) * nsPerMs;

    // The configured script first, the others in the order given.
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < scripts.size(); ++i) {
            const bool chosen = !configured.isEmpty() && scripts[i].name == configured;
            if (chosen == (pass == 0)) order.push_back(i);
        }

    enum Stage { Waiting, Trying, Settled };
    struct Job {
        Stage stage = Waiting;
        AString code;
        int64_t started = 0;
        ScalerTrial trial;
    };
    const std::unique_ptr<Job[]> jobs(new Job[scripts.size()]);

    auto log = [&](size_t i, const AString &text) {
        if (writeLog) writeLog(scripts[i].file, text);
    };
    auto skip = [&](size_t i, const AString &why) {
        const AString line = AString("Skipped ") + scripts[i].file + ": " + why;
        aLog(line);
        log(i, line + "\n");
        jobs[i].stage = Settled;
        jobs[i].code.release();
    };
    // Starts the trial of script i, or skips it.
    auto tryScript = [&](size_t i) {
        Job &job = jobs[i];
        const int64_t now = ScalerTrial::monotonicNs();
        if (now >= end) {
            skip(i, AString("the scripts before it took ") + AString::number(int32_t(budgetMs)) +
                        " ms to compile");
            return;
        }
        aLog(AString("Load ") + scripts[i].file);
        AString why;
        if (!ScalerHost::readScript(directory + "/" + scripts[i].file, job.code, why)) {
            skip(i, why);
            return;
        }
        job.started = now;
        if (!job.trial.start(host, scripts[i].name, job.code, now + (end - now) * 9 / 10)) {
            skip(i, "no process could be started for its trial compile");
            return;
        }
        job.stage = Trying;
    };
    // Script i, whose trial has ended: taken into the host when it compiled and there is time.
    auto settle = [&](size_t i) {
        Job &job = jobs[i];
        const ScalerTrial &trial = job.trial;
        job.stage = Settled;
        switch (trial.outcome()) {
        case ScalerTrial::Compiled: {
            // Loaded from the trial's byte code, or compiled again when it shares entities with
            // other modules; either when it fits in the time left, going by the child's time.
            const bool compileAgain = trial.byteCode().empty();
            const int64_t needs = compileAgain ? trial.compileNs() : trial.loadNs();
            const int64_t left = end - ScalerTrial::monotonicNs();
            if (needs > left) {
                skip(i, AString(compileAgain ? "compiling it takes " : "loading it takes ") +
                            milliseconds(needs) + ", and the start has " +
                            milliseconds(std::max<int64_t>(left, 0)) + " left for it");
                return;
            }
            const int result = compileAgain ? host.compile(scripts[i].name, job.code)
                                            : host.load(scripts[i].name, trial.byteCode());
            log(i, compileAgain ? host.messages() : trial.messages() + host.messages());
            if (result < 0 && !host.refusal().isEmpty())
                aLog(AString("Skipped ") + scripts[i].file + ": " + host.refusal());
            else if (result < 0)
                aLog(AString("Registration error ") + scripts[i].file);
            else
                scripts[i].listed = true;
            break;
        }
        case ScalerTrial::Failed:
            // The same compile in the program fails the same way: the child's messages stand.
            log(i, trial.messages());
            if (!trial.refusal().isEmpty())
                aLog(AString("Skipped ") + scripts[i].file + ": " + trial.refusal());
            else
                aLog(AString("Registration error ") + scripts[i].file);
            break;
        case ScalerTrial::TimedOut:
            skip(i, AString("compiling it took longer than ") + milliseconds(trial.deadline() - job.started));
            break;
        default: skip(i, AString("the compiler stopped with ") + trial.endText()); break;
        }
        job.code.release();
    };

    size_t nextTrial = 0, nextSettled = 0;
    const size_t parallel = size_t(std::max(parallelTrials, 1));
    std::vector<ScalerTrial *> running;
    while (nextSettled < order.size()) {
        running.clear();
        for (size_t k = nextSettled; k < nextTrial; ++k)
            if (jobs[order[k]].trial.running()) running.push_back(&jobs[order[k]].trial);
        while (nextTrial < order.size() && running.size() < parallel) {
            const size_t i = order[nextTrial++];
            tryScript(i);
            if (jobs[i].stage == Trying) running.push_back(&jobs[i].trial);
        }
        // In order: a script is compiled in the host only after those before it.
        bool progressed = false;
        while (nextSettled < nextTrial) {
            Job &job = jobs[order[nextSettled]];
            if (job.stage == Trying && job.trial.running()) break;
            if (job.stage == Trying) settle(order[nextSettled]);
            ++nextSettled;
            progressed = true;
        }
        if (progressed) continue;
        ScalerTrial::waitForAny(running, end);
    }
}
