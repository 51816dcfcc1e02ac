// ScalerTrial: one script compiler (the program stelvar-scalerc) that compiles scaling scripts
// one after another for the program, so that no compile holds the program up.
//
// The compiler cannot be interrupted once it runs, and some scripts within every bound of the
// shape scan still take it many seconds (long initializer lists of calls, thousands of
// erroneous statements). The compiler program holds each compile to a limit of processor time
// and ends itself at it; it sends back the compiled module as byte code, which the program
// loads (ScalerHost::load) in a few hundredths of the compile's time.
//
// The compiler is started with fork and exec from the calling thread. Between the two the child
// only makes async-signal-safe calls: it asks to be killed when the thread that started it
// ends (so no compiler outlives the program, even one killed with SIGKILL), puts its end of
// the socket on its standard input and output and executes the compiler. A fork of a program
// with many threads must not run more than that, since a lock another thread held at the fork
// stays held in the child.
//
// A compiler that ends (over its limit, crashed) takes only its current script with it; the
// owner starts another for the next. One that gives no answer within the script's wall-clock
// limit is killed. The destructor kills and reaps the compiler.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "acore/astring.h"

class ScalerTrial {
public:
    enum Outcome {
        Idle,      // no script given yet, or the last one's outcome taken (take())
        Running,   // the compiler works on the script
        Compiled,  // result 0, with the byte code (none for a script that shares entities)
        Failed,    // result < 0, with the messages and refusal
        OverLimit, // the compile took more processor time than its limit; the compiler has ended
        TimedOut,  // no answer within the wall-clock limit; the compiler was killed
        Crashed,   // the compiler ended without an answer (how: endText())
    };

    ScalerTrial() = default;
    ~ScalerTrial();
    ScalerTrial(const ScalerTrial &) = delete;
    ScalerTrial &operator=(const ScalerTrial &) = delete;

    // Starts the compiler program at path, resolving includes in scriptDirectory. False with
    // the reason when it could not be started.
    bool launch(const std::string &path, const AString &scriptDirectory, AString &why);
    // Whether the compiler runs and takes scripts (it has not ended).
    bool alive() const { return child > 0; }
    bool busy() const { return state == Running; }
    // Hands the compiler one script (alive() and not busy()). cpuLimitMs bounds the processor
    // time of its compile; wallDeadline (on monotonicNs()) the wait for its answer.
    void start(const AString &module, const AString &code, int cpuLimitMs, int64_t wallDeadline);
    // Sends what is left of the request, takes in what the compiler has sent, reaps a
    // compiler that ended and kills one past the wall-clock deadline.
    void update();
    // Kills and reaps the compiler (a script it was compiling ends as TimedOut).
    void stop();
    // Runs the compiler at a lower priority from now on, so that it yields to the program.
    void lowerPriority();
    // Stops the compiler where it is (SIGSTOP) so that it leaves its processor to another, and
    // lets it go on again (SIGCONT). Its processor time stands still meanwhile, and the wait for
    // its answer is lengthened by the pause.
    void pause();
    void resume();
    bool paused() const { return pausedAt != 0; }
    // The processor time the compiler has used since its current script was handed to it.
    int64_t scriptCpuNs() const;
    // Goes back to Idle once the outcome has been taken in.
    void take() { state = Idle; }

    Outcome outcome() const { return state; }
    pid_t pid() const { return child; }
    int fd() const { return socket; }
    bool wantsToWrite() const { return sent < request.size(); }
    int64_t deadline() const { return deadlineNs; }
    int cpuLimit() const { return limitMs; }
    int result() const { return compileResult; }
    const AString &messages() const { return messageText; }
    const AString &refusal() const { return refusalText; }
    // How long the compile and the test load of its byte code took, in nanoseconds.
    int64_t compileNs() const { return compileTime; }
    int64_t loadNs() const { return loadTime; }
    const std::string &byteCode() const { return compiled; }
    // For Crashed: how the compiler ended, as "signal 11" or "exit code 3".
    AString endText() const;
    // For Crashed: the compiler program could not be executed at all.
    bool couldNotRun() const;

    static int64_t monotonicNs();

private:
    int64_t cpuNs() const;
    void ended();
    void takeAnswer();

    Outcome state = Idle;
    pid_t child = -1;
    int socket = -1;
    int status = 0;
    std::string request;
    size_t sent = 0;
    std::string answer; // as received so far
    int64_t deadlineNs = 0;
    int64_t pausedAt = 0;
    int64_t cpuAtStart = 0;
    int limitMs = 0;
    int compileResult = 0;
    int64_t compileTime = 0;
    int64_t loadTime = 0;
    std::string compiled;
    AString messageText;
    AString refusalText;
};
