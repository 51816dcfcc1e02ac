// The compatibility list of a group of 2,000 annotated disc dumps: every annotation file is
// loaded (a title, a level, a 64 x 48 PNG banner, a free text and two problem reports), the
// rows are built with their texts escaped, sorted by title and written as "comp.html".
#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>

#include "3do/platform/platform_3do.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "bench/bench_scratch.h"
#include "collection/annotation.h"
#include "collection/dumplibrary.h"
#include "frontend/prompt.h"
#include "testsupport/qt_test_app.h"

namespace {

constexpr int kAnnotations = 2000;

// root owns the tree that library points into, so this object must outlive every dumpLibrary built
// over it.
struct listSetup {
    AXObject root;
    AXObject *library = nullptr;

    listSetup()
    {
        testApp();
        const QString folder = QString::fromStdString(benchScratch("comphtml_bench"));
        QDir::setCurrent(folder);
        QDir().mkpath(folder + "/3DO/CD-ROM");
        QImage banner(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) banner.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xFF));
        library = root.node("Library");
        for (int i = 0; i < kAnnotations; ++i) {
            // The odd multipliers keep both hex strings distinct for every i, even where the
            // second product wraps at 32 bits; i = 1 gives ...9e3e here and ...9e3779bc for sh1.
            const QString md5 = QString("%1").arg(i * 40503u + 7, 32, 16, QChar('0'));
            const QString sh1 = QString("%1").arg(i * 2654435761u + 11, 40, 16, QChar('0'));
            AXObject *dump = library->addChild("Dump", "Platform-3DO/CD-ROM");
            dump->setAttribute("path", fromQString(folder + QString("/discs/Disc %1.iso").arg(i)));
            // 1048576 bytes, the same number that ends the annotation's file name below; change
            // both together.
            dump->setAttribute("size", 1 << 20);
            dump->setAttribute("md5", fromQString(md5));
            dump->setAttribute("sh1", fromQString(sh1));
            AXObject document;
            document.setAttribute("ver", annotationVersion);
            AXObject *legend = document.node("legend");
            // 7919 shares no factor with 2000, so each number appears once but out of order (0,
            // 1919, 1838, ...), which gives the sort real work. The brackets, ampersand and quotes
            // need escaping in HTML.
            legend->setAttribute("name",
                                 fromQString(QString("Game <%1> & \"co\"").arg((i * 7919) % kAnnotations)));
            legend->setAttribute("dev", "Developer");
            legend->setAttribute("year", "1994");
            // Levels stay within 0 to 100; i = 3 gives 111 % 101 = 10.
            legend->setAttribute("emulevel", (i * 37) % 101);
            setAnnotationBanner(document, banner);
            // The text is repeated before arg, which replaces every %1, so all four lines carry
            // the number.
            setAnnotationText(document,
                              QString("Free text of game %1, a few lines long.\n").repeated(4).arg(i));
            setAnnotationProblems(document,
                                  {{"Звук", "crackles in the intro"}, {"Графика", "<flicker> on the map"}});
            document.save(fromQString(folder + "/3DO/CD-ROM/" + md5 + "." + sh1 + ".1048576.anno"));
        }
    }
};

// The static setup is built once, though the library may call this function several times; setup
// and tree rebuild stay outside the timed loop.
void BM_CompatibilityList2000(benchmark::State &state)
{
    static listSetup setup;
    ScriptedPrompt answers; // the page is not opened on a desktop
    ScopedPrompt scope(&answers);
    dumpLibrary tree(setup.library);
    tree.rebuildTree("3DO", platform3DO::mediaList());
    QTreeWidgetItem *group = tree.topLevelItem(0);
    for (auto _ : state) tree.makeHtml(group);
    // answers is new on each call, so it must hold exactly one opened page per iteration.
    if (answers.openedUrls.size() != int(state.iterations())) state.SkipWithError("page not written");
}
BENCHMARK(BM_CompatibilityList2000)->Unit(benchmark::kMillisecond);

} // namespace
