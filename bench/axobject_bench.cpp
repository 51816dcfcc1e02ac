// XML tree: loading, saving and predicate look-ups on a configuration the size of a large
// collection (10,000 "Dump" records).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "acore/axobject.h"

namespace {

// Record count shared by the builder and both look-up benchmarks. It must not be a multiple of
// 7919, or the stride that spreads the look-ups would no longer reach every record.
constexpr int kDumps = 10000;

AString dumpPath(int i)
{
    // The zero-padded number makes each path unique, while the quotes inside it have to be escaped
    // in a predicate. For i = 8 the name ends in Disc 00008, "Special" #1.iso.
    return AString::format("/home/user/games/3DO/Disc %05d, \"Special\" #%d.iso", i, i % 7);
}

void buildConfig(AXObject &config)
{
    config.clear();
    config.node(AString("Window"))->setAttribute(AString("x"), AVariant(int64_t(10)));
    // Keeping this pointer lets the loop add records directly, without resolving the library path
    // 10,000 times.
    AXObject *platform = config.node(AString("Library/Platform-3DO"));
    for (int i = 0; i < kDumps; ++i) {
        AXObject *dump = platform->addChild(AString("Dump"));
        dump->setAttribute(AString("path"), AVariant(dumpPath(i)));
        dump->setAttribute(AString("size"), AVariant(int64_t(i) * 2048 + 1234567));
        // The product is unsigned and wraps at 32 bits, so at most eight hex digits vary behind
        // the zero padding: i = 1 ends in 9e3779b1, i = 2 in 3c6ef362.
        dump->setAttribute(AString("sh1"), AVariant(AString::format("%040x", i * 2654435761u)));
        dump->setAttribute(AString("md5"), AVariant(AString::format("%032x", i * 40503u)));
        dump->node(AString("Title"))->setText(AVariant(AString::format("Game number %d", i)));
    }
}

const AString &configFile()
{
    // The process id keeps two simultaneous runs from writing the same file.
    static AString name = AString::format("/tmp/axobject_bench_%d.xml", int(getpid()));
    return name;
}

void BM_Save(benchmark::State &state)
{
    AXObject config;
    buildConfig(config);
    for (auto _ : state) benchmark::DoNotOptimize(config.save(configFile()));
    // Taken after the timed loop, so this extra serialisation does not count towards the save
    // time.
    state.counters["bytes"] = double(config.printXml().length());
    std::remove(configFile().constData());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State &state)
{
    AXObject config;
    buildConfig(config);
    config.save(configFile());
    for (auto _ : state) {
        // A fresh tree each round means its construction and destruction are timed along with the
        // load.
        AXObject loaded;
        benchmark::DoNotOptimize(loaded.load(configFile()));
    }
    std::remove(configFile().constData());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// 10,000 look-ups by escaped path predicate, spread over the whole list; a loaded tree holds
// every attribute as text, as the program's own configuration does.
void BM_PredicateLookups(benchmark::State &state)
{
    AXObject built;
    buildConfig(built);
    built.save(configFile());
    AXObject config;
    config.load(configFile());
    std::remove(configFile().constData());
    ATArray<AString> paths;
    // 7919 shares no factor with 10,000, so the stride visits each record once in scattered order:
    // 0, 7919, 5838 and so on. Building the paths here keeps makePath out of the timing.
    for (int i = 0; i < kDumps; ++i)
        paths.append(
            AXObject::makePath("Library/Platform-3DO/Dump<path=\"%1\">", {dumpPath((i * 7919) % kDumps)}));
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < paths.count(); ++i) found += config.find(paths[i]) != nullptr;
        // Every path names an existing record, so any smaller count means a predicate failed to
        // match.
        if (found != kDumps) state.SkipWithError("a look-up missed");
    }
    state.SetItemsProcessed(state.iterations() * kDumps);
}
BENCHMARK(BM_PredicateLookups)->Unit(benchmark::kMillisecond);

// The same look-ups through the find-or-create path, as the collection does.
void BM_NodeLookups(benchmark::State &state)
{
    // This tree is used as built, without the save and load of the previous benchmark, so sizes
    // stay as the integers they were set from.
    AXObject config;
    buildConfig(config);
    ATArray<AString> paths;
    for (int i = 0; i < kDumps; ++i)
        paths.append(
            AXObject::makePath("Library/Platform-3DO/Dump<path=\"%1\">", {dumpPath((i * 7919) % kDumps)}));
    for (auto _ : state)
        for (int i = 0; i < paths.count(); ++i) benchmark::DoNotOptimize(config.node(paths[i]));
    state.SetItemsProcessed(state.iterations() * kDumps);
}
BENCHMARK(BM_NodeLookups)->Unit(benchmark::kMillisecond);

} // namespace
