// The collection: rebuilding the tree of a large disc group and saving and loading the
// configuration that holds it.
//
// The group holds 5,000 3DO disc dumps, every file a real disc image with a 32 x 24
// "BannerScreen". Half of them are annotated, each annotation with a 64 x 48 PNG banner and a
// title, so the rebuild loads 5,000 annotation files, decodes 2,500 banners from them and
// opens the other 2,500 discs to read their own banners.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <unistd.h>

#include "3do/platform/platform_3do.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "bench/bench_scratch.h"
#include "collection/annotation.h"
#include "collection/dumplibrary.h"
#include "testsupport/qt_test_app.h"
#include "testsupport/synthetic_media.h"

namespace {

constexpr int kDumps = 5000;

synth::Bytes bannerScreen(int width, int height)
{
    synth::Bytes bytes = {0x01, 'A', 'P', 'P', 'S', 'C', 'R', 'N'};
    const uint32_t data = uint32_t(2 * width * height);
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(data >> shift));
    bytes.insert(bytes.end(), {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)});
    bytes.resize(24, 0);
    for (uint32_t i = 0; i < data / 2; ++i) bytes.insert(bytes.end(), {uint8_t(i >> 3), uint8_t(i * 5)});
    return bytes;
}

QString md5Of(int i)
{
    return QString("%1").arg(i * 40503u + 7, 32, 16, QChar('0'));
}

QString sh1Of(int i)
{
    return QString("%1").arg(i * 2654435761u + 11, 40, 16, QChar('0'));
}

// The scratch folder with the disc files (hard links of one image), the annotations and a
// configuration listing them; made once.
struct collectionSetup {
    QString folder;
    AXObject root;
    AXObject *library = nullptr;

    collectionSetup()
    {
        testApp();
        folder = QString::fromStdString(benchScratch("collection_bench"));
        QDir::setCurrent(folder);
        synth::OperaVolume volume;
        volume.root.files.push_back({"LaunchMe", synth::countingBytes(4000)});
        volume.root.files.push_back({"BannerScreen", bannerScreen(32, 24)});
        const synth::Bytes image = synth::plainImage(synth::buildOperaVolume(volume));
        QDir().mkpath(folder + "/discs");
        QDir().mkpath(folder + "/3DO/CD-ROM");
        const QString first = folder + "/discs/Disc 00000.iso";
        QFile file(first);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char *>(image.data()), qint64(image.size()));
        file.close();

        QImage banner(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) banner.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xFF));

        library = root.node("Library");
        for (int i = 0; i < kDumps; ++i) {
            const QString path = folder + QString("/discs/Disc %1.iso").arg(i, 5, 10, QChar('0'));
            if (i > 0) (void)link(first.toUtf8().constData(), path.toUtf8().constData());
            AXObject *dump = library->addChild("Dump", "Platform-3DO/CD-ROM");
            dump->setAttribute("path", fromQString(path));
            dump->setAttribute("size", int64_t(image.size()));
            dump->setAttribute("fast-md5", fromQString(md5Of(i + 1)));
            dump->setAttribute("md5", fromQString(md5Of(i)));
            dump->setAttribute("sh1", fromQString(sh1Of(i)));
            if (i % 2) continue;
            AXObject document;
            document.setAttribute("ver", annotationVersion);
            document.node("legend")->setAttribute("name", fromQString(QString("Game %1").arg(i)));
            setAnnotationBanner(document, banner);
            document.save(fromQString(folder + "/3DO/CD-ROM/" + md5Of(i) + "." + sh1Of(i) + "." +
                                      QString::number(image.size()) + ".anno"));
        }
    }
};

collectionSetup &setup()
{
    static collectionSetup instance;
    return instance;
}

void BM_RebuildTree5000(benchmark::State &state)
{
    collectionSetup &collection = setup();
    dumpLibrary tree(collection.library);
    const ATArray<platformMediaSlot> slotList = platform3DO::mediaList();
    for (auto _ : state) {
        tree.rebuildTree("3DO", slotList);
        benchmark::DoNotOptimize(tree.topLevelItem(0)->childCount());
    }
    if (tree.topLevelItem(0)->childCount() != kDumps + 1) state.SkipWithError("wrong item count");
}
BENCHMARK(BM_RebuildTree5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with every dump's icon made afterwards, as if all 5,000 rows were shown at once:
// the 2,500 annotation banners decoded and the 2,500 discs opened for their own banners.
void BM_RebuildTree5000AllIcons(benchmark::State &state)
{
    collectionSetup &collection = setup();
    dumpLibrary tree(collection.library);
    const ATArray<platformMediaSlot> slotList = platform3DO::mediaList();
    for (auto _ : state) {
        tree.rebuildTree("3DO", slotList);
        QTreeWidgetItem *group = tree.topLevelItem(0);
        for (int i = 0; i < group->childCount(); ++i)
            benchmark::DoNotOptimize(group->child(i)->icon(0).cacheKey());
    }
}
BENCHMARK(BM_RebuildTree5000AllIcons)->Unit(benchmark::kMillisecond);

void BM_ConfigSave5000(benchmark::State &state)
{
    collectionSetup &collection = setup();
    // A rebuild adds the attributes every saved configuration carries.
    dumpLibrary tree(collection.library);
    tree.rebuildTree("3DO", platform3DO::mediaList());
    const AString file = fromQString(collection.folder + "/stelvar.config.xml");
    for (auto _ : state) benchmark::DoNotOptimize(collection.root.save(file));
}
BENCHMARK(BM_ConfigSave5000)->Unit(benchmark::kMillisecond);

void BM_ConfigLoad5000(benchmark::State &state)
{
    collectionSetup &collection = setup();
    const AString file = fromQString(collection.folder + "/loaded.config.xml");
    collection.root.save(file);
    for (auto _ : state) {
        AXObject loaded;
        benchmark::DoNotOptimize(loaded.load(file));
        if (loaded.node("Library/Platform-3DO/CD-ROM")->childList("Dump").count() != kDumps)
            state.SkipWithError("lost dumps");
    }
}
BENCHMARK(BM_ConfigLoad5000)->Unit(benchmark::kMillisecond);

} // namespace
