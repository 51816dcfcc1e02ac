// The collection's state view: refreshing the "Сохранения" group on a stack of 200 states,
// each with a 256 x 192 thumbnail, reopening the stack file as a save or a double click does.
// Goal: at most 100 ms per refresh.
#include <benchmark/benchmark.h>

#include <QDir>

#include "acore/aqt.h"
#include "acore/axobject.h"
#include "bench/bench_scratch.h"
#include "collection/dumplibrary.h"
#include "machine/platform.h"
#include "savestate/savestation.h"
#include "testsupport/qt_test_app.h"

namespace {

constexpr int kStates = 200;

class benchMachine : public Platform {
public:
    benchMachine() : Platform("Bench") { registerMemory("RAM", ram, int32_t(sizeof(ram)), "8@h"); }
    uint8_t ram[16384] = {};
};

struct statesSetup {
    AXObject root;
    std::unique_ptr<dumpLibrary> library;

    statesSetup()
    {
        testApp();
        const QString folder = QString::fromStdString(benchScratch("collection_states_bench"));
        QDir::setCurrent(folder);
        library = std::make_unique<dumpLibrary>(root.node("Library"));
        ATArray<platformMediaSlot> slotList;
        platformMediaSlot cartridge;
        cartridge.kind = 1;
        cartridge.flags = 2;
        cartridge.id = "CARTRIDGE";
        slotList.append(cartridge);
        library->rebuildTree("Bench", slotList);

        // A picture that changes from state to state, as a game's frames do.
        benchMachine machine;
        saveStation stack(fromQString(folder + "/Bench/Machine-Save-States/default.states"),
                          AString("Bench"));
        AImage thumbnail;
        thumbnail.create(256, 192, nullptr, 1);
        for (int s = 0; s < kStates; ++s) {
            int32_t *cells = thumbnail.cells();
            for (int i = 0; i < 256 * 192; ++i)
                cells[i] = int32_t(0xff000000u | uint32_t(i * 2654435761u + s * 977u));
            for (int i = 0; i < 64; ++i) machine.ram[(s * 64 + i) % sizeof(machine.ram)] = uint8_t(s + i);
            stack.Save(&machine, {}, &thumbnail, 0);
        }
    }
};

statesSetup &setup()
{
    static statesSetup made;
    return made;
}

void BM_RefreshStatesWithThumbnails(benchmark::State &state)
{
    dumpLibrary &library = *setup().library;
    int listed = 0;
    for (auto _ : state) {
        library.refreshStates(QString(), true);
        listed = library.topLevelItem(1)->childCount();
    }
    if (listed != kStates) state.SkipWithError("the stack did not list every state");
    state.counters["states"] = listed;
}
BENCHMARK(BM_RefreshStatesWithThumbnails)->Unit(benchmark::kMillisecond);

} // namespace
