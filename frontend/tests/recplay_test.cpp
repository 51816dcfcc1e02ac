// Gameplay recording and playback without a window: the file streamer, the layout of a new
// recording, the cadence of its key frames, a Master System play-through recorded with
// scripted input and random numbers and replayed frame for frame (also after seeking to full
// and delta key frames, and after continuing a played file), a recording that may only be
// read, and damaged recordings, which never start or end their playback cleanly with the
// machine as it was.
#define STELVAR_FUZZ_ALL_HARNESSES
#include "fuzz/fuzz_corpus.h"
#include "fuzz/fuzz_recplay.cpp"

#include "8bit/platform_cv.h"
#include "8bit/platform_sms.h"
#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/apack.h"
#include "acore/aqt.h"
#include "frontend/recplay.h"
#include "frontend/streamer.h"
#include "frontend/tests/recplay_machine.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/ordinary_user.h"
#include "testsupport/read_only_file.h"
#include "testsupport/recording_frontend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    return Bytes(all.begin(), all.end());
}

void writeBytes(const QString &name, const Bytes &bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(Bytes &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::string tagText(uint32_t tag)
{
    return std::string{char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24)};
}

// A recording taken apart into its chunks, each its head and everything after the head.
struct Chunk {
    saveStateChunk head;
    Bytes body;
    std::string tag() const { return tagText(head.tag); }
    std::string header() const
    {
        if (head.value & (recSession::ParameterBit | recSession::PackedBit)) return {};
        return std::string(body.begin(), body.begin() + std::min<size_t>(head.headerLength, body.size()));
    }
    Bytes payload() const
    {
        const size_t skip = header().size();
        Bytes raw(body.begin() + std::min(skip, body.size()), body.end());
        if (!(head.value & recSession::PackedBit)) return raw;
        AData out;
        out.lzUnpack(raw.data(), int(raw.size()), -1);
        return Bytes(out.constData(), out.constData() + out.size());
    }
};

std::vector<Chunk> chunksOf(const Bytes &file)
{
    std::vector<Chunk> chunks;
    size_t at = 0;
    while (at + 16 <= file.size()) {
        Chunk c;
        c.head = saveStateChunk::fromBytes(file.data() + at);
        if (c.head.totalLength < 16 || at + c.head.totalLength > file.size()) break;
        c.body.assign(file.begin() + long(at) + 16, file.begin() + long(at + c.head.totalLength));
        chunks.push_back(c);
        at += c.head.totalLength;
    }
    return chunks;
}

Bytes joined(const std::vector<Chunk> &chunks)
{
    Bytes out;
    for (const Chunk &c : chunks) {
        uint8_t head[16];
        c.head.toBytes(head);
        out.insert(out.end(), head, head + 16);
        out.insert(out.end(), c.body.begin(), c.body.end());
    }
    return out;
}

// Replaces a chunk's payload with bytes, packed when the chunk is packed.
void setPayload(Chunk &c, const Bytes &payload)
{
    Bytes body(c.body.begin(), c.body.begin() + long(c.header().size()));
    if (c.head.value & recSession::PackedBit) {
        AData packed;
        packed.lzPack(payload.data(), int(payload.size()), 16);
        body.insert(body.end(), packed.constData(), packed.constData() + packed.size());
    } else {
        body.insert(body.end(), payload.begin(), payload.end());
    }
    c.body = body;
    c.head.totalLength = uint32_t(16 + body.size());
}

// ---------------------------------------------------------------- streamer

struct StreamerRun {
    std::unique_ptr<Streamer> s;
    StreamerRun(const QString &name, int ring = 0x10000) : s(std::make_unique<Streamer>(name, ring, ring))
    {
        s->start(QThread::InheritPriority);
    }
    ~StreamerRun() { finish(); }
    void finish()
    {
        if (!s) return;
        s->stop();
        s->wait();
        s.reset();
    }
};

TEST(Streamer, RingBuffers)
{
    const struct {
        int asked, bytes;
    } cases[] = {{0, 65537}, {100, 65537}, {65535, 65537}, {65536, 65537}, {0x400000, 0x400001}};
    for (const auto &c : cases) EXPECT_EQ(Streamer::ringBytes(c.asked), c.bytes) << c.asked;
}

TEST(Streamer, WriteReadSeekTruncate)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("s.bin");
    Bytes pattern(300000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + (i >> 9));
    {
        // More than a ring's worth, then stop at once: every byte reaches the file.
        StreamerRun run(name);
        EXPECT_TRUE(run.s->waitOpened());
        EXPECT_EQ(run.s->write(pattern.data(), int(pattern.size())), int(pattern.size()));
        EXPECT_EQ(run.s->write(pattern.data(), 0), 0);
    }
    EXPECT_EQ(readBytes(name), pattern);

    StreamerRun run(name);
    EXPECT_EQ(run.s->size(), int64_t(pattern.size()));
    // Read-ahead is dropped by a seek: the read returns bytes of the new position.
    Bytes got(100);
    run.s->seek(0);
    EXPECT_EQ(run.s->read(got.data(), 100), 100);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin()));
    run.s->seek(250000);
    EXPECT_EQ(run.s->read(got.data(), 100), 100);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + 250000));
    // At the end: the bytes that were left, then atEnd.
    run.s->seek(int64_t(pattern.size()) - 30);
    EXPECT_EQ(run.s->read(got.data(), 100), 30);
    EXPECT_TRUE(run.s->atEnd());
    EXPECT_EQ(run.s->read(got.data(), 10), 0);
    // A write after a seek into the middle still lands at the end.
    run.s->seek(1000);
    const uint8_t tail[3] = {1, 2, 3};
    run.s->write(tail, 3);
    run.s->idle();
    EXPECT_EQ(run.s->size(), int64_t(pattern.size()) + 3);
    // Seek and truncate cut the file there; the next write appends at the cut.
    run.s->seek(5000);
    run.s->truncate();
    EXPECT_EQ(run.s->size(), 5000);
    run.s->write(tail, 3);
    run.finish();
    Bytes expected(pattern.begin(), pattern.begin() + 5000);
    expected.insert(expected.end(), tail, tail + 3);
    EXPECT_EQ(readBytes(name), expected);
    EXPECT_FALSE(run.s);
}

TEST(Streamer, OpenAndWriteErrors)
{
    QTemporaryDir dir;
    {
        // A file that may grow to 16 bytes only: the writes past that fail and are recorded.
        const QString name = dir.filePath("small.recplay");
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 16;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        StreamerRun full(name);
        const bool opened = full.s->waitOpened();
        const uint8_t bytes[64] = {};
        full.s->write(bytes, 64);
        full.s->idle();
        const bool failed = full.s->writeFailed();
        full.finish();
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_TRUE(opened);
        EXPECT_TRUE(failed);
        EXPECT_EQ(readBytes(name).size(), 16u);
    }

    // Only a regular file is opened: a FIFO (which would hold the thread in a read for
    // good), a device and a directory are files that cannot be opened, and stay as they were.
    const std::string fifo = dir.filePath("fifo.recplay").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.recplay"));
    for (const QString &special : {QString::fromStdString(fifo), dir.filePath("folder.recplay"),
                                   QStringLiteral("/dev/full"), QStringLiteral("/dev/zero")}) {
        StreamerRun run(special);
        EXPECT_FALSE(run.s->waitOpened()) << special.toStdString();
        uint8_t byte = 0;
        EXPECT_EQ(run.s->read(&byte, 1), 0) << special.toStdString();
        EXPECT_EQ(run.s->size(), 0) << special.toStdString();
    }
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.recplay")).isDir());

    StreamerRun run("/nonexistent-folder/x/record.recplay");
    EXPECT_FALSE(run.s->waitOpened());
    EXPECT_EQ(run.s->openState(), int(Streamer::OpenFailed));
    uint8_t byte = 0;
    EXPECT_EQ(run.s->read(&byte, 1), 0);
    EXPECT_TRUE(run.s->atEnd());
    run.s->write(&byte, 1);
    run.s->idle();
    EXPECT_TRUE(run.s->writeFailed());
}

// ---------------------------------------------------------------- a Master System with dice

// The machine rolls two dice per frame through the host's random numbers; the rolls are a
// state item, so they travel with key frames.
class diceDevice : public Device {
public:
    explicit diceDevice(Device *parent) : Device("Dice", parent)
    {
        registerItem("Rolls", rolls, "32@h", 0, 2);
    }
    uint32_t rolls[2] = {};
};

class diceSMS : public platformSMS {
public:
    diceSMS() : dice(new diceDevice(this)) {}
    ~diceSMS() override { delete dice; }
    void runFrame() override
    {
        for (uint32_t &roll : dice->rolls) roll = uint32_t(gFrontend->xRandom());
        platformSMS::runFrame();
    }
    diceDevice *dice;
};

struct testSession : recSession {
    int powerOffs = 0;
    bool continueAnswer = false;
    int continueAsked = 0;
    QStringList finished;
    uint32_t dice = 12345;
    ATArray<recMediaSign> mediaSignatures() override
    {
        recMediaSign sign;
        sign.slot = "CARTRIDGE";
        sign.signature.size = 0x20000;
        const uint8_t md5[16] = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        sign.signature.md5 = AData(md5, 16);
        ATArray<recMediaSign> signs;
        signs.append(sign);
        return signs;
    }
    AData thumbnailPng() override { return AData("\x89PNG", 4); }
    bool askContinueRecording() override
    {
        ++continueAsked;
        return continueAnswer;
    }
    void cannotContinue(const QString &name) override { notContinued.append(name); }
    QStringList notContinued;
    void finishRecord(const QString &name) override { finished.append(name); }
    void powerOff() override { ++powerOffs; }
    int drawRandom() override
    {
        dice = dice * 1664525u + 1013904223u;
        return int(dice >> 3);
    }
};

constexpr int kRate = 1400;

struct FrameHash {
    uint64_t picture = 0, sound = 0;
    uint32_t rolls[2] = {};
    bool operator==(const FrameHash &o) const
    {
        return picture == o.picture && sound == o.sound && rolls[0] == o.rolls[0] && rolls[1] == o.rolls[1];
    }
};

uint64_t fnv(const void *data, size_t bytes)
{
    uint64_t hash = 1469598103934665603ull;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// The host of the machine: the cartridge, the live controllers, and the session serving the
// machine's input and random numbers and counting its sound frames.
struct RecHost : RecordingFrontend {
    Bytes cart = masterSystemCart();
    testSession session;
    std::unique_ptr<diceSMS> machine;
    // The sound-frame count at the start of each frame, by frame.
    std::vector<uint32_t> frameStart;

    // A "second" of recorded time is a little less than 2 frames (about 1473 sound frames),
    // so a short run has many delta key frames and a few full ones.
    explicit RecHost(int rate = kRate)
    {
        machine = std::make_unique<diceSMS>();
        session.platform = machine.get();
        session.liveInput = &inputData;
        session.sampleRate = rate;
        session.setOptions(ATArray<int>().append(0), platformSMS::description());
    }
    int xMediaRead(int index, void *buffer, int size) override { return readCart(cart, index, buffer, size); }
    AString xMediaDigest(int index) override { return index == 0 ? AString("cafe") : AString(); }
    ATArray<feInputData> *xGetInputData() override { return session.xGetInputData(); }
    int xRandom() override { return session.xRandom(); }
    void xPushAudio(const void *frame, int bytes) override
    {
        RecordingFrontend::xPushAudio(frame, bytes);
        session.countSample();
    }
    void setPad(int frame)
    {
        while (inputData.count() < 2) inputData.append(feInputData());
        // Right for a while, then a changing button on the first pad; START twice.
        for (uint32_t control = 0; control < 7; ++control) {
            bool down =
                control == 3 ? (frame >= 16 && frame < 22) : (frame >= 30 && (frame / 5) % 6 == int(control));
            if (control == 6) down = (frame >= 24 && frame < 27) || (frame >= 60 && frame < 63);
            inputData[0].controls[control].value = down ? 1 : 0;
        }
        inputData[1].controls[6].value = frame == 25 ? 1 : 0;
    }
    void clearPads() { inputData.clear(); }
    // One tick of the main loop: the key-frame tick, then the frame.
    FrameHash frame()
    {
        frameStart.push_back(session.sampleCounter);
        session.recKeyFrame();
        audio.clear();
        machine->runFrame();
        FrameHash h;
        h.picture = fnv(lastPicture().data(), lastPicture().size());
        h.sound = fnv(audio.data(), audio.size() * 2);
        h.rolls[0] = machine->dice->rolls[0];
        h.rolls[1] = machine->dice->rolls[1];
        return h;
    }
    std::vector<FrameHash> run(int frames, const std::function<void(int)> &script = {}, int first = 0)
    {
        std::vector<FrameHash> out;
        for (int i = 0; i < frames; ++i) {
            if (script) script(first + i);
            out.push_back(frame());
        }
        return out;
    }
    std::vector<uint8_t> state() { return machineState(*machine); }
};

// Collects the log lines of a scope.
struct LogCapture {
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    aLogSink previous;
    LogCapture()
    {
        lines().clear();
        previous = aSetLogSink([](const AString &text) { lines().append(toQString(text)); });
    }
    ~LogCapture() { aSetLogSink(previous); }
    int count(const QString &part) const { return int(lines().filter(part).count()); }
};

// Records frames of the machine with the scripted pads; the per-frame hashes.
std::vector<FrameHash> recordRun(RecHost &host, const QString &name, int frames)
{
    EXPECT_TRUE(host.session.recStart(name));
    std::vector<FrameHash> hashes = host.run(frames, [&host](int f) { host.setPad(f); });
    host.session.recStart(QString());
    return hashes;
}

// ---------------------------------------------------------------- layout and cadence

// The small machine of the fuzz harness with a session and no controllers.
struct SmallRig {
    recFuzz::optionMachine machine;
    recFuzz::session s;
    ATArray<feInputData> live;
    SmallRig()
    {
        s.platform = &machine;
        s.liveInput = &live;
    }
};

TEST(Recording, HeaderLayout)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("layout.recplay");
    RecHost host;
    recordRun(host, name, 3);
    ASSERT_EQ(host.session.finished, QStringList{name});
    const std::vector<Chunk> chunks = chunksOf(readBytes(name));
    ASSERT_GT(chunks.size(), 12u);
    EXPECT_EQ(chunks[0].tag(), "RECR");
    EXPECT_EQ(chunks[0].header(), "2.1");
    EXPECT_EQ(chunks[0].head.totalLength, 19u);
    EXPECT_EQ(chunks[1].tag(), "PVER");
    EXPECT_EQ(chunks[1].header(),
              "SMS:" + std::to_string(uint16_t(host.machine->platformVersion())) + ":2.8");
    EXPECT_EQ(chunks[2].tag(), "TIME");
    EXPECT_FALSE(chunks[2].payload().empty());
    EXPECT_EQ(chunks[3].tag(), "IMAG");
    EXPECT_EQ(chunks[3].payload(), (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(chunks[4].tag(), "SIGN");
    EXPECT_EQ(chunks[4].header(), "CARTRIDGE");
    dumpSignature sign;
    const Bytes signBytes = chunks[4].payload();
    EXPECT_TRUE(sign.fromData(AData(signBytes.data(), int(signBytes.size()))));
    EXPECT_EQ(sign.size, 0x20000);

    // Devices children first, the machine's own DVER (empty path) last; item offsets run
    // on from 0 by the item sizes.
    size_t i = 5;
    uint32_t offset = 0;
    std::string lastPath = "-";
    while (i < chunks.size() && (chunks[i].tag() == "DVER" || chunks[i].tag() == "ITEM")) {
        if (chunks[i].tag() == "DVER") {
            lastPath = chunks[i].header();
            EXPECT_EQ(chunks[i].payload().size(), 2u);
            Device *device = host.machine->findChild(AString(lastPath.c_str()));
            ASSERT_TRUE(device) << lastPath;
            EXPECT_EQ(int16_t(chunks[i].payload()[0] | chunks[i].payload()[1] << 8), device->stateVersion());
        } else {
            Device *device = host.machine->findChild(AString(lastPath.c_str()));
            const int at = device->registry()->indexOf(AString(chunks[i].header().c_str()));
            ASSERT_GE(at, 0) << chunks[i].header();
            EXPECT_EQ(le32(chunks[i].payload().data()), offset) << chunks[i].header();
            offset += uint32_t(device->registry()->valueAt(at).size);
        }
        ++i;
    }
    EXPECT_EQ(lastPath, "");
    EXPECT_EQ(chunks[i - 1].tag(), "ITEM") << "the machine's items follow its DVER";
    ASSERT_LT(i + 1, chunks.size());
    EXPECT_EQ(chunks[i].tag(), "SMRT");
    EXPECT_EQ(le32(chunks[i].payload().data()), uint32_t(kRate));
    const Chunk &save = chunks[i + 1];
    EXPECT_EQ(save.tag(), "SAVE");
    EXPECT_EQ(save.head.value, 6u);
    EXPECT_EQ(save.head.headerLength, 0u);
    EXPECT_EQ(save.payload().size(), offset);

    // Every frame asks for two random numbers, then the input once.
    std::vector<std::string> after;
    for (size_t k = i + 2; k < chunks.size(); ++k) after.push_back(chunks[k].tag());
    EXPECT_EQ(after, (std::vector<std::string>{"SEED", "SEED", "INPT", "SEED", "SEED", "INPT", "SAVE", "SEED",
                                               "SEED", "INPT"}));
    const Chunk &input = chunks[i + 4];
    EXPECT_EQ(input.head.value, 6u);
    EXPECT_EQ(input.head.headerLength, host.frameStart[0]);
    const Bytes record = input.payload();
    ASSERT_EQ(record.size(), 4u + 2 * 8 + 7 * 12 + 12 + 4);
    EXPECT_EQ(le32(record.data()), 2u);
}

TEST(Recording, EmptyInputRecord)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("empty.recplay");
    SmallRig rig;
    recFuzz::optionMachine &machine = rig.machine;
    recFuzz::session &s = rig.s;
    machine.tickCounter = 0x01020304;
    s.recStart(name);
    s.xGetInputData();
    s.recStart(QString());
    const std::vector<Chunk> chunks = chunksOf(readBytes(name));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().tag(), "INPT");
    EXPECT_EQ(chunks.back().payload(), (Bytes{0, 0, 0, 0, 4, 3, 2, 1}));
}

// The SAVE flags of a recording made with an interval, as a string: F full, D delta.
std::string keyFrames(int interval, int rate, int ticks, uint32_t startCounter = 0)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("cadence.recplay");
    SmallRig rig;
    recFuzz::optionMachine &machine = rig.machine;
    recFuzz::session &s = rig.s;
    s.sampleRate = rate;
    s.keyFrameInterval = interval;
    s.recStart(name);
    s.sampleCounter = s.lastKeyFrameSample = startCounter;
    for (int t = 0; t < ticks; ++t) {
        s.recKeyFrame();
        machine.step(uint32_t(t));
        for (int k = 0; k < 10; ++k) s.countSample();
    }
    s.recStart(QString());
    std::string flags;
    const std::vector<Chunk> chunks = chunksOf(readBytes(name));
    bool first = true;
    for (const Chunk &c : chunks)
        if (c.tag() == "SAVE") {
            if (!first) flags += (c.head.value & 1) ? 'D' : 'F';
            first = false;
        }
    return flags;
}

TEST(Recording, KeyFrameCadence)
{
    // With 10 sound frames per tick and a rate of 10, one key frame per tick per second of
    // interval (every tick at interval 0); the number of deltas after a full key frame is
    // (interval + 60) / (interval + 1).
    const struct {
        int interval, step, deltas;
    } cases[] = {
        {1, 1, 30},    {2, 2, 20},  {5, 5, 10},    {10, 10, 6}, {30, 30, 2}, {58, 58, 2},
        {59, 59, 1},   {60, 60, 1}, {120, 120, 1}, {0, 1, 60}, // every tick, 60 deltas after each full one
        {-1, 1, 60},                                           // below 0: taken as 0, no division by zero
        {-1000, 1, 60}};
    for (const auto &c : cases) {
        const std::string flags = keyFrames(c.interval, 10, c.step * (2 * c.deltas + 3) + 1);
        const std::string period = "F" + std::string(size_t(c.deltas), 'D');
        EXPECT_EQ(flags.substr(0, 2 * period.size()), std::string(size_t(c.deltas), 'D') + period + "F")
            << c.interval;
        // Each key frame is taken on the first tick its interval has been counted on.
        const size_t atStart = c.interval > 0 ? 0 : 1;
        EXPECT_EQ(keyFrames(c.interval, 10, c.step).size(), atStart) << c.interval;
        EXPECT_EQ(keyFrames(c.interval, 10, c.step + 1).size(), atStart + 1) << c.interval;
    }
    EXPECT_EQ(keyFrames(0, 10, 5), "DDDDD");
    // The first key frame is due once a whole interval has been counted.
    EXPECT_EQ(keyFrames(1, 25, 3), "");
    EXPECT_EQ(keyFrames(1, 25, 4), "D");
    // The counter test is unsigned, across the wrap of the sample counter.
    EXPECT_EQ(keyFrames(1, 10, 5, 0xFFFFFFF0u), "DDDD");
    // No sound rate, no key frames; a rate whose interval passes 32 bits still works.
    EXPECT_EQ(keyFrames(1, 0, 40), "");
    EXPECT_EQ(keyFrames(60, 0x7FFFFFFF, 40), "");
    EXPECT_EQ(keyFrames(0x7FFFFFFF, 10, 40), "");
}

// ---------------------------------------------------------------- play-through

TEST(Recording, PlayThroughSeeksAndContinuation)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("play.recplay");
    const int frames = 160;
    std::vector<FrameHash> recorded;
    std::vector<uint32_t> starts;
    {
        RecHost host;
        recorded = recordRun(host, name, frames);
        starts = host.frameStart;
    }
    // The scripted input matters: without it the machine runs differently.
    {
        RecHost live;
        EXPECT_NE(live.run(frames), recorded);
    }

    LogCapture log;
    RecHost host;
    ASSERT_TRUE(host.session.playStart(name));
    EXPECT_EQ(host.session.barLength, int(starts.back() / kRate));
    EXPECT_EQ(host.session.keyFrameIndex[0].time, 0u);
    // No live controllers: everything comes from the file.
    const std::vector<FrameHash> replayed = host.run(frames);
    EXPECT_EQ(replayed, recorded);
    EXPECT_EQ(host.session.powerOffs, 0);
    EXPECT_EQ(log.count("Desynk"), 0);
    // Past the end of the data the playback ends through power-off.
    host.frame();
    EXPECT_EQ(host.session.powerOffs, 1);
    EXPECT_FALSE(host.session.playing());

    // Seeks: to a full key frame, to delta key frames before and after it, to the start.
    RecHost seeker;
    ASSERT_TRUE(seeker.session.playStart(name));
    const ATArray<recKeyFrameEntry> index = seeker.session.keyFrameIndex;
    int fullAfterFirst = -1;
    for (int k = 1; k < index.count(); ++k)
        if (!(index[k].head.value & 1)) {
            fullAfterFirst = k;
            break;
        }
    ASSERT_GT(fullAfterFirst, 1) << "the run holds a second full key frame";
    for (int k : {fullAfterFirst, fullAfterFirst - 1, fullAfterFirst + 5, 3, 0}) {
        ASSERT_LT(k, index.count());
        seeker.session.barPosition = int32_t(index[k].time);
        seeker.session.seekToBar();
        ASSERT_TRUE(seeker.session.playing()) << k;
        EXPECT_EQ(seeker.session.keyFrameCounter, k);
        const uint32_t counter = index[k].head.headerLength;
        EXPECT_EQ(seeker.session.sampleCounter, counter);
        const auto at = std::find(starts.begin(), starts.end(), counter);
        ASSERT_NE(at, starts.end());
        const int from = int(at - starts.begin());
        const std::vector<FrameHash> again = seeker.run(12);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), recorded.begin() + from)) << "key frame " << k;
    }
    EXPECT_EQ(log.count("Desynk"), 0);
    EXPECT_EQ(log.count("not equal"), 0);
    seeker.session.playStop();

    // Continue: play 70 frames, record on from the key frame at the bar's position with
    // other input, then play the whole file.
    RecHost cont;
    ASSERT_TRUE(cont.session.playStart(name));
    cont.run(70);
    const int32_t bar = cont.session.barPosition;
    cont.session.continueAnswer = true;
    ASSERT_TRUE(cont.session.recStart(dir.filePath("unused.recplay")));
    EXPECT_EQ(cont.session.continueAsked, 1);
    EXPECT_FALSE(cont.session.playing());
    const auto resumeAt = std::find(starts.begin(), starts.end(), cont.session.sampleCounter);
    ASSERT_NE(resumeAt, starts.end());
    const int resume = int(resumeAt - starts.begin());
    EXPECT_EQ(uint32_t(bar), cont.session.sampleCounter / kRate);
    const std::vector<FrameHash> tail = cont.run(
        50, [&cont](int f) { cont.setPad(f * 3 + 1); }, resume);
    cont.session.recStart(QString());
    EXPECT_EQ(cont.session.finished, QStringList{name});
    EXPECT_FALSE(QFile::exists(dir.filePath("unused.recplay")));

    std::vector<FrameHash> whole(recorded.begin(), recorded.begin() + resume);
    whole.insert(whole.end(), tail.begin(), tail.end());
    RecHost player;
    ASSERT_TRUE(player.session.playStart(name));
    EXPECT_EQ(player.run(int(whole.size())), whole);
    EXPECT_EQ(player.session.powerOffs, 0);
    EXPECT_EQ(log.count("Desynk"), 0);
}

// The ColecoVision reads a controller at every read of its ports, many times a frame: each
// read is one input record, served back in the same order.
struct ColecoHost : RecordingFrontend {
    std::vector<Bytes> media;
    testSession session;
    std::unique_ptr<platformCV> machine;
    ColecoHost()
    {
        for (const char *name : {"cv_bios", "cv_cart"}) {
            std::ifstream in(std::string(Z80_CART_DIR) + "/" + name + ".bin", std::ios::binary);
            media.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        machine = std::make_unique<platformCV>();
        session.platform = machine.get();
        session.liveInput = &inputData;
        session.sampleRate = kRate;
        session.setOptions(ATArray<int>().append(0), platformCV::description());
    }
    int xMediaRead(int index, void *buffer, int size) override
    {
        return index == 0 || index == 1 ? readCart(media[size_t(index)], 0, buffer, size) : -1;
    }
    ATArray<feInputData> *xGetInputData() override { return session.xGetInputData(); }
    void xPushAudio(const void *frame, int bytes) override
    {
        RecordingFrontend::xPushAudio(frame, bytes);
        session.countSample();
    }
    // Right steers the cartridge's sprite; "5" is held for a while.
    std::vector<FrameHash> run(int frames, bool pads)
    {
        std::vector<FrameHash> out;
        for (int f = 0; f < frames; ++f) {
            if (pads) {
                if (inputData.count() == 0) inputData.append(feInputData());
                inputData[0].controls[3].value = f >= 18 && f < 26;
                inputData[0].controls[11].value = (f >= 34 && f < 40) || f >= 70;
            }
            session.recKeyFrame();
            audio.clear();
            machine->runFrame();
            FrameHash h;
            h.picture = fnv(lastPicture().data(), lastPicture().size());
            h.sound = fnv(audio.data(), audio.size() * 2);
            out.push_back(h);
        }
        return out;
    }
};

TEST(Recording, ColecoVisionPlayThrough)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("coleco.recplay");
    std::vector<FrameHash> recorded;
    {
        ColecoHost host;
        ASSERT_FALSE(host.media[1].empty());
        ASSERT_TRUE(host.session.recStart(name));
        recorded = host.run(80, true);
        host.session.recStart(QString());
    }
    int inputs = 0;
    for (const Chunk &c : chunksOf(readBytes(name))) inputs += c.tag() == "INPT";
    EXPECT_GT(inputs, 80) << "several controller reads a frame";
    ColecoHost live;
    EXPECT_NE(live.run(80, false), recorded) << "the input matters";

    LogCapture log;
    ColecoHost player;
    ASSERT_TRUE(player.session.playStart(name));
    EXPECT_EQ(player.run(80, false), recorded);
    EXPECT_EQ(player.session.powerOffs, 0);
    EXPECT_EQ(log.count("Desynk"), 0);
}

TEST(Recording, SeekWhileRecordingCutsOnlyAfterASeek)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("rewind.recplay");
    RecHost host;
    ASSERT_TRUE(host.session.recStart(name));
    std::vector<FrameHash> first = host.run(40, [&host](int f) { host.setPad(f); });
    // Pause shows the bar: the file is indexed and the bar stands at its end.
    host.session.showPlayBar(true);
    EXPECT_EQ(host.session.barPosition, host.session.barLength);
    const Bytes whole = readBytes(name);
    host.session.showPlayBar(false);
    EXPECT_EQ(readBytes(name), whole) << "no seek, no cut";

    host.session.showPlayBar(true);
    host.session.barPosition = 5;
    host.session.seekToBar();
    const uint32_t counter = host.session.sampleCounter;
    const auto at = std::find(host.frameStart.begin(), host.frameStart.end(), counter);
    ASSERT_NE(at, host.frameStart.end());
    const int resume = int(at - host.frameStart.begin());
    EXPECT_EQ(counter / kRate, 5u);
    host.session.showPlayBar(false);
    EXPECT_LT(readBytes(name).size(), whole.size());
    host.frameStart.clear();
    std::vector<FrameHash> second = host.run(
        30, [&host](int f) { host.setPad(f + 7); }, resume);
    host.session.recStart(QString());

    std::vector<FrameHash> expected(first.begin(), first.begin() + resume);
    expected.insert(expected.end(), second.begin(), second.end());
    LogCapture log;
    RecHost player;
    ASSERT_TRUE(player.session.playStart(name));
    EXPECT_EQ(player.run(int(expected.size())), expected);
    EXPECT_EQ(log.count("Desynk"), 0);
}

TEST(Recording, StoppingAndRestarting)
{
    QTemporaryDir dir;
    RecHost host;
    // A file that cannot be opened is no recording and is never reported.
    EXPECT_FALSE(host.session.recStart("/nonexistent-folder/x.recplay"));
    EXPECT_FALSE(host.session.recording());
    host.session.recStart(QString());
    EXPECT_TRUE(host.session.finished.isEmpty());
    // A new recording closes the running one first.
    ASSERT_TRUE(host.session.recStart(dir.filePath("a.recplay")));
    host.run(2);
    ASSERT_TRUE(host.session.recStart(dir.filePath("b.recplay")));
    EXPECT_EQ(host.session.finished, QStringList{dir.filePath("a.recplay")});
    // A playback finishes a running recording first.
    host.run(2);
    ASSERT_TRUE(host.session.playStart(dir.filePath("a.recplay")));
    EXPECT_FALSE(host.session.recording());
    EXPECT_EQ(host.session.finished.size(), 2);
    host.session.recStart(QString());
    EXPECT_EQ(host.session.finished.size(), 2);
}

TEST(Recording, OptionsRecordedAndHeld)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("options.recplay");
    SmallRig rig;
    recFuzz::optionMachine &machine = rig.machine;
    recFuzz::session &s = rig.s;
    s.setOptions(recFuzz::optionValues(), recFuzz::description());
    EXPECT_EQ(machine.options[0], 3);
    EXPECT_EQ(machine.options[1], 5);
    s.recStart(name);
    EXPECT_EQ(machine.options[1], 0) << "held at 0 while recording";
    machine.options[0] = machine.options[1] = -1;
    s.applyOptions();
    EXPECT_EQ(machine.options[0], -1);
    EXPECT_EQ(machine.options[1], -1);
    s.recStart(QString());
    EXPECT_EQ(machine.options[0], 3);
    EXPECT_EQ(machine.options[1], 5);

    // The recorded value comes back on playback, whatever the option is set to now.
    s.setOptions(ATArray<int>().append(9).append(9), recFuzz::description());
    ASSERT_TRUE(s.playStart(name));
    EXPECT_EQ(machine.options[0], 3);
    EXPECT_EQ(machine.options[1], 0);
    s.recStart(QString());
    EXPECT_EQ(machine.options[0], 9);
}

// ---------------------------------------------------------------- damaged recordings

TEST(Recording, MalformedChunks)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.recplay");
    {
        RecHost host;
        recordRun(host, good, 24);
    }
    const std::vector<Chunk> chunks = chunksOf(readBytes(good));
    const auto find = [&chunks](const char *tag, int nth = 0) {
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i].tag() == tag && nth-- == 0) return i;
        ADD_FAILURE() << tag;
        return size_t(0);
    };
    const size_t firstSave = find("SAVE");
    const size_t firstInput = find("INPT");
    // An input record with other counts: entries, kind, controls, and whether the tick
    // counter follows.
    const auto inputRecord = [](uint32_t entries, uint32_t kind, uint32_t controls, int realControls,
                                bool tick) {
        Bytes r;
        put32(r, entries);
        put32(r, kind);
        put32(r, controls);
        for (int i = 0; i < realControls; ++i) {
            put32(r, uint32_t(i));
            put32(r, 0);
            put32(r, 1);
        }
        if (tick) put32(r, 0);
        return r;
    };
    using Edit = std::function<void(std::vector<Chunk> &, Bytes &)>;
    // A file refused before it plays says why: the problem, and where a damaged one is damaged
    // (the chunk, -1 for the header as a whole) or what differs in another version.
    struct Refusal {
        recSession::PlayProblem problem = recSession::PlayFine;
        int chunk = -1;
        int cause = -1;
    };
    using P = recSession::PlayProblem;
    const auto damagedAt = [](size_t chunk) { return Refusal{recSession::PlayDamaged, int(chunk)}; };
    const auto otherVersion = [](recSession::VersionCause cause) {
        return Refusal{recSession::PlayOtherVersion, -1, cause};
    };
    struct Case {
        const char *what;
        Edit edit;
        bool starts; // false: playStart fails; true: the playback ends by itself
        Refusal refusal = {};
    };
    const std::vector<Case> cases = {
        {"RECR version 2.2",
         [](auto &c, auto &) {
             c[0].body = {'2', '.', '2'};
         },
         false,
         {P::PlayOtherFormat}},
        {"PVER without a colon",
         [](auto &c, auto &) {
             c[1].body = {'S', 'M', 'S'};
             c[1].head.headerLength = 3;
             c[1].head.totalLength = 19;
         },
         false, damagedAt(1)},
        {"PVER of another version",
         [](auto &c, auto &) {
             c[1].body = {'S', 'M', 'S', ':', '9', '9', '9'};
             c[1].head.headerLength = 7;
             c[1].head.totalLength = 23;
         },
         false, otherVersion(recSession::MachineVersion)},
        {"total length below 16", [](auto &c, auto &) { c[2].head.totalLength = 8; }, false, damagedAt(2)},
        {"header longer than the chunk", [&](auto &c, auto &) { c[find("ITEM")].head.headerLength = 1000; },
         false, damagedAt(find("ITEM"))},
        {"chunk past the end of the file", [](auto &c, auto &) { c[3].head.totalLength = 0x7FFFFFF0; }, false,
         damagedAt(3)},
        {"DVER without its version",
         [&](auto &c, auto &) {
             Chunk &d = c[find("DVER")];
             d.body.resize(d.head.headerLength);
             d.head.totalLength = 16 + d.head.headerLength;
         },
         false, damagedAt(find("DVER"))},
        {"ITEM without its offset",
         [&](auto &c, auto &) {
             Chunk &d = c[find("ITEM", 2)];
             d.body.resize(d.head.headerLength);
             d.head.totalLength = 16 + d.head.headerLength;
         },
         false, damagedAt(find("ITEM", 2))},
        {"ITEM offset far outside the image",
         [&](auto &c, auto &) {
             setPayload(c[find("ITEM", 1)], {0x00, 0xFF, 0xFF, 0xFF});
         },
         false, damagedAt(find("ITEM", 1))},
        {"ITEM reaching just past the image",
         [&](auto &c, auto &) {
             Chunk &last = c[firstSave - 2];
             ASSERT_EQ(last.tag(), "ITEM");
             Bytes offset = last.payload();
             put32(offset, le32(offset.data()) + 1);
             offset.erase(offset.begin(), offset.begin() + 4);
             setPayload(last, offset);
         },
         false,
         {P::PlayDamaged, -1}},
        {"ITEM of an unknown state item",
         [&](auto &c, auto &) {
             Chunk &d = c[find("ITEM")];
             d.body[0] = '#';
         },
         false, otherVersion(recSession::ItemMissing)},
        {"DVER of a missing device",
         [&](auto &c, auto &) {
             Chunk &d = c[find("DVER")];
             d.body[0] = '#';
         },
         false, otherVersion(recSession::DeviceMissing)},
        {"DVER of another layout version",
         [&](auto &c, auto &) {
             Chunk &d = c[find("DVER")];
             d.body[d.head.headerLength] ^= 0x40;
         },
         false, otherVersion(recSession::DeviceVersion)},
        {"first SAVE does not unpack",
         [&](auto &c, auto &) {
             Chunk &s = c[firstSave];
             std::fill(s.body.begin(), s.body.end(), 0xFF);
         },
         false, damagedAt(firstSave)},
        {"first SAVE of the wrong size", [&](auto &c, auto &) { setPayload(c[firstSave], Bytes(100, 1)); },
         false, damagedAt(firstSave)},
        {"first SAVE marked as a delta", [&](auto &c, auto &) { c[firstSave].head.value = 7; }, false,
         damagedAt(firstSave)},
        {"no SAVE at all", [&](auto &c, auto &) { c.resize(firstSave); }, false, {P::PlayIncomplete}},
        {"input count beyond the payload",
         [&](auto &c, auto &) { setPayload(c[firstInput], inputRecord(1000, 0, 0, 0, true)); }, true},
        {"controller kind at the device count",
         [&](auto &c, auto &) { setPayload(c[firstInput], inputRecord(1, 1, 0, 0, true)); }, true},
        {"control count beyond the payload",
         [&](auto &c, auto &) { setPayload(c[firstInput], inputRecord(1, 0, 50, 2, true)); }, true},
        {"input without the tick counter",
         [&](auto &c, auto &) { setPayload(c[firstInput], inputRecord(1, 0, 2, 2, false)); }, true},
        {"INPT that does not unpack",
         [&](auto &c, auto &) {
             c[firstInput].body.assign(40, 0xFF);
             c[firstInput].head.totalLength = 56;
         },
         true},
        {"SEED without its number",
         [&](auto &c, auto &) {
             Chunk &s = c[find("SEED")];
             s.body.clear();
             s.head.totalLength = 16;
         },
         true},
        {"file cut inside an input record",
         [&](auto &c, Bytes &file) {
             file = joined(c);
             const Bytes prefix = joined(std::vector<Chunk>(c.begin(), c.begin() + long(firstInput)));
             file.resize(prefix.size() + 20);
         },
         true},
    };
    for (const Case &k : cases) {
        std::vector<Chunk> edited = chunks;
        Bytes file;
        k.edit(edited, file);
        if (file.empty()) file = joined(edited);
        const QString name = dir.filePath("bad.recplay");
        writeBytes(name, file);

        RecHost host;
        host.run(3);
        const std::vector<uint8_t> before = host.state();
        // The check before a playback says the same when it can tell.
        const recSession::PlayProblem checked = host.session.checkRecording(name, host.machine->name);
        const int64_t checkedOffset = host.session.problemOffset;
        const bool started = host.session.playStart(name);
        EXPECT_EQ(started, k.starts) << k.what;
        if (!started) {
            EXPECT_FALSE(host.session.playing()) << k.what;
            EXPECT_EQ(host.state(), before) << k.what << ": the machine is as it was";
            const recSession &session = host.session;
            EXPECT_EQ(session.playProblem, k.refusal.problem) << k.what;
            if (k.refusal.problem == recSession::PlayDamaged) {
                int64_t offset = -1;
                uint32_t tag = 0;
                if (k.refusal.chunk >= 0) {
                    offset = int64_t(
                        joined(std::vector<Chunk>(edited.begin(), edited.begin() + k.refusal.chunk)).size());
                    tag = edited[size_t(k.refusal.chunk)].head.tag;
                }
                EXPECT_EQ(session.problemOffset, offset) << k.what;
                EXPECT_EQ(session.problemTag, tag) << k.what;
            }
            if (k.refusal.problem == recSession::PlayOtherVersion) {
                EXPECT_EQ(session.problemCause, k.refusal.cause) << k.what;
            }
            if (checked != recSession::PlayFine) {
                EXPECT_EQ(checked, k.refusal.problem) << k.what;
                EXPECT_EQ(checkedOffset, session.problemOffset) << k.what;
            }
            continue;
        }
        EXPECT_EQ(checked, recSession::PlayFine) << k.what;
        host.run(30);
        EXPECT_FALSE(host.session.playing()) << k.what;
        EXPECT_EQ(host.session.powerOffs, 1) << k.what;
    }
}

TEST(Recording, BadDeltaKeyFrameOnSeek)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("delta.recplay");
    {
        RecHost host;
        recordRun(host, name, 30);
    }
    std::vector<Chunk> chunks = chunksOf(readBytes(name));
    int saves = 0;
    for (Chunk &c : chunks)
        if (c.tag() == "SAVE" && saves++ == 6) setPayload(c, Bytes(7, 1));
    writeBytes(name, joined(chunks));

    RecHost host;
    host.run(2);
    const std::vector<uint8_t> before = host.state();
    ASSERT_TRUE(host.session.playStart(name));
    host.run(4);
    // The sixth key frame after the first cannot be rebuilt: the machine goes back to where
    // it was before the playback, which ends.
    host.session.barPosition = int32_t(host.session.keyFrameIndex[6].time);
    host.session.seekToBar();
    EXPECT_FALSE(host.session.playing());
    EXPECT_EQ(host.session.powerOffs, 1);
    EXPECT_EQ(host.state(), before);
    // It stopped on damage, at the position asked for.
    EXPECT_EQ(host.session.playDamage.file, name);
    EXPECT_EQ(host.session.playDamage.seconds, int32_t(host.session.keyFrameIndex[6].time));
}

// A FIFO, a device or a directory named like a recording is a recording that cannot be
// opened: the check, the playback, the index and a new recording say so at once, without
// waiting on the FIFO, and leave the machine and the file as they were.
TEST(Recording, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo.recplay").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.recplay"));
    FifoWatchdog watchdog({fifo}, std::chrono::seconds(20));
    RecHost host;
    host.run(3);
    const Bytes before = host.state();
    for (const QString &name :
         {QString::fromStdString(fifo), dir.filePath("folder.recplay"), QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(host.session.checkRecording(name, host.machine->name), recSession::PlayUnreadable);
        EXPECT_FALSE(host.session.playStart(name));
        EXPECT_EQ(host.session.playProblem, recSession::PlayUnreadable);
        EXPECT_FALSE(host.session.playing());
        host.session.recIndex(name);
        EXPECT_TRUE(host.session.keyFrameIndex.isEmpty());
        EXPECT_FALSE(host.session.recStart(name));
        EXPECT_FALSE(host.session.recording());
    }
    EXPECT_EQ(host.state(), before);
    EXPECT_TRUE(host.session.finished.isEmpty());
    EXPECT_EQ(host.session.powerOffs, 0);
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Whether a file can be listed as a recording, and why not: what the system says of a file
// that cannot be read (also by an ordinary user, whom missing read rights stop), a file that
// is no recording, one cut short, one damaged at its machine's chunk or without it. The
// check before a playback gives the same reasons.
TEST(Recording, FilesThatAreNoRecordingSayWhy)
{
    QTemporaryDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString good = dir.filePath("good.recplay");
    RecHost host;
    recordRun(host, good, 3);
    const Bytes whole = readBytes(good);
    const std::vector<Chunk> chunks = chunksOf(whole);
    std::vector<Chunk> badMachine = chunks;
    badMachine[1].head.headerLength = 0x7F;
    // The machine's chunk left out: the next one, a long one here, stands in its place.
    std::vector<Chunk> noMachine = {chunks[0], chunks[2]};
    noMachine[1].body.resize(1 << 20);
    noMachine[1].head.totalLength = uint32_t(16 + noMachine[1].body.size());
    const size_t machineAt = chunks[0].head.totalLength;
    const auto file = [&](const char *name, const Bytes &bytes) {
        writeBytes(dir.filePath(name), bytes);
        return dir.filePath(name);
    };
    const QString locked = file("locked.recplay", whole);
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.recplay"));
    struct Case {
        QString name;
        recSession::PlayProblem problem;
        int cause;
        int64_t offset;
        uint32_t tag = 0;
        bool checkedAlike = true; // the check before a playback says the same
    };
    const std::vector<Case> cases = {
        {good, recSession::PlayFine, 0, -1},
        {dir.filePath("missing.recplay"), recSession::PlayUnreadable, ENOENT, -1},
        {dir.filePath("missing/inside.recplay"), recSession::PlayUnreadable, ENOENT, -1},
        {locked, recSession::PlayUnreadable, EACCES, -1},
        {dir.filePath("folder.recplay"), recSession::PlayUnreadable, EISDIR, -1},
        {QStringLiteral("/dev/null"), recSession::PlayUnreadable, recSession::NotRegularFile, -1},
        {file("text.recplay", Bytes{'R', 'E', 'C', 'O', 'R', 'D'}), recSession::PlayNotRecording, 0, -1},
        {file("cut.recplay", Bytes(whole.begin(), whole.begin() + long(machineAt) + 10)),
         recSession::PlayIncomplete, 0, -1},
        {file("machine.recplay", joined(badMachine)), recSession::PlayDamaged, 0, int64_t(machineAt),
         recSession::TagPVER},
        // The player does without the machine's chunk and finds no key frame.
        {file("nomachine.recplay", joined(noMachine)), recSession::PlayDamaged, 0, int64_t(machineAt),
         chunks[2].head.tag, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        AString machine;
        {
            OrdinaryUser user;
            ASSERT_EQ(user.problem, "");
            EXPECT_EQ(host.session.identifyRecording(c.name, machine), c.problem);
        }
        EXPECT_EQ(host.session.problemCause, c.cause);
        EXPECT_EQ(host.session.problemOffset, c.offset);
        EXPECT_EQ(host.session.problemTag, c.tag);
        EXPECT_EQ(toQString(machine),
                  c.problem == recSession::PlayFine ? toQString(host.machine->name) : QString());
        if (c.problem == recSession::PlayFine || !c.checkedAlike) continue;
        {
            OrdinaryUser user;
            EXPECT_EQ(host.session.checkRecording(c.name, host.machine->name), c.problem);
        }
        EXPECT_EQ(host.session.problemCause, c.cause);
        EXPECT_EQ(host.session.problemOffset, c.offset);
    }
    // As root, with its file rights, the locked file reads.
    if (geteuid() == 0) {
        AString machine;
        EXPECT_EQ(host.session.identifyRecording(locked, machine), recSession::PlayFine);
    }
}

// A recording the user may read but not write plays, checked first as the player opens it.
// Going on recording in a played file that cannot be written (read-only, or removed since it
// was opened) is said and records nothing: the playback runs on frame for frame, the file as
// it was, no other file made. Declined, a new file is recorded.
TEST(Recording, AReadOnlyRecordingPlaysAndCannotBeContinued)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("locked.recplay");
    const QString gone = dir.filePath("gone.recplay");
    const QString other = dir.filePath("other.recplay");
    const int frames = 100, before = 60;
    std::vector<FrameHash> recorded;
    {
        RecHost host;
        recorded = recordRun(host, name, frames);
    }
    const Bytes bytes = readBytes(name);
    ASSERT_TRUE(QFile::copy(name, gone));
    ReadOnlyFile locked(name.toStdString());
    if (!locked.ready()) GTEST_SKIP() << locked.problem;
    AFile probe(fromQString(name));
    ASSERT_FALSE(Streamer::openFile(probe, Streamer::Recording)) << "root may still write it";

    for (const QString &played : {name, gone}) {
        SCOPED_TRACE(played.toStdString());
        RecHost host;
        EXPECT_EQ(host.session.checkRecording(played, host.machine->name), recSession::PlayFine);
        ASSERT_TRUE(host.session.playStart(played));
        const std::vector<FrameHash> head = host.run(before);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), recorded.begin()));
        if (played == gone) {
            ASSERT_TRUE(QFile::remove(gone));
        }
        host.session.continueAnswer = true;
        EXPECT_FALSE(host.session.recStart(other));
        EXPECT_EQ(host.session.continueAsked, 1);
        EXPECT_EQ(host.session.notContinued, QStringList{played});
        EXPECT_TRUE(host.session.playing());
        EXPECT_FALSE(host.session.recording());
        const std::vector<FrameHash> tail = host.run(frames - before);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), recorded.begin() + before));
        EXPECT_EQ(host.session.powerOffs, 0);
        EXPECT_TRUE(host.session.finished.isEmpty());
        EXPECT_FALSE(QFile::exists(other));
    }
    EXPECT_EQ(readBytes(name), bytes);
    EXPECT_FALSE(QFile::exists(gone));

    RecHost host;
    ASSERT_TRUE(host.session.playStart(name));
    host.run(10);
    EXPECT_TRUE(host.session.recStart(other));
    EXPECT_FALSE(host.session.playing());
    host.run(10);
    host.session.recStart(QString());
    EXPECT_EQ(host.session.finished, QStringList{other});
    EXPECT_EQ(readBytes(name), bytes);
}

TEST(Recording, IndexOfAShorterFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("long.recplay");
    {
        RecHost host;
        recordRun(host, name, 30);
    }
    Bytes bytes = readBytes(name);
    const std::vector<Chunk> chunks = chunksOf(bytes);
    size_t cut = 0, saves = 0, at = 0;
    for (const Chunk &c : chunks) {
        at += c.head.totalLength;
        if (c.tag() == "SAVE" && ++saves == 3) cut = at;
    }
    const QString shorter = dir.filePath("short.recplay");
    writeBytes(shorter, Bytes(bytes.begin(), bytes.begin() + long(cut) - 5));

    RecHost host;
    ASSERT_TRUE(host.session.playStart(name));
    // The index of the cut file holds every SAVE whose head is whole.
    host.session.recIndex(shorter);
    EXPECT_EQ(host.session.keyFrameIndex.count(), 3);
    const int32_t last = int32_t(host.session.keyFrameIndex[2].time);
    host.run(30);
    EXPECT_GT(host.session.keyFrameCounter, 3);
    EXPECT_EQ(host.session.barPosition, last) << "the bar stays at the last indexed key frame";
}

// Before a playback replaces a running machine it learns whether the file can play: every cut
// before the end of the first key frame is an incomplete recording, whether it falls between
// chunks or inside one, and the running machine is untouched by the check and by the refused
// start. A first key frame is bounded by the machine's own state image: one that unpacks past
// it (a packed bomb) or short of it is damaged.
TEST(RecordingDamage, CutsBeforeTheFirstKeyFrameAndKeyFramesOfAnotherSize)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("whole.recplay");
    {
        RecHost host;
        recordRun(host, name, 30);
    }
    const Bytes whole = readBytes(name);
    std::vector<Chunk> chunks = chunksOf(whole);
    size_t saveAt = 0, saveIndex = 0;
    for (size_t i = 0; i < chunks.size() && chunks[i].tag() != "SAVE"; ++i) {
        saveAt += chunks[i].head.totalLength;
        saveIndex = i + 1;
    }
    ASSERT_LT(saveIndex, chunks.size());
    const size_t saveEnd = saveAt + chunks[saveIndex].head.totalLength;

    RecHost host;
    host.run(3);
    const Bytes before = host.state();
    const AString machineName = host.machine->name;
    const QString cut = dir.filePath("cut.recplay");
    for (size_t n = 0; n < saveEnd; ++n) {
        writeBytes(cut, Bytes(whole.begin(), whole.begin() + long(n)));
        ASSERT_EQ(host.session.checkRecording(cut, machineName), recSession::PlayIncomplete) << n;
        if (n % 97 == 0 || n + 1 == saveEnd) {
            EXPECT_FALSE(host.session.playStart(cut)) << n;
            EXPECT_EQ(host.session.playProblem, recSession::PlayIncomplete) << n;
        }
    }
    EXPECT_EQ(host.state(), before);
    writeBytes(cut, Bytes(whole.begin(), whole.begin() + long(saveEnd)));
    EXPECT_EQ(host.session.checkRecording(cut, machineName), recSession::PlayFine);
    EXPECT_EQ(host.session.checkRecording(cut, AString("3DO")), recSession::PlayOtherMachine);
    EXPECT_EQ(toQString(host.session.problemDetail), toQString(machineName));
    EXPECT_EQ(host.state(), before);

    // The first key frame one byte longer or shorter than the machine's image, all zeros so
    // it packs to a few bytes.
    const int64_t image = recSession::stateImageBytes(host.machine.get());
    ASSERT_EQ(int64_t(chunks[saveIndex].payload().size()), image);
    for (int64_t size : {image + 1, image - 1, image * 64}) {
        std::vector<Chunk> changed = chunks;
        setPayload(changed[saveIndex], Bytes(size_t(size), 0));
        writeBytes(cut, joined(changed));
        EXPECT_EQ(host.session.checkRecording(cut, machineName), recSession::PlayDamaged) << size;
        EXPECT_FALSE(host.session.playStart(cut)) << size;
        EXPECT_EQ(host.session.playProblem, recSession::PlayDamaged) << size;
    }
    EXPECT_EQ(host.state(), before);
    EXPECT_EQ(host.session.powerOffs, 0);
}

// A playback that meets damage after its first key frame stops there, as at the end of its
// data, and tells the file and the recorded time it reached; the end of the data, the cut a
// killed recorder leaves and input asked for where a random number was recorded stop it
// without a word.
TEST(RecordingDamage, DamageAfterTheFirstKeyFrameIsToldWithItsTime)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.recplay");
    {
        RecHost host;
        recordRun(host, good, 70);
    }
    const Bytes whole = readBytes(good);
    const std::vector<Chunk> chunks = chunksOf(whole);
    // The key frames: at 1400 sound frames a second, one full, 30 deltas, then full again.
    std::vector<size_t> saves;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].tag() == "SAVE") saves.push_back(i);
    ASSERT_GT(saves.size(), 33u);
    ASSERT_TRUE(chunks[saves[5]].head.value & recSession::DeltaBit);
    ASSERT_FALSE(chunks[saves[31]].head.value & recSession::DeltaBit);
    ASSERT_EQ(chunks[saves[5] + 1].tag(), "SEED");
    ASSERT_EQ(chunks[saves[5] + 3].tag(), "INPT");

    // At the start of the packed stream, where its codes are: bytes flipped inside a long
    // run of literals would still unpack, and to the right size.
    const auto flip64 = [](Chunk &c) {
        for (size_t i = 0; i < std::min<size_t>(c.body.size(), 64); ++i) c.body[i] ^= 0xFF;
    };
    using Edit = std::function<void(Chunk &)>;
    struct Case {
        const char *what;
        size_t chunk; // the chunk edited
        Edit edit;
        bool damaged;
        bool cut = false; // the file ends in the middle of that chunk
    };
    const Case cases[] = {
        {"64 bytes of the second key frame flipped", saves[1], flip64, true},
        {"64 bytes of a later full key frame flipped", saves[31], flip64, true},
        {"a key frame of another size", saves[5], [](Chunk &c) { setPayload(c, Bytes(100, 1)); }, true},
        {"an input record that does not unpack", saves[5] + 3,
         [](Chunk &c) { std::fill(c.body.begin(), c.body.end(), 0xFF); }, true},
        {"an input record of a controller the machine lacks", saves[5] + 3,
         [](Chunk &c) {
             Bytes record;
             for (uint32_t word : {1u, 7u, 0u, 0u}) put32(record, word);
             setPayload(c, record);
         },
         true},
        {"a random number without its bytes", saves[5] + 1,
         [](Chunk &c) {
             c.body.clear();
             c.head.totalLength = 16;
         },
         true},
        {"a chunk of an unknown kind", saves[5] + 1, [](Chunk &c) { c.head.tag = chunkTag("JUNK"); }, true},
        // No damage:
        {"the cut of a killed recording inside a key frame", saves[5], [](Chunk &) {}, false, true},
        {"input where a random number was recorded", saves[5] + 1,
         [](Chunk &c) { c.head.tag = recSession::TagINPT; }, false},
        {"the end of the data", 0, [](Chunk &) {}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Chunk> edited = chunks;
        k.edit(edited[k.chunk]);
        Bytes file = joined(edited);
        if (k.cut)
            file.resize(joined(std::vector<Chunk>(edited.begin(), edited.begin() + long(k.chunk))).size() +
                        40);
        const QString name = dir.filePath("played.recplay");
        writeBytes(name, file);

        RecHost host;
        ASSERT_TRUE(host.session.playStart(name));
        for (int f = 0; f < 80 && host.session.playing(); ++f) host.frame();
        EXPECT_FALSE(host.session.playing());
        EXPECT_EQ(host.session.powerOffs, 1);
        if (!k.damaged) {
            EXPECT_TRUE(host.session.playDamage.file.isEmpty());
            continue;
        }
        EXPECT_EQ(host.session.playDamage.file, name);
        // The recorded time of the damaged chunk: its own sound-frame count, or that of the key
        // frame that begins its frame.
        size_t timed = k.chunk;
        while (!(chunks[timed].head.value & recSession::ParameterBit)) --timed;
        ASSERT_TRUE(timed == k.chunk || chunks[timed].tag() == "SAVE");
        const uint32_t counter = chunks[timed].head.headerLength;
        EXPECT_EQ(host.session.playDamage.seconds, int32_t(counter / kRate));
        EXPECT_GT(host.session.playDamage.seconds, 0);
        // The next playback starts with no damage told.
        writeBytes(name, whole);
        ASSERT_TRUE(host.session.playStart(name));
        EXPECT_TRUE(host.session.playDamage.file.isEmpty());
        host.session.playStop();
    }
}

// ---------------------------------------------------------------- fuzz harness

TEST(RecordingDamage, CorpusFiles)
{
    int files = 0;
    for (const auto &seed : fuzzCorpus("recplay")) {
        fuzzRecording(seed.data(), seed.size());
        ++files;
    }
    EXPECT_GE(files, 3);
}

TEST(RecordingDamage, CutsAndFlips)
{
    QTemporaryDir dir;
    const std::string name = dir.filePath("seed.recplay").toStdString();
    recFuzz::recordSeed(name, 40);
    const Bytes seed = readBytes(QString::fromStdString(name));
    ASSERT_GT(seed.size(), 500u);
    for (size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 40) fuzzRecording(seed.data(), cut);
    for (size_t at = 0; at < seed.size(); at += 1 + seed.size() / 60) {
        Bytes flipped = seed;
        flipped[at] ^= 0x80;
        fuzzRecording(flipped.data(), flipped.size());
    }
}

} // namespace
