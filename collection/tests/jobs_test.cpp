// The collection's background jobs: the task list's limit, queue, bars, stop and end signal
// (with fake jobs held on a latch); adding dumps (archives and storage at once, disc and ROM
// dumps through the identifying job, duplicates, files no adapter opens, late reports after a
// platform switch); the identity against coreutils' sha1sum and md5sum; the packing job's
// archive through the media layer's reader; the rip job; and the endings that must leave no
// file behind (stop, write failure, short read, a changed dump, a target that is the source).
#include "collection/tests/library_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "3do/platform/platform_3do.h"
#include "8bit/platform_sms.h"
#include "acore/adigest.h"
#include "acore/afile.h"
#include "collection/dltasks.h"
#include "collection/libraryconfig.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "media/dumpadapter_3do_cd.h"
#include "testsupport/synthetic_media.h"

namespace {

bool waitUntil(const std::function<bool()> &condition, int milliseconds = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs a job to its end and delivers its queued report.
void runJob(TaskBase *task)
{
    task->start();
    task->wait();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

Bytes readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

// The digest coreutils gives for a file: the first word of "<tool> <file>".
QString coreutilsDigest(const char *tool, const QString &path)
{
    QProcess process;
    process.start(QString::fromLatin1(tool), {path});
    if (!process.waitForFinished(60000)) return QString();
    return QString::fromLatin1(process.readAllStandardOutput()).section(' ', 0, 0);
}

Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(n);
    for (uint8_t &b : bytes) b = uint8_t(generator());
    return bytes;
}

AFile *openedFile(const QString &path)
{
    AFile *file = new AFile(fromQString(path));
    file->open(AFileProto::Read);
    return file;
}

// Every entry of a directory except "." and "..".
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

// A disc image of the 3DO whose file system is followed by runs of repeated and empty sectors.
Bytes discWithRepeats()
{
    synth::OperaVolume volume;
    Bytes pattern = randomBytes(2048, 7);
    Bytes repeated;
    for (int i = 0; i < 12; ++i) repeated.insert(repeated.end(), pattern.begin(), pattern.end());
    volume.root.files.push_back({"LaunchMe", synth::countingBytes(9000)});
    volume.root.files.push_back({"signatures", randomBytes(64, 4)});
    volume.root.files.push_back({"Repeats", repeated});
    volume.root.files.push_back({"Zeros", Bytes(2048 * 10, 0)});
    volume.root.files.push_back({"Noise", randomBytes(2048 * 5, 9)});
    return synth::plainImage(synth::buildOperaVolume(volume));
}

// ---- fake jobs on a latch ----

std::atomic<int> fakesStarted{0};
std::atomic<int> fakesDeleted{0};

class FakeJob : public TaskBase {
public:
    explicit FakeJob(int percent = 0) : percent(percent) {}
    ~FakeJob() override
    {
        stopRequested.store(true);
        wait();
        ++fakesDeleted;
    }
    QString name() override { return QStringLiteral("fake"); }

    QSemaphore gate;
    std::atomic<bool> began{false};
    int percent;

protected:
    void run() override
    {
        ++fakesStarted;
        began.store(true);
        progress.store(percent);
        while (!gate.tryAcquire(1, 2))
            if (stopRequested.load()) return;
    }
};

class TaskListTest : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        fakesStarted = 0;
        fakesDeleted = 0;
    }
};

TEST_F(TaskListTest, LimitQueueAndEndSignal)
{
    TaskPoolControl list;
    EXPECT_GE(list.limit, 1);
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.headerItem()->text(0), QString::fromUtf8("Операция"));
    EXPECT_EQ(list.headerItem()->text(1), QString::fromUtf8("Статус"));
    list.limit = 2;
    QSignalSpy empty(&list, &TaskPoolControl::signal_empty);

    std::vector<FakeJob *> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(new FakeJob(10 * (i + 1)));
        list.addTask(jobs.back());
    }
    EXPECT_EQ(list.topLevelItemCount(), 5);
    EXPECT_EQ(list.running, 2);
    EXPECT_TRUE(list.statusTimer.isActive());
    EXPECT_EQ(list.statusTimer.interval(), 1000);
    ASSERT_TRUE(waitUntil([] { return fakesStarted == 2; }));
    // Waiting jobs start in the order they came.
    EXPECT_TRUE(jobs[0]->began && jobs[1]->began && !jobs[2]->began);

    // The bars show the jobs' progress once the timer has fired.
    list.slot_status_up();
    auto *bar = qobject_cast<QProgressBar *>(list.itemWidget(list.topLevelItem(0), 1));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("fake"));

    // Each job that ends makes room for one that waits.
    jobs[0]->gate.release();
    ASSERT_TRUE(waitUntil([&] { return fakesDeleted == 1 && fakesStarted == 3; }));
    EXPECT_EQ(list.running, 2);
    EXPECT_EQ(list.topLevelItemCount(), 4);
    EXPECT_TRUE(jobs[2]->began);
    EXPECT_EQ(empty.count(), 0);

    for (int i = 1; i < 5; ++i) {
        jobs[size_t(i)]->gate.release();
        ASSERT_TRUE(waitUntil([&] { return fakesDeleted == i + 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return !empty.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(empty.count(), 1);
    EXPECT_EQ(list.running, 0);
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_FALSE(list.statusTimer.isActive());
    EXPECT_TRUE(list.tasks.isEmpty());
}

TEST_F(TaskListTest, StopAllWaitsAndClosingStartsNoWaitingJob)
{
    {
        auto list = std::make_unique<TaskPoolControl>();
        list->limit = 1;
        FakeJob *first = new FakeJob;
        list->addTask(first);
        list->addTask(new FakeJob);
        list->addTask(new FakeJob);
        ASSERT_TRUE(waitUntil([&] { return first->began.load(); }));
        list->stopAll();
        EXPECT_TRUE(first->isFinished());
        list.reset();
    }
    // Only the running job ever started; every job was deleted with the list.
    EXPECT_EQ(fakesStarted, 1);
    EXPECT_EQ(fakesDeleted, 3);
}

TEST_F(TaskListTest, JobEndingAtOnceAndForeignSignalsAndDeletedJobs)
{
    TaskPoolControl list;
    QSignalSpy empty(&list, &TaskPoolControl::signal_empty);
    FakeJob *quick = new FakeJob;
    quick->stopRequested = true; // returns at once
    list.addTask(quick);
    ASSERT_TRUE(waitUntil([&] { return empty.count() == 1; }));
    EXPECT_EQ(fakesDeleted, 1);
    EXPECT_EQ(list.topLevelItemCount(), 0);

    // A finished signal from something that is not a listed job changes nothing.
    FakeJob stranger;
    QObject::connect(&stranger, &QThread::finished, &list, &TaskPoolControl::slot_finished);
    stranger.gate.release();
    stranger.start();
    stranger.wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(empty.count(), 1);

    // A job its owner deletes (the collection widget going away) leaves the list cleanly.
    QObject owner;
    FakeJob *owned = new FakeJob;
    owned->setParent(&owner);
    list.addTask(owned);
    ASSERT_TRUE(waitUntil([&] { return owned->began.load(); }));
    delete owned;
    EXPECT_EQ(list.running, 0);
    EXPECT_EQ(list.topLevelItemCount(), 0);
    QCoreApplication::processEvents();
}

// ---- adding dumps ----

class AddFileTest : public LibraryFixture {
protected:
    std::vector<TaskBase *> jobs;
    ScriptedPrompt answers;
    ScopedPrompt scoped{&answers};

    void SetUp() override
    {
        LibraryFixture::SetUp();
        tree->rebuildTree("3DO", platform3DO::mediaList());
        QObject::connect(tree.get(), &dumpLibrary::gen_task,
                         [this](TaskBase *task) { jobs.push_back(task); });
    }
    void TearDown() override
    {
        for (TaskBase *task : jobs) delete task;
        jobs.clear();
        LibraryFixture::TearDown();
    }

    AXObject *dumpElement(const QString &platform, const QString &slot, const QString &path)
    {
        return library->find(fromQString(dumpElementPath(platform, slot, path)));
    }
    QString attr(AXObject *element, const char *name)
    {
        return element ? toQString(element->attribute(name).toString()) : QString();
    }
    // The names of the first attributes, in their stored order (the tree adds its own later).
    std::string attributeOrder(AXObject *element, int first = 5)
    {
        QStringList names;
        for (int i = 0; i < element->attributes.count() && i < first; ++i)
            names << toQString(element->attributes.keyAt(i));
        return names.join(',').toStdString();
    }
};

TEST_F(AddFileTest, DiscImageIsRegisteredWhenItsJobReports)
{
    const Bytes image = discWithRepeats();
    const QString path = writeFile("games/Disc.One.iso", image);
    ASSERT_TRUE(tree->addFile(0, path));
    EXPECT_EQ(tree->lastPath(0), dir() + "/games");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->name(), QStringLiteral("CRC - Disc"));
    // Not in the configuration until the job reports.
    EXPECT_EQ(dumpElement("3DO", "CD-ROM", path), nullptr);

    // Through the task list, as the main window hands it on: the report arrives before the
    // list deletes the job.
    TaskPoolControl list;
    QSignalSpy empty(&list, &TaskPoolControl::signal_empty);
    list.addTask(jobs[0]);
    jobs.clear();
    ASSERT_TRUE(waitUntil([&] { return !empty.isEmpty(); }));

    AXObject *dump = dumpElement("3DO", "CD-ROM", path);
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(attributeOrder(dump), "path,size,fast-md5,md5,sh1");
    EXPECT_EQ(attr(dump, "size"), QString::number(image.size()));
    EXPECT_EQ(attr(dump, "sh1"), coreutilsDigest("sha1sum", path));
    EXPECT_EQ(attr(dump, "md5"), coreutilsDigest("md5sum", path));
    EXPECT_EQ(attr(dump, "fast-md5").size(), 32);
    // The tree shows it now.
    EXPECT_NE(childByKey(group(0), path), nullptr);
}

TEST_F(AddFileTest, JobStoppedByTheListLeavesNoElement)
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"Data", randomBytes(32 << 20, 17)});
    const QString path = writeFile("big.iso", synth::plainImage(synth::buildOperaVolume(volume)));
    ASSERT_TRUE(tree->addFile(0, path));
    ASSERT_EQ(jobs.size(), 1u);
    TaskBase *job = jobs[0];
    jobs.clear();
    {
        TaskPoolControl list;
        list.addTask(job);
        // The main window closing while the job reads: it is asked to stop and waited for.
        ASSERT_TRUE(waitUntil([&] { return job->progress.load() > 0; }));
        list.stopAll();
        EXPECT_TRUE(job->isFinished());
        EXPECT_EQ(job->failure(), QStringLiteral("stopped"));
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(dumpElement("3DO", "CD-ROM", path), nullptr);
}

TEST_F(AddFileTest, ArchivesAndStorageAtOnceDuplicatesAndFailures)
{
    // A binar archive made by the media layer's writer: registered from its header, no job.
    const QString image = writeFile("disc.iso", discWithRepeats());
    const QString archivePath = dir() + "/disc.binar";
    {
        dumpAdapter3DOcd source(openedFile(image));
        ASSERT_EQ(packBinAr(&source, fromQString(archivePath), "3DO", "CD-ROM"), binArPackResult::Done);
    }
    ASSERT_TRUE(tree->addFile(0, archivePath));
    EXPECT_TRUE(jobs.empty());
    AXObject *archived = dumpElement("3DO", "CD-ROM", archivePath);
    ASSERT_NE(archived, nullptr);
    EXPECT_EQ(attributeOrder(archived), "path,size,fast-md5,md5,sh1");
    EXPECT_EQ(attr(archived, "sh1"), coreutilsDigest("sha1sum", image));
    EXPECT_EQ(attr(archived, "md5"), coreutilsDigest("md5sum", image));

    // A storage file: only its path.
    const QString ram = writeFile("save.ram", synth::nvramImage());
    ASSERT_TRUE(tree->addFile(4, ram));
    AXObject *storage = dumpElement("3DO", "NVRAM", ram);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(attributeOrder(storage), "path");
    EXPECT_TRUE(jobs.empty());

    // A path already registered changes nothing, not even "last-path".
    tree->slotElement(0)->setAttribute("last-path", "/elsewhere");
    EXPECT_TRUE(tree->addFile(0, archivePath));
    EXPECT_EQ(tree->lastPath(0), QStringLiteral("/elsewhere"));
    EXPECT_TRUE(jobs.empty());

    // Files no adapter opens: nothing registered, only "last-path" moved, and each is named
    // to the user with the reason: one that is there but no disc, with its size, and one that
    // cannot be read.
    const QString junk = writeFile("junk/noise.iso", randomBytes(5000, 3));
    const QString missing = dir() + "/gone/none.iso";
    const struct {
        QString path, reason;
    } refused[] = {{junk, QString::fromUtf8("(5000 байт) не добавлен в коллекцию: это не дамп, который может "
                                            "использовать слот CD-ROM.")},
                   {missing, QString::fromUtf8("не добавлен в коллекцию: его не удалось прочитать.")}};
    for (const auto &r : refused) {
        const int asked = answers.asked.count();
        EXPECT_TRUE(tree->addFile(0, r.path));
        EXPECT_EQ(dumpElement("3DO", "CD-ROM", r.path), nullptr) << r.path.toStdString();
        EXPECT_EQ(tree->lastPath(0), QFileInfo(r.path).absolutePath());
        ASSERT_EQ(answers.asked.count(), asked + 1) << r.path.toStdString();
        EXPECT_EQ(answers.asked.last().text, QString::fromUtf8("Файл ") + r.path + ' ' + r.reason);
        EXPECT_EQ(answers.asked.last().icon, int(Prompt::Warning));
    }
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(tree->addFile(9, junk));
    EXPECT_EQ(answers.asked.count(), 2);
}

TEST_F(AddFileTest, LateReportsGoToTheJobsOwnPlatform)
{
    const Bytes rom = synth::romDump(1 << 20, {{0, synth::romVolume("rom")}});
    const QString path = writeFile("bios.bin", rom);
    ASSERT_TRUE(tree->addFile(1, path));
    ASSERT_EQ(jobs.size(), 1u);

    // The user switches to a platform with a single slot before the report arrives.
    tree->rebuildTree("SMS", platformSMS::description().media);
    runJob(jobs[0]);
    EXPECT_NE(dumpElement("3DO", "BIOS", path), nullptr);
    EXPECT_EQ(library->find("Platform-SMS/CARTRIDGE/Dump"), nullptr);
    EXPECT_EQ(attr(dumpElement("3DO", "BIOS", path), "sh1"), coreutilsDigest("sha1sum", path));

    // Reports naming slot numbers beyond the slot table, or with damaged identities.
    dumpSignature good;
    good.size = 4;
    good.md5 = AData::fromHex("00112233445566778899aabbccddeeff");
    good.sha1 = AData::fromHex("00112233445566778899aabbccddeeff00112233");
    tree->slot_fileComplete("x.rom", 7, toQString(good.toText()), "SMS", "CARTRIDGE");
    EXPECT_NE(dumpElement("SMS", "CARTRIDGE", "x.rom"), nullptr);
    QString damaged = toQString(good.toText());
    damaged.chop(2); // length no longer matches the presence bits
    tree->slot_fileComplete("y.rom", 0, damaged, "SMS", "CARTRIDGE");
    tree->slot_fileComplete("z.rom", 0, "zz", "SMS", "CARTRIDGE");
    EXPECT_EQ(dumpElement("SMS", "CARTRIDGE", "y.rom"), nullptr);
    EXPECT_EQ(dumpElement("SMS", "CARTRIDGE", "z.rom"), nullptr);
    tree->slot_binarComplete(dir() + "/none.binar", 12, "3DO", "CD-ROM");
    EXPECT_EQ(dumpElement("3DO", "CD-ROM", dir() + "/none.binar"), nullptr);
}

// ---- the identity ----

class HashJobTest : public LibraryFixture {};

TEST_F(HashJobTest, DigestsAndProgressAcrossBlockBoundaries)
{
    struct Case {
        size_t size;
        int progress; // last value the job wrote
    };
    constexpr size_t MiB = 1 << 20;
    const Case cases[] = {
        {0, 0},           // empty: size 0, which the library then ignores
        {3 * MiB, 0},     // no whole block: one read, no progress
        {8 * MiB, 100},   // two whole blocks, nothing after them
        {8 * MiB + 1, 99} // two blocks (99 of the whole) and a last byte, read without a progress step
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const QString path =
            writeFile(QString("image%1.bin").arg(c.size), randomBytes(c.size, uint32_t(c.size)));
        auto *task =
            new dlTaskAddFile(nullptr, new dumpAdapter(openedFile(path)), path, 1, "ColecoVision", "BIOS");
        QSignalSpy report(task, &dlTaskAddFile::signal_fileComplete);
        runJob(task);
        ASSERT_EQ(report.count(), 1);
        EXPECT_EQ(report[0][0].toString(), path);
        EXPECT_EQ(report[0][1].toInt(), 1);
        EXPECT_EQ(report[0][3].toString(), QStringLiteral("ColecoVision"));
        EXPECT_EQ(report[0][4].toString(), QStringLiteral("BIOS"));
        EXPECT_EQ(task->adapter, nullptr);
        EXPECT_EQ(task->progress.load(), c.progress);

        dumpSignature identity;
        ASSERT_TRUE(identity.fromText(fromQString(report[0][2].toString())));
        EXPECT_EQ(report[0][2].toString().size(), 128);
        EXPECT_EQ(identity.size, int64_t(c.size));
        EXPECT_EQ(toQString(identity.sha1.toHex(false, false)), coreutilsDigest("sha1sum", path));
        EXPECT_EQ(toQString(identity.md5.toHex(false, false)), coreutilsDigest("md5sum", path));
        EXPECT_EQ(identity.fastMd5, identity.md5); // a plain adapter's quick digest is the MD5
        delete task;
    }
}

// An adapter over a plain file that claims more bytes than the file has.
class LongerAdapter : public dumpAdapter {
public:
    LongerAdapter(AFileProto *file, int64_t extra) : dumpAdapter(file), extra(extra) {}
    int64_t size() override { return dumpAdapter::size() + extra; }
    int64_t extra;
};

TEST_F(HashJobTest, ShortReadAndStopEndWithoutReport)
{
    const QString path = writeFile("short.bin", randomBytes(5 << 20, 5));
    auto *task = new dlTaskAddFile(nullptr, new LongerAdapter(openedFile(path), 100), path, 0, "3DO", "BIOS");
    task->adapter->fileProto()->seek(1234);
    QSignalSpy report(task, &dlTaskAddFile::signal_fileComplete);
    runJob(task);
    EXPECT_EQ(report.count(), 0);
    EXPECT_FALSE(task->failure().isEmpty());
    ASSERT_NE(task->adapter, nullptr);
    EXPECT_EQ(task->adapter->fileProto()->pos(), 1234); // the file's position is restored
    delete task;

    auto *stopped = new dlTaskAddFile(nullptr, new dumpAdapter(openedFile(path)), path, 0, "3DO", "BIOS");
    QSignalSpy none(stopped, &dlTaskAddFile::signal_fileComplete);
    stopped->stopRequested = true;
    runJob(stopped);
    EXPECT_EQ(none.count(), 0);
    delete stopped;
}

// ---- packing and ripping ----

class ArchiveJobTest : public LibraryFixture {
protected:
    // Signals SIGXFSZ would kill the process when a write passes the file-size limit; with it
    // ignored the write fails with EFBIG, as on a full disk.
    void limitFileSize(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        limitSet = true;
    }
    void TearDown() override
    {
        if (limitSet) setrlimit(RLIMIT_FSIZE, &saved);
        LibraryFixture::TearDown();
    }
    rlimit saved{};
    bool limitSet = false;
};

uint32_t le32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(ArchiveJobTest, PackedDiscHeaderAndRoundTrip)
{
    const Bytes image = discWithRepeats();
    const QString source = writeFile("disc.iso", image);
    const QString target = dir() + "/out/Disc.Pack.binar";
    QDir().mkpath(dir() + "/out");
    auto *task =
        new dlTaskMkBinar(nullptr, new dumpAdapter3DOcd(openedFile(source)), target, 0, "3DO", "CD-ROM");
    EXPECT_EQ(task->name(), QStringLiteral("PACK - Disc"));
    QSignalSpy done(task, &dlTaskMkBinar::signal_binarComplete);
    runJob(task);
    ASSERT_EQ(done.count(), 1) << task->failure().toStdString();
    EXPECT_EQ(done[0][0].toString(), target);
    EXPECT_EQ(done[0][1].toInt(), 0);
    EXPECT_EQ(task->adapter, nullptr);
    EXPECT_LT(task->progress.load(), 100);
    delete task;
    EXPECT_EQ(entries(dir() + "/out"), QStringList({"Disc.Pack.binar"}));

    const Bytes archive = readAll(target);
    ASSERT_GT(archive.size(), 126u);
    const size_t sectors = image.size() / 2048;
    EXPECT_EQ(std::string(archive.begin(), archive.begin() + 8), std::string("BINAR-Z\0", 8));
    EXPECT_EQ(le32(archive, 8), 0u);
    EXPECT_EQ(le32(archive, 12), 0u);
    EXPECT_EQ(archive[16] | archive[17] << 8, 104);
    EXPECT_EQ(archive[18] | archive[19] << 8, 112);
    EXPECT_EQ(le32(archive, 88), sectors);
    EXPECT_EQ(le32(archive, 92), 2048u);
    EXPECT_EQ(le32(archive, 96), 0u);
    EXPECT_EQ(le32(archive, 100), 0u);
    const Bytes names(archive.begin() + 104, archive.begin() + 126);
    const Bytes expectNames = {'3', 0,   'D', 0,   'O', 0,   0, 0,   'C', 0, 'D',
                               0,   '-', 0,   'R', 0,   'O', 0, 'M', 0,   0, 0};
    EXPECT_EQ(names, expectNames);
    // The identity in the header is that of the image, as coreutils computes it.
    QString sha1, md5;
    for (int i = 20; i < 40; ++i) sha1 += QString("%1").arg(archive[size_t(i)], 2, 16, QChar('0'));
    for (int i = 40; i < 56; ++i) md5 += QString("%1").arg(archive[size_t(i)], 2, 16, QChar('0'));
    EXPECT_EQ(sha1, coreutilsDigest("sha1sum", source));
    EXPECT_EQ(md5, coreutilsDigest("md5sum", source));

    // Through the landed reader: the first block at 126, repeats sharing one offset, and the
    // image back byte for byte.
    binArFile *reader = new binArFile(fromQString(target));
    ASSERT_EQ(reader->mode, AFileProto::Read) << reader->diagnostic().constData();
    ASSERT_EQ(reader->offsets().count(), int(sectors));
    EXPECT_EQ(reader->offsets()[0], 126);
    QSet<int64_t> distinct;
    for (int i = 0; i < reader->offsets().count(); ++i) distinct.insert(reader->offsets()[i]);
    EXPECT_LT(distinct.size(), int(sectors) - 15);
    dumpAdapter unpacked(reader);
    Bytes back(image.size());
    ASSERT_EQ(unpacked.read(back.data(), int(back.size())), int(image.size()));
    EXPECT_EQ(back, image);
}

TEST_F(ArchiveJobTest, PlainImagesBlocksAndTail)
{
    struct Case {
        size_t size;
        uint32_t blocks, tail;
    };
    for (const Case &c : {Case{8192, 4, 0}, Case{10000, 4, 1808}, Case{700, 0, 700}}) {
        SCOPED_TRACE(c.size);
        const Bytes image = randomBytes(c.size, uint32_t(c.size));
        const QString source = writeFile("cv.rom", image);
        const QString target = dir() + QString("/cv%1.binar").arg(c.size);
        auto *task = new dlTaskMkBinar(nullptr, new dumpAdapter(openedFile(source)), target, 0,
                                       "ColecoVision", "BIOS");
        QSignalSpy done(task, &dlTaskMkBinar::signal_binarComplete);
        runJob(task);
        ASSERT_EQ(done.count(), 1) << task->failure().toStdString();
        // Progress reaches 100 only on a partial last block.
        EXPECT_EQ(task->progress.load(), c.tail ? (c.blocks ? 100 : 0) : 75);
        delete task;
        const Bytes archive = readAll(target);
        EXPECT_EQ(le32(archive, 88), c.blocks);
        EXPECT_EQ(le32(archive, 92), 2048u);
        EXPECT_EQ(le32(archive, 96), c.tail);
        dumpAdapter unpacked(new binArFile(fromQString(target)));
        Bytes back(c.size);
        ASSERT_EQ(unpacked.read(back.data(), int(back.size())), int(c.size));
        EXPECT_EQ(back, image);
    }
}

// An adapter that raises a flag once a number of sectors has been read.
class FlaggingAdapter : public dumpAdapter3DOcd {
public:
    FlaggingAdapter(AFileProto *file, std::atomic<bool> *flag, int after)
        : dumpAdapter3DOcd(file), flag(flag), after(after)
    {}
    bool readSector(void *buffer) override
    {
        if (--after == 0) flag->store(true);
        return dumpAdapter3DOcd::readSector(buffer);
    }
    std::atomic<bool> *flag;
    int after;
};

TEST_F(ArchiveJobTest, EndingsThatLeaveNoFile)
{
    const Bytes image = discWithRepeats();
    const QString source = writeFile("in/disc.iso", image);
    const QString outDir = dir() + "/out";
    QDir().mkpath(outDir);
    const QString target = outDir + "/disc.binar";

    auto expectNothing = [&](dlTaskMkBinar *task, const char *what) {
        QSignalSpy done(task, &dlTaskMkBinar::signal_binarComplete);
        runJob(task);
        EXPECT_EQ(done.count(), 0) << what;
        EXPECT_FALSE(task->failure().isEmpty()) << what;
        EXPECT_TRUE(entries(outDir).isEmpty()) << what << ": " << entries(outDir).join(' ').toStdString();
        delete task;
    };

    {
        // A stop request while packing.
        auto *task = new dlTaskMkBinar(nullptr, nullptr, target, 0, "3DO", "CD-ROM");
        task->adapter = new FlaggingAdapter(openedFile(source), &task->stopRequested, 5);
        expectNothing(task, "stop");
    }
    {
        // The dump changed since it was added: same size, the stored identity no longer fits.
        dumpSignature stored = dumpAdapter3DOcd(openedFile(source)).calcSignature(true);
        Bytes changed = image;
        changed[image.size() - 100] ^= 0x55;
        writeFile("in/disc.iso", changed);
        auto *adapter = new dumpAdapter3DOcd(openedFile(source));
        adapter->setSignature(stored);
        expectNothing(new dlTaskMkBinar(nullptr, adapter, target, 0, "3DO", "CD-ROM"), "changed");
        writeFile("in/disc.iso", image);
    }
    {
        // An identity whose size is not the image's: nothing is created at all.
        dumpSignature wrong = dumpAdapter3DOcd(openedFile(source)).calcSignature(true);
        wrong.size += 2048;
        auto *adapter = new dumpAdapter3DOcd(openedFile(source));
        adapter->setSignature(wrong);
        expectNothing(new dlTaskMkBinar(nullptr, adapter, target, 0, "3DO", "CD-ROM"), "size");
    }
    {
        // The disk fills up: writes past 32 KiB fail.
        const Bytes noise = randomBytes(300000, 11);
        const QString noisy = writeFile("in/noise.bin", noise);
        limitFileSize(32768);
        expectNothing(
            new dlTaskMkBinar(nullptr, new dumpAdapter(openedFile(noisy)), target, 0, "SMS", "CARTRIDGE"),
            "write failure");
    }
}

TEST_F(ArchiveJobTest, TargetThatIsTheSourceIsRefused)
{
    const Bytes image = randomBytes(9000, 21);
    const QString source = writeFile("src/game.rom", image);
    const QString soft = dir() + "/soft.rom";
    const QString hard = dir() + "/hard.rom";
    ASSERT_TRUE(QFile::link(source, soft));
    ASSERT_EQ(::link(source.toLocal8Bit().constData(), hard.toLocal8Bit().constData()), 0);

    for (const QString &target : {source, soft, hard, dir() + "/src/../src/game.rom"}) {
        SCOPED_TRACE(target.toStdString());
        auto *pack =
            new dlTaskMkBinar(nullptr, new dumpAdapter(openedFile(source)), target, 0, "SMS", "CARTRIDGE");
        QSignalSpy done(pack, &dlTaskMkBinar::signal_binarComplete);
        runJob(pack);
        EXPECT_EQ(done.count(), 0);
        EXPECT_FALSE(pack->failure().isEmpty());
        delete pack;

        auto *rip = new dlTaskRip(nullptr, new dumpAdapter(openedFile(source)), target);
        runJob(rip);
        EXPECT_FALSE(rip->completed());
        EXPECT_FALSE(rip->failure().isEmpty());
        delete rip;
        EXPECT_EQ(readAll(source), image);
    }
    EXPECT_TRUE(QFileInfo(soft).isSymLink());
    EXPECT_EQ(entries(dir() + "/src"), QStringList({"game.rom"}));
}

TEST_F(ArchiveJobTest, RipWritesTheLogicalImage)
{
    synth::OperaVolume volume;
    volume.root.files.push_back({"LaunchMe", synth::countingBytes(50000)});
    const Bytes sectors = synth::buildOperaVolume(volume);
    const QString raw = writeFile("raw.bin", synth::rawImage(sectors, 2352, 0, 0));

    // Raw 2352-byte sectors come out as their 2048 bytes of data.
    auto *rip = new dlTaskRip(nullptr, new dumpAdapter3DOcd(openedFile(raw)), dir() + "/plain.iso");
    EXPECT_EQ(rip->name(), QStringLiteral("RIP - plain"));
    runJob(rip);
    EXPECT_TRUE(rip->completed()) << rip->failure().toStdString();
    EXPECT_LT(rip->progress.load(), 100);
    delete rip;
    EXPECT_EQ(readAll(dir() + "/plain.iso"), sectors);

    // A binar archive comes out unpacked; an existing target is replaced.
    {
        dumpAdapter3DOcd source(openedFile(raw));
        ASSERT_EQ(packBinAr(&source, fromQString(dir() + "/disc.binar"), "3DO", "CD-ROM"),
                  binArPackResult::Done);
    }
    rip = new dlTaskRip(nullptr, new dumpAdapter(new binArFile(fromQString(dir() + "/disc.binar"))),
                        dir() + "/plain.iso");
    runJob(rip);
    EXPECT_TRUE(rip->completed()) << rip->failure().toStdString();
    delete rip;
    EXPECT_EQ(readAll(dir() + "/plain.iso"), sectors);

    // An empty image gives an empty file.
    const QString empty = writeFile("empty.bin", {});
    rip = new dlTaskRip(nullptr, new dumpAdapter(openedFile(empty)), dir() + "/empty.out");
    runJob(rip);
    EXPECT_TRUE(rip->completed());
    delete rip;
    EXPECT_TRUE(QFileInfo(dir() + "/empty.out").exists());
    EXPECT_EQ(QFileInfo(dir() + "/empty.out").size(), 0);
}

TEST_F(ArchiveJobTest, RipEndingsThatLeaveNoFile)
{
    const QString source = writeFile("in/image.bin", randomBytes(400000, 31));
    const QString outDir = dir() + "/out";
    QDir().mkpath(outDir);
    const QString target = outDir + "/copy.bin";

    auto expectNothing = [&](dlTaskRip *rip, const char *what) {
        runJob(rip);
        EXPECT_FALSE(rip->completed()) << what;
        EXPECT_FALSE(rip->failure().isEmpty()) << what;
        EXPECT_TRUE(entries(outDir).isEmpty()) << what << ": " << entries(outDir).join(' ').toStdString();
        delete rip;
    };

    expectNothing(new dlTaskRip(nullptr, new LongerAdapter(openedFile(source), 5000), target), "short read");
    auto *stopped = new dlTaskRip(nullptr, new dumpAdapter(openedFile(source)), target);
    stopped->stopRequested = true;
    expectNothing(stopped, "stop");
    limitFileSize(65536);
    expectNothing(new dlTaskRip(nullptr, new dumpAdapter(openedFile(source)), target), "write failure");
}

// Dumps and targets whose names take 250 bytes, in one-, two- and three-byte characters: the
// pack and rip jobs write them and leave nothing else beside them.
TEST_F(ArchiveJobTest, LongNamesArePackedAndRipped)
{
    for (const QString &piece : {QStringLiteral("a"), QString(QChar(0x416)), QString(QChar(0x3042))}) {
        QString stem;
        while ((stem + piece + QStringLiteral(".binar")).toUtf8().size() <= 250) stem += piece;
        SCOPED_TRACE(stem.toUtf8().size());
        const QString folder = dir() + QStringLiteral("/long") + QString::number(piece.toUtf8().size());
        QDir().mkpath(folder);
        const Bytes image = randomBytes(10000, 77);
        const QString source =
            writeFile(folder.mid(dir().size() + 1) + '/' + stem + QStringLiteral(".rom"), image);
        const QString archive = folder + '/' + stem + QStringLiteral(".binar");
        auto *task =
            new dlTaskMkBinar(nullptr, new dumpAdapter(openedFile(source)), archive, 0, "SMS", "Cartridge");
        QSignalSpy done(task, &dlTaskMkBinar::signal_binarComplete);
        runJob(task);
        ASSERT_EQ(done.count(), 1) << task->failure().toStdString();
        delete task;
        const QString copy = folder + '/' + stem + QStringLiteral(".bin1");
        auto *rip = new dlTaskRip(nullptr, new dumpAdapter(new binArFile(fromQString(archive))), copy);
        runJob(rip);
        EXPECT_TRUE(rip->completed()) << rip->failure().toStdString();
        delete rip;
        EXPECT_EQ(readAll(copy), image);
        EXPECT_EQ(entries(folder).size(), 3) << entries(folder).join(' ').toStdString();
    }
}

// A rip killed before its rename leaves a file that begins like the image; the next rip of
// the image to that target removes it. A file of the same form holding anything else stays.
TEST_F(ArchiveJobTest, NextRipRemovesAKilledRipsLeftover)
{
    const Bytes image = randomBytes(200000, 5);
    const QString source = writeFile("in/image.bin", image);
    const QString outDir = dir() + "/out";
    QDir().mkpath(outDir);
    const QString target = outDir + "/copy.bin";
    const AString leftover = AFile::temporaryName(fromQString(target), 1, "rip");
    const AString user = AFile::temporaryName(fromQString(target), 2, "rip");
    writeFile("out/" + QFileInfo(toQString(leftover)).fileName(),
              Bytes(image.begin(), image.begin() + 70000));
    writeFile("out/" + QFileInfo(toQString(user)).fileName(), randomBytes(70000, 6));
    auto *rip = new dlTaskRip(nullptr, new dumpAdapter(openedFile(source)), target);
    runJob(rip);
    EXPECT_TRUE(rip->completed()) << rip->failure().toStdString();
    delete rip;
    EXPECT_EQ(readAll(target), image);
    EXPECT_FALSE(AFile::exists(leftover));
    EXPECT_TRUE(AFile::exists(user));
    EXPECT_EQ(entries(outDir).size(), 2);
}

} // namespace
