// Media signature of a plain 256 MiB image (size, SHA-1, MD5 and the fast MD5) against the
// system tools doing the same digests: sha1sum followed by md5sum on the same file, each run
// as a whole process. The file is read once beforehand so both read it from the page cache.
// Counters: CPU-time and wall-clock throughput of each side, and the signature's throughput
// as a multiple of the tools' ("cpu ratio", "wall ratio").
// One run each on a shared 8-vCPU build machine under load (the second thread rarely found a
// free core): reading the image twice and hashing MD5 twice, 222 MB/s CPU and wall against the
// tools' 233 MB/s (0.95x); one read feeding SHA-1 and MD5 side by side, 342 MB/s CPU and
// 349 MB/s wall against 225 MB/s (1.52x CPU, 1.55x wall).
#include "media/dumpadapter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

constexpr int64_t kImageBytes = int64_t(256) << 20;

// The image in a private folder, removed with it at exit.
const std::string &imagePath()
{
    static const struct Image {
        std::string folder, path;
        Image()
        {
            char pattern[] = "/tmp/stelvar_signature_bench.XXXXXX";
            const char *made = mkdtemp(pattern);
            folder = made ? made : "/tmp";
            path = folder + "/image.bin";
            std::vector<uint8_t> chunk(1 << 20);
            std::mt19937 rng(3);
            std::ofstream out(path, std::ios::binary);
            for (int64_t written = 0; written < kImageBytes; written += int64_t(chunk.size())) {
                for (auto &b : chunk) b = uint8_t(rng());
                out.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
            }
        }
        ~Image()
        {
            if (folder != "/tmp") std::filesystem::remove_all(folder);
        }
    } image;
    return image.path;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs one tool on the image, output discarded; returns the CPU seconds (user and system) it used.
double runTool(const char *tool)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = imagePath();
    char *argv[] = {const_cast<char *>(tool), path.data(), nullptr};
    pid_t pid = 0;
    double cpu = 0;
    if (posix_spawnp(&pid, tool, &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
              double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    }
    posix_spawn_file_actions_destroy(&actions);
    return cpu;
}

void BM_SignatureAgainstSha1sumAndMd5sum(benchmark::State &state)
{
    const std::string &path = imagePath();
    runTool("md5sum"); // brings the file into the page cache
    double ourCpu = 0, ourWall = 0, toolCpu = 0, toolWall = 0;
    for (auto _ : state) {
        double wall = wallSeconds();
        const double cpu = processCpuSeconds();
        {
            AFile *file = new AFile(AString(path.c_str()));
            file->open(AFileProto::Read);
            dumpAdapter adapter(file);
            benchmark::DoNotOptimize(adapter.calcSignature(true));
        }
        ourCpu += processCpuSeconds() - cpu;
        ourWall += wallSeconds() - wall;

        wall = wallSeconds();
        toolCpu += runTool("sha1sum") + runTool("md5sum");
        toolWall += wallSeconds() - wall;
    }
    const double bytes = double(kImageBytes) * double(state.iterations()) / 1e6;
    state.counters["our cpu MB/s"] = bytes / ourCpu;
    state.counters["our wall MB/s"] = bytes / ourWall;
    state.counters["tools cpu MB/s"] = bytes / toolCpu;
    state.counters["tools wall MB/s"] = bytes / toolWall;
    state.counters["cpu ratio"] = toolCpu / ourCpu;
    state.counters["wall ratio"] = toolWall / ourWall;
}
BENCHMARK(BM_SignatureAgainstSha1sumAndMd5sum)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
