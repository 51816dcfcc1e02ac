// The audio signal processor inside the 3DO's CLIO chip.
//
// A small 16-bit machine with 1024 reachable words of code memory and three data memories. It runs
// one pass of its program per audio sample and leaves a stereo output word in its output memory.
// The owner (CLIO) writes code and input words from the ARM side, reads the output words, restarts
// the DSP through its run registers and asks for one output word per sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "acore/acore.h"
#include "machine/device.h"

class dsp3DO;

using uint32 = uint32_t;

// A native instrument routine: a member function of dsp3DO that runs one known instrument program
// from the word in PC and charges its own cycles. It receives the address of the instrument's first
// word and returns extra cycles (0 for the generated routines).
using dspRoutine = int (dsp3DO::*)(uint32_t location);

// One entry of the per-address binding table: which native routine runs at this code word.
// An all-zero entry binds nothing, and every write to that word invalidates the bindings.
struct dspBinding {
    dspRoutine routine = nullptr;
    uint16_t location = 0;  // first word of the instrument the routine belongs to
    uint16_t mayChange = 0; // bits of this code word that may change without a new bind pass
};

// One node of the trie of masked instrument code words. A node owns its children.
struct dspPatternNode {
    ATArray<int> terminals;                      // instruments whose pattern ends here, table order
    ATHash<uint32_t, dspPatternNode *> children; // keyed by a masked code word

    dspPatternNode() = default;
    dspPatternNode(const dspPatternNode &) = delete;
    dspPatternNode &operator=(const dspPatternNode &) = delete;
    ~dspPatternNode();
    dspPatternNode *insert(uint32_t key, int terminal);
    dspPatternNode *child(uint32_t key) const;
};

// One known instrument as registration takes it: its pattern (pairs of code word and control
// word: compare mask in the low half, relocation kind in the high half), its name, its routine
// and its entry list (0 first).
struct dspInstrumentEntry {
    const uint32_t *pattern;
    const char *name;
    uint32_t clock_count;
    uint32_t size;
    dspRoutine routine;
    const uint32_t *entries;
    int entryCount;
};

// The input FIFO hook. Besides the plain hook call, a generated routine reads a FIFO address as
// (channel, latch index): the latch's sample, the latch then refilled through the hook.
struct dspInFifoHook : ADelegate<uint16_t(uint32_t channel)> {
    using ADelegate<uint16_t(uint32_t channel)>::operator();
    uint16_t *latches = nullptr;
    uint16_t operator()(uint32_t channel, uint32_t latch) const
    {
        std::atomic_ref<uint16_t> word(latches[latch & 0x7F]);
        const uint16_t value = word.load(std::memory_order_relaxed);
        word.store((*this)(channel), std::memory_order_relaxed);
        return value;
    }
};

// A memory shared between the DSP and the ARM side, as the generated routines index it: every
// read and write of a word is one whole-word atomic access without ordering.
struct dspSharedWord {
    uint16_t &word;
    operator uint16_t() const { return std::atomic_ref<uint16_t>(word).load(std::memory_order_relaxed); }
    dspSharedWord &operator=(uint32_t value)
    {
        std::atomic_ref<uint16_t>(word).store(uint16_t(value), std::memory_order_relaxed);
        return *this;
    }
};
struct dspSharedMemory {
    uint16_t *words;
    dspSharedWord operator[](uint32_t index) const { return {words[index]}; }
};

// A 16-bit register the DSP changes while the ARM side may read it (PC and the instruction word):
// every access is one whole-word atomic access without ordering, so it reads and assigns like a
// plain uint16_t on either thread.
struct dspSharedRegister {
    uint16_t value = 0;
    operator uint16_t() const
    {
        return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(value)).load(std::memory_order_relaxed);
    }
    dspSharedRegister &operator=(uint32_t v)
    {
        std::atomic_ref<uint16_t>(value).store(uint16_t(v), std::memory_order_relaxed);
        return *this;
    }
    dspSharedRegister &operator++() { return *this = uint32_t(uint16_t(*this)) + 1; }
};

struct dspDecoded;

// What a decoded run keeps in memory: the operand latches M1, M2, A1, A2, BS, the last unshifted
// result with what its C and V follow from (the kind of operation and its operands, or C and V
// themselves in y), the rest of the registers a run changes, and internal memory itself.
struct dspArithState {
    uint16_t latch[8] = {};
    uint32_t result = 0;
    uint32_t a = 0, y = 0;
    uint32_t kind = 0;
    uint32_t flags = 0; // the flag word before the last result: as the run began or a full shift left it
    int taken = 0;      // the run ended at a branch taken: 1 before its shadow, 2 after; 3 in a
                        // native routine, which left PC, the prefetch and the shadow in the device
    int wait = 0;       // the compute wait
    uint16_t *iram = nullptr;
    dsp3DO *dsp = nullptr;            // for operands outside internal memory and the registers
    int floor = 0;                    // the cycle count where the budget ends
    const dspDecoded *stop = nullptr; // the last instruction run
    int budget = 0;                   // the cycles left after it
};
// The step of one word of a run (arithmetic, a control word, a branch or a move), which goes on
// with up to `left` - 1 words of the run after it while `budget` cycles last: the new Y from the
// old.
using dspArithStep = int32_t (*)(int32_t y, int left, int budget, dspArithState &state, const dspDecoded &d);

// How long the straight run of words with a step starting at an address is, and the code and
// decode generations it was found under.
struct dspRun {
    uint32_t codeEpoch = ~0u;
    uint32_t decodeEpoch = ~0u;
    uint16_t length = 0;
};

// A code word decoded once, together with the operand words that follow it, into the form the
// execution loop runs. It stays valid while the instruction word in Prefetch, the operand mask
// and the register window (RMAP, RBASE) are the ones it was decoded for and no write has touched
// its operand words: register operands are resolved to their data addresses when decoding. Kept
// to 56 bytes: a program's decoded forms must stay in the first-level cache beside its data.
struct dspDecoded {
    // Control words other than branches and moves run as they are; Reference marks an arithmetic
    // word with more operands than the form holds, run by the plain steps. InternalArithmetic is
    // arithmetic whose memory operands are all direct internal-memory words and whose shift is
    // fixed by the word: no access of it can reach the owner or read the flags. DirectArithmetic
    // has a fixed shift and direct memory operands anywhere. Both run through their `step`.
    enum Kind : uint8_t {
        Control,
        Arithmetic,
        Branch,
        Move,
        MoveSkip,
        Reference,
        InternalArithmetic,
        DirectArithmetic
    };
    // Operand sources: value in bits 0-15 (the data address for Direct, the address of the
    // address for Indirect), PC after the operand's code word in bits 16-26, source kind in
    // bits 27-28, the latch it loads (M1, M2, A1, A2, BS, or kNoLatch) in bits 29-31.
    enum Source : uint32_t { Immediate, Direct, Indirect };
    static constexpr uint32_t kNoLatch = 7;
    static constexpr int kMaxOperands = 4;
    // The key bit of a form with a native routine bound at its address: a key made from the
    // registers never has it.
    static constexpr uint64_t kNativeKey = uint64_t(1) << 48;
    static uint64_t keyOf(uint32_t word, uint32_t mask, uint32_t rmap, uint32_t rbase)
    {
        return uint64_t((word & 0xFFFF) | (mask & 0x1F) << 16 | (rmap & 7) << 24) | uint64_t(rbase & 0xFFFF)
                                                                                        << 32;
    }

    uint64_t key = ~uint64_t(0); // keyOf the registers the form was decoded for, | kNativeKey
    uint8_t kind = Control;
    uint8_t count = 0; // operands read
    uint8_t cycles = 0;
    uint8_t computeWait = 0;
    int8_t writeBack = -1; // operand whose address receives the result
    uint8_t assign = 0;    // bits 0-4: M1, M2, A1, A2, BS take the next operand in turn; for a
                           // branch, 1 when the word in its shadow is only fetched past
    uint8_t shift = 0;     // a shift fixed by the word: kind (1 left, 2 arithmetic right, 3 logical
                           // right) << 5 | amount; 0 for a shift done in full at run time
    uint8_t bs = 0;        // shift code from the word itself
    uint16_t word = 0;
    uint16_t endPc = 0;  // PC after the last operand word
    uint16_t target = 0; // branch target, or move destination (register or address field)
    uint16_t alu = 0;    // the arithmetic unit specialised for the word's operation and inputs
    uint32_t ops[kMaxOperands] = {};
    // InternalArithmetic and DirectArithmetic: the whole instruction, with the write-back
    // address in `target` (its index in internal memory for InternalArithmetic).
    dspArithStep step = nullptr;
    const dspDecoded *next = nullptr; // the form at endPc

    bool native() const { return key & kNativeKey; }
};
static_assert(sizeof(dspDecoded) == 56);

// The DSP's data address space as operands, moves and write-backs reach it (dsp3DO::ireadh and
// iwriteh, the address taken as 16 bits): three memories, and registers among their words. Reads
// find the registers in 0x0D0-0x0FF, over input memory; writes find them in 0x3E0-0x3FF, over
// output memory. A register with an EORam word keeps it at the address's low byte.
namespace dspAddress {
constexpr uint16_t InputMemory = 0x000;    // EIRam, 128 words seen twice; the DSP only reads it
constexpr uint16_t InternalMemory = 0x100; // IRam, 256 words seen twice
constexpr uint16_t OutputMemory = 0x300;   // EORam from here up; the DSP only writes it, reads give 0
constexpr int InputFifos = 13;
constexpr int OutputFifos = 4;
// Registers a read reaches.
constexpr uint16_t ReadRegisters = 0x0D0;
constexpr uint16_t EInFIFOStat = 0x0D0;  // one word per input FIFO: its status, from the owner
constexpr uint16_t EOutFIFOStat = 0x0E0; // one word per output FIFO: its status, from the owner
constexpr uint16_t Random = 0x0EA;       // the next number of the random generator
constexpr uint16_t AudioOutStatus = 0x0EB;
constexpr uint16_t Sema4Status = 0x0EC;
constexpr uint16_t Sema4Data = 0x0ED;
constexpr uint16_t PC = 0x0EE;
constexpr uint16_t CountDown = 0x0EF;
constexpr uint16_t EInFIFOStore = 0x0F0; // one word per input FIFO: its latch, then refilled
// Registers a write reaches.
constexpr uint16_t WriteRegisters = 0x3E0;
constexpr uint16_t Sema4StatusWrite = 0x3EC; // the DSP's acknowledge: Sema4Status |= 1
constexpr uint16_t Sema4DataWrite = 0x3ED;   // the DSP's message: Sema4Data, Sema4Status = 4
constexpr uint16_t GenerateInterrupt = 0x3EE;
constexpr uint16_t EOutFIFO = 0x3F0; // one word per output FIFO
constexpr uint16_t FlushOutputFifo = 0x3FD;

// Whether a 16-bit address is one of the `count` words from `first`.
constexpr bool within(uint32_t address, uint32_t first, uint32_t count)
{
    return address - first < count;
}
// Whether a 16-bit address is in internal memory, the one part without registers.
constexpr bool isInternal(uint32_t address)
{
    return within(address, InternalMemory, OutputMemory - InternalMemory);
}
} // namespace dspAddress

class dsp3DO : public Device {
public:
    // Sizes of the memories in 16-bit words.
    static constexpr int kCodeWords = 2048; // PC reaches the first 1024 only
    static constexpr int kInputWords = 128;
    static constexpr int kInternalWords = 256;
    static constexpr int kOutputWords = 256;
    static constexpr int kRingSize = 46;
    static constexpr int kSliceCycles = 568;
    static constexpr uint16_t kSleepWord = 0x8380;

    // Output memory words with a fixed role.
    static constexpr int kAudioOutStatus = 0xEB;
    static constexpr int kSema4Status = 0xEC;
    static constexpr int kSema4Data = 0xED;
    static constexpr int kInterruptWord = 0xEE;
    static constexpr int kFrameLength = 0xEF;
    static constexpr int kLeftSample = 0xFE;
    static constexpr int kRightSample = 0xFF;

    dsp3DO(const AString &name, Device *parent);
    ~dsp3DO() override;

    void reset() override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;
    void event(int code) override;

    // Owner operations.
    void restart(bool useFrameLength);
    void writeEIRam(uint32_t index, uint16_t value);
    uint16_t readEORam(uint32_t index);
    // Stores one code word from the ARM side, applying the code-change rule first.
    void writeCode(uint32_t index, uint16_t value);
    // The semaphore as the ARM side sees it.
    void writeSemaphore(uint16_t value);
    uint32_t readSemaphore();
    // The random register as the ARM side sees it: advances the same generator as address 0xEA.
    uint16_t readRandom();
    // The run register: bit 0 run, bit 2 frame started; reads 1 in bit 0 while no frame runs.
    uint32_t readRunControl();
    void writeRunControl(uint32_t value);
    uint16_t readPC() const;
    uint16_t readPrefetch() const;

    // Sample production.
    int nextSample();
    int step();
    int workerBody(void *data);

    // Waits until the worker thread is idle; nothing when not threaded.
    void pauseWorker();

    // Data address space.
    // Internal memory (0x100-0x2FF, two aliased pages) is reached inline: the generated routines
    // read and write it on every operand.
    uint16_t ireadh(uint32_t address)
    {
        if (dspAddress::isInternal(address & 0xFFFF)) return IRam[address & 0xFF];
        return readOutsideInternal(address);
    }
    void iwriteh(uint32_t address, uint16_t value)
    {
        if (dspAddress::isInternal(address & 0xFFFF))
            IRam[address & 0xFF] = value;
        else
            writeOutsideInternal(address, value);
    }
    uint16_t readOutsideInternal(uint32_t address);
    void writeOutsideInternal(uint32_t address, uint16_t value);
    // Register pages selected by RMAP (rows) and bits 3-2 of the register number (columns).
    static constexpr uint16_t kRegisterPages[8][4] = {
        {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300},
        {0x000, 0x100, 0x200, 0x300}, {0x000, 0x000, 0x300, 0x300}, {0x100, 0x100, 0x200, 0x200},
        {0x000, 0x000, 0x200, 0x300}, {0x000, 0x100, 0x300, 0x300},
    };
    // The data address of register r in the window of RMAP rmap and RBASE rbase.
    static uint16_t registerAddress(uint32_t r, uint32_t rmap, uint32_t rbase)
    {
        return uint16_t(((r & 7) ^ rbase) | kRegisterPages[rmap & 7][(r >> 2) & 3]);
    }
    uint16_t RegAddress(uint32_t r) const { return registerAddress(r, RMAP, RBASE); }
    // The code word at an address as the fetch sees it: a Sleep word past the reachable code.
    uint16_t codeWordAt(uint16_t address) const
    {
        if (address > 0x3FF) return kSleepWord;
        return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(NMem[address]))
            .load(std::memory_order_relaxed);
    }
    // A direct operand's read outside internal memory during a decoded run: PC and the cycle
    // count as the run has them, the rest as ireadh reads it.
    uint16_t readOperand(uint32_t address, uint32_t pc, int countDown);
    // The decoded form at a (target of a branch taken inside a run) when it starts a run valid for
    // the registers and code as they are now, with the run's length; nullptr otherwise.
    const dspDecoded *runAt(uint32_t a, int &length);

    // Instruction steps (exposed for the native routines and the tests).
    void decodeOperandNeeds();
    int fetchOperands();
    void executeArithmetic();
    int executeControl();
    int executeBranch();
    int executeMove();
    void frameStart();
    // Registers the compiled-in instrument table (the generated registration).
    void registerInstruments();
    // Registers a table of instruments, replacing whatever was registered before.
    void registerInstruments(const dspInstrumentEntry *table, int count);
    void bindInstruments();
    // "DSP Instruments:\n" and one line per instrument found by the last bind pass. Safe to call
    // from any thread while the worker binds.
    AString instrumentsInfo() const;

    // Branch condition table indexed by the five flag bits X | Z<<1 | V<<2 | N<<3 | C<<4; bit k is
    // branch condition k for those flags.
    static const uint32_t brunch_rom[32];

    // Memories (host order).
    uint16_t NMem[kCodeWords];
    uint16_t EIRam[kInputWords];
    uint16_t IRam[kInternalWords];
    uint16_t EORam[kOutputWords];

    // Registers.
    dspSharedRegister PC;
    dspSharedRegister Prefetch;
    uint32_t LR = 0;
    uint16_t RBASE = 0;
    uint16_t RMAP = 0;
    int16_t M1 = 0, M2 = 0, A1 = 0, A2 = 0;
    int32_t Y = 0;
    // Flags X bit 0, Z bit 1, V bit 2, N bit 3, C bit 4; the upper bits are never changed.
    // Both the interpreter and generated routines use this one word: AluFlags as a whole, or the
    // single bits through `flags`.
    // The operand mask rides along in `flags` (past the flag word) so generated routines reach it
    // as flags.OP_MASK.
    union {
        uint32_t AluFlags = 0;
        struct {
            uint32_t X : 1, Z : 1, V : 1, N : 1, C : 1, rest : 27;
            uint16_t OP_MASK;
        } flags;
    };
    uint16_t &OperandMask = flags.OP_MASK;
    bool JustBrunch = false;
    int32_t ComputeWait = 0;
    int16_t CountDown = 0;
    bool Work = false;
    uint32_t RunControl = 0;
    uint32_t RndSeed = 0;

    // Members in the form the generated routines use (their other spellings of member names
    // are in dsp3do/dsp_3do_context.h, which only generated code includes).
    // The input and output memories are shared with the ARM side, which reaches them on the
    // emulation thread while a threaded DSP runs: the routines read and write them whole-word.
    dspSharedMemory eiram{EIRam};
    dspSharedMemory eoram{EORam};
    // Code memory as the routines read it: whole words, since the ARM side may rewrite relocatable
    // fields while a threaded DSP runs. The generated sources spell it NMem.
    dspSharedMemory codeWords{NMem};
    // The frame's run flag as the routines clear it; the ARM side reads it through the run register.
    struct dspSharedFlag {
        bool &flag;
        dspSharedFlag &operator=(bool value)
        {
            std::atomic_ref<bool>(flag).store(value, std::memory_order_relaxed);
            return *this;
        }
    } workFlag{Work};

    // Helpers of the generated routines: the special read addresses, the shifts with the flags
    // they read and write (the flag arguments are always the device's own flags), and the read
    // of an operand that feeds no latch.
    uint16_t fastrand();
    uint16_t AudioOutStatus() const;
    uint16_t Sema4Status() const;
    uint16_t Sema4Data() const;
    // Saturation after an overflow: the largest value of the sign the result should have had.
    int32_t dspCLIP(int32_t y, uint32_t v, uint32_t n) const
    {
        if (!v) return y;
        return int32_t(n ? 0x7FFFF000u : 0x80000000u);
    }
    int32_t dspRRX(int32_t y, uint32_t carry);
    int32_t dspBShift(int32_t y, uint32_t code, uint32_t, uint32_t, uint32_t)
    {
        return int32_t(shiftResult(uint32_t(y), int(code)));
    }
    void dspTouch(uint32_t address)
    {
        // Only reads of the registers change anything.
        if (dspAddress::within(address & 0xFFFF, dspAddress::ReadRegisters,
                               dspAddress::InternalMemory - dspAddress::ReadRegisters))
            ireadh(address);
    }
    // The shifter: the result shifted by a 5-bit code and cut to 20 bits; RRX updates C.
    uint32_t shiftResult(uint32_t r, int code);

    // Working values of the current instruction (not saved).
    uint16_t BS = 0;
    bool needM1 = false, needM2 = false, needA1 = false, needA2 = false, needBS = false;
    bool writeBackPending = false;
    uint16_t writeBackAddress = 0;
    uint16_t tmp_clock = 0;

    // Device-level members.
    bool threaded = false; // the option "Multy Task DSP"
    std::atomic<bool> stopWorker{false};
    int mutex = -1;
    int thread = -1;
    bool codeChanged = true;
    dspBinding bindings[kCodeWords];

    // Runs every instruction through the plain decode-on-every-pass steps above instead of the
    // decoded form (the reference the decoded form is checked against).
    bool referenceDecode = false;

    // Hooks into the owner, bound by it to its own DMA and interrupt functions through
    // bindHooks. An unbound hook reads as 0 and drops writes. The hooks must leave the DSP
    // alone: a decoded run calls them with its registers held aside.
    template <class Owner>
    struct Hooks {
        uint32_t (Owner::*EInFIFOStat)(uint32_t channel) = nullptr;
        uint32_t (Owner::*EOutFIFOStat)(uint32_t channel) = nullptr;
        uint16_t (Owner::*EInFIFOStore)(uint32_t channel) = nullptr;
        void (Owner::*EOutFIFO)(uint32_t channel, uint16_t value) = nullptr;
        void (Owner::*GenerateInterrupt)() = nullptr;
    };
    // Binds the five hooks to the owner's member functions, replacing every earlier binding.
    //     dsp->bindHooks(this, {.EOutFIFO = &MyOwner::outFifo, ...});
    template <class Owner>
    void bindHooks(Owner *owner, const Hooks<std::type_identity_t<Owner>> &hooks)
    {
        EInFIFOStat.bind(owner, hooks.EInFIFOStat);
        EOutFIFOStat.bind(owner, hooks.EOutFIFOStat);
        EInFIFOStore.bind(owner, hooks.EInFIFOStore);
        EOutFIFO.bind(owner, hooks.EOutFIFO);
        GenerateInterrupt.bind(owner, hooks.GenerateInterrupt);
    }
    ADelegate<uint32_t(uint32_t channel)> EInFIFOStat;          // reads of 0xD0-0xDC
    ADelegate<uint32_t(uint32_t channel)> EOutFIFOStat;         // reads of 0xE0-0xE3
    dspInFifoHook EInFIFOStore;                                 // reads of 0xF0-0xFC
    ADelegate<void(uint32_t channel, uint16_t value)> EOutFIFO; // writes of 0x3F0-0x3F3
    ADelegate<void()> GenerateInterrupt;                        // writes of 0x3EE

private:
    int runSlice();
    void markFrameStart();
    void setWork(bool value) { std::atomic_ref<bool>(Work).store(value, std::memory_order_relaxed); }
    int executeStep(bool allowNative);
    int discardShadowWord();
    // Decoded execution: the form of instruction word `word` fetched from address a, for the
    // operand mask and register window given.
    void decodeAt(uint32_t a, uint16_t word, uint32_t mask, uint32_t rmap, uint32_t rbase, dspDecoded &d);
    void decodeForm(uint32_t a, uint16_t word, uint32_t mask, uint32_t rmap, uint32_t rbase, dspDecoded &d);
    // The step of a form with a native routine bound at its address.
    static int32_t nativeStep(int32_t y, int left, int budget, dspArithState &s, const dspDecoded &d);
    // Finds the run starting at a (already decoded for the current registers): the straight line
    // of words with a step after it, decoding them as needed.
    void findRun(uint32_t a);
    int runArithmetic(const dspDecoded &d);
    int runMove(const dspDecoded &d);
    int runNative(uint32_t address);
    int runReference();
    // Answers false when a native routine it ran ended the frame (cleared the run flag).
    bool runDecoded();
    uint16_t operandAddress(uint32_t op);
    void invalidateDecoded();
    uint16_t readData(uint32_t address)
    {
        // Internal memory (two aliased pages) is by far the most read; the rest has side effects.
        if (dspAddress::isInternal(address)) return IRam[address & 0xFF];
        return ireadh(address);
    }
    void writeData(uint32_t address, uint16_t value)
    {
        if (dspAddress::isInternal(address))
            IRam[address & 0xFF] = value;
        else
            iwriteh(address, value);
    }
    // The arithmetic unit: result, flags and shift of word w with shift code bs, into Y.
    void arithmeticUnit(uint16_t w, int bs);
    // The same without the shift: sets the flags and returns the unshifted result.
    uint32_t aluResult(uint16_t w);
    void fetchNext();

    // The output word of a sample: the left sample in the upper half, the right in the lower.
    int outputWord() const
    {
        const auto word = [this](int index) {
            return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(EORam[index]))
                .load(std::memory_order_relaxed);
        };
        return int(uint32_t(word(kLeftSample)) << 16 | word(kRightSample));
    }

    void publishInstrumentLines();

    // Decoded forms by address of the instruction word. decodeStale[a] is set (from the ARM side's
    // thread too) when a code write may have touched the words the form at a was made from.
    dspDecoded decoded[1024];
    uint8_t decodeStale[1024];
    // Runs by first address. A run stays valid while no code word has been written (codeEpoch,
    // counted from any thread) and no form decoded (decodeEpoch).
    dspRun runs[1024];
    std::atomic<uint32_t> codeEpoch{0};
    uint32_t decodeEpoch = 0;

    // Output ring between the worker (producer) and nextSample (consumer).
    uint32_t outputRing[kRingSize];
    std::atomic<int> ringWrite{0};
    std::atomic<int> ringRead{0};

public:
    // Instrument table and bindings.
    uint16_t patternMask[1024];
    dspPatternNode *patternTree = nullptr;
    ATHash<AString, dspRoutine> instruments;
    ATHash<AString, int> instruments_entries;
    const dspInstrumentEntry *instrumentTable = nullptr;
    int instrumentCount = 0;
    ATArray<AString> instrumentLines;

    // The native instrument routines (declared in the generated text's own integer names).
#include "dsp3do/generated/dsp_3do_instruments_dec.h"

private:
    // The instrument list text as the last bind pass left it, for readers on other threads.
    mutable std::mutex infoLock;
    std::string infoText = "DSP Instruments:\n";
};
