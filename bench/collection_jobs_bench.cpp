// The collection's background jobs on cached files.
//
// Identifying a 256 MiB 3DO disc image (SHA-1 and MD5 from one read) against coreutils'
// sha1sum followed by md5sum on the same file, both as CPU time in the same run; one job
// against four at once (wall time, so the four threads count once); and packing a 64 MiB disc
// image of which 30% of the sectors repeat earlier ones and 20% are empty, by the packing job
// (which also hashes what it packs) and by the media layer's writer alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "acore/afile.h"
#include "acore/aqt.h"
#include "bench/bench_scratch.h"
#include "collection/dltasks.h"
#include "media/dumpadapter.h"
#include "media/dumpadapter_3do_cd.h"
#include "testsupport/synthetic_media.h"

extern char **environ;

namespace {

constexpr size_t MiB = 1 << 20;

std::string scratch()
{
    return benchScratch("collection_jobs_bench");
}

void writeFile(const std::string &path, const synth::Bytes &bytes)
{
    AFile file{AString(path.c_str())};
    file.open(AFileProto::Write | AFileProto::Truncate);
    for (size_t done = 0; done < bytes.size();) {
        const int n = file.write(bytes.data() + done, int(std::min<size_t>(bytes.size() - done, 1 << 30)));
        if (n <= 0) break;
        done += size_t(n);
    }
}

dumpAdapter *openDisc(const std::string &path)
{
    AFile *file = new AFile(AString(path.c_str()));
    file->open(AFileProto::Read);
    return new dumpAdapter3DOcd(file);
}

// A disc image of about 256 MiB of noise, with a "signatures" file as real discs carry.
const std::string &hashImage()
{
    static const std::string path = [] {
        synth::OperaVolume volume;
        std::mt19937_64 generator(1);
        synth::Bytes data(256 * MiB - 64 * 1024);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t word = generator();
            std::memcpy(data.data() + i, &word, 8);
        }
        volume.root.files.push_back({"signatures", synth::Bytes(512, 0x5A)});
        volume.root.files.push_back({"Data", std::move(data)});
        const std::string p = scratch() + "/hash.iso";
        writeFile(p, synth::plainImage(synth::buildOperaVolume(volume)));
        return p;
    }();
    return path;
}

// A 64 MiB disc: 50% distinct sectors of compressible data, 30% copies of earlier sectors,
// 20% empty sectors, interleaved.
const std::string &packImage()
{
    static const std::string path = [] {
        constexpr size_t sectors = 64 * MiB / 2048 - 32;
        std::mt19937 generator(2);
        synth::Bytes data(sectors * 2048, 0);
        std::vector<size_t> distinct;
        for (size_t s = 0; s < sectors; ++s) {
            uint8_t *sector = data.data() + s * 2048;
            const unsigned roll = generator() % 10;
            if (roll < 2) continue; // empty
            if (roll < 5 && !distinct.empty()) {
                std::memcpy(sector, data.data() + distinct[generator() % distinct.size()] * 2048, 2048);
                continue;
            }
            // Words that grow steadily, a quarter of the bytes noise.
            for (int i = 0; i < 2048; i += 4) {
                const uint32_t word = uint32_t(s * 512 + i / 4);
                std::memcpy(sector + i, &word, 4);
                if (generator() % 4 == 0) sector[i + 1] = uint8_t(generator());
            }
            distinct.push_back(s);
        }
        synth::OperaVolume volume;
        volume.root.files.push_back({"Data", std::move(data)});
        const std::string p = scratch() + "/pack.iso";
        writeFile(p, synth::plainImage(synth::buildOperaVolume(volume)));
        return p;
    }();
    return path;
}

// The image's identity, known beforehand as the collection knows it for a dump it holds.
dumpAdapter *openKnownDisc(const std::string &path)
{
    static const dumpSignature identity = std::unique_ptr<dumpAdapter>(openDisc(path))->calcSignature(true);
    dumpAdapter *adapter = openDisc(path);
    adapter->setSignature(identity);
    return adapter;
}

int64_t fileSize(const std::string &path)
{
    AFile file{AString(path.c_str())};
    return file.open(AFileProto::Read) ? file.size() : 0;
}

void runJob(TaskBase *task)
{
    task->start();
    task->wait();
}

void BM_IdentifyJob256MiB(benchmark::State &state)
{
    const std::string &path = hashImage();
    int64_t bytes = 0;
    for (auto _ : state) {
        auto *adapter = openDisc(path);
        bytes += adapter->size();
        dlTaskAddFile task(nullptr, adapter, QString::fromStdString(path), 0, "3DO", "CD-ROM");
        runJob(&task);
        if (task.adapter) state.SkipWithError("identifying failed");
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_IdentifyJob256MiB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);

// User and system time of this process (RUSAGE_SELF) or of its waited-for children.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool runTool(const char *tool, const std::string &path)
{
    const char *argv[] = {tool, path.c_str(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&child, tool, &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same file through sha1sum, then md5sum; the time is their CPU time.
void BM_Sha1sumThenMd5sum256MiB(benchmark::State &state)
{
    const std::string &path = hashImage();
    const int64_t size = fileSize(path);
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        if (!runTool("sha1sum", path) || !runTool("md5sum", path)) state.SkipWithError("coreutils failed");
        state.SetIterationTime(cpuSeconds(RUSAGE_CHILDREN) - before);
    }
    state.SetBytesProcessed(size * int64_t(state.iterations()));
}
BENCHMARK(BM_Sha1sumThenMd5sum256MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Jobs identifying the same cached image at once, each with its own adapter; wall time.
void BM_IdentifyJobsAtOnce(benchmark::State &state)
{
    const std::string &path = hashImage();
    const int jobs = int(state.range(0));
    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<dlTaskAddFile>> tasks;
        for (int i = 0; i < jobs; ++i) {
            auto *adapter = openDisc(path);
            bytes += adapter->size();
            tasks.push_back(std::make_unique<dlTaskAddFile>(nullptr, adapter, QString::fromStdString(path), 0,
                                                            "3DO", "CD-ROM"));
        }
        const double before = cpuSeconds(RUSAGE_SELF);
        for (auto &task : tasks) task->start();
        for (auto &task : tasks) task->wait();
        cpu += cpuSeconds(RUSAGE_SELF) - before;
    }
    state.SetBytesProcessed(bytes);
    state.counters["cores"] = double(QThread::idealThreadCount());
    // On a machine shared with other work the wall time of several jobs says little; the CPU
    // time per byte shows whether the jobs slow each other down.
    state.counters["MiB_per_cpu_s"] = double(bytes) / double(MiB) / cpu;
}
BENCHMARK(BM_IdentifyJobsAtOnce)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void reportArchive(benchmark::State &state, const std::string &source, const std::string &archive)
{
    state.SetBytesProcessed(fileSize(source) * int64_t(state.iterations()));
    state.counters["ratio"] = double(fileSize(archive)) / double(fileSize(source));
}

// The packing job: the writer plus hashing what it packs, its own temporary and rename.
void BM_PackJob64MiB(benchmark::State &state)
{
    const std::string &source = packImage();
    const std::string target = scratch() + "/job.binar";
    for (auto _ : state) {
        dlTaskMkBinar task(nullptr, openKnownDisc(source), QString::fromStdString(target), 0, "3DO",
                           "CD-ROM");
        runJob(&task);
        if (task.adapter) state.SkipWithError("packing failed");
    }
    reportArchive(state, source, target);
}
BENCHMARK(BM_PackJob64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The media layer's writer alone on the same image (identity known beforehand, as the job's).
void BM_PackWriter64MiB(benchmark::State &state)
{
    const std::string &source = packImage();
    const std::string target = scratch() + "/writer.binar";
    for (auto _ : state) {
        std::unique_ptr<dumpAdapter> adapter(openKnownDisc(source));
        if (packBinAr(adapter.get(), AString(target.c_str()), "3DO", "CD-ROM") != binArPackResult::Done)
            state.SkipWithError("packing failed");
    }
    reportArchive(state, source, target);
}
BENCHMARK(BM_PackWriter64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
