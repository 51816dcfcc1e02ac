// The run-control commands of the main window: power, pause, the debugger's break points,
// the overlay switches, saved states, media files for the collection and recordings.
//
// The machine reads its media through the frontend's media table and writes its storage
// (NVRAM) back through the same table when it is deleted. So a machine always goes before its
// media, and a state or recording that replaces a running machine first proves that all its
// media can be had, in a table of its own, before the running machine is touched.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/dumplibrary.h"
#include "collection/libraryconfig.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "media/dumpfiletree.h"
#include "savestate/savestation.h"
#include "settings/qf_settings.h"
#include "shell/look.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"

namespace {

constexpr int kZoomLimit = 75;

// Outcomes of replacing the machine.
enum restartResult { mediaMissing, startFailed, restarted };

// Appends the running machine's state with its picture to the game's stack, whose folder is
// made first; a failure is reported.
void saveMachineState(MainWindow &window, const QImage &screen, bool quick)
{
    const QString folder =
        window.appDir + QLatin1Char('/') + window.platformName + QStringLiteral("/Machine-Save-States");
    const bool made = QDir().mkpath(folder);
    if (made && window.library->saveState(window.platform, window.frontend->mediaMap, screen, quick)) return;
    // Why the stack did not take it: another instance holds it, it is read-only, the disk is
    // full, or what the system said.
    const QString problem = made ? window.library->stackProblem() : QString();
    const QString text =
        problem.isEmpty()
            ? shellText("Не удалось сохранить состояние эмуляции в %1.").arg(folder)
            : shellText("Не удалось сохранить состояние эмуляции в %1: %2.").arg(folder, problem);
    aLog(fromQString(text));
    prompt().message(&window, Prompt::Warning, window.windowTitle(), text);
}

} // namespace

// ---- helpers ----

bool MainWindow::stoppedAtBreak() const
{
    return breakHand >= 0 || !frontend->powerOffAllowed();
}

bool MainWindow::sentByAction() const
{
    return qobject_cast<QAction *>(sender()) != nullptr;
}

bool MainWindow::storedFlag(const char *path, const char *attribute)
{
    AXObject *element = config->find(AString(path));
    if (!element || element->attributes.indexOf(AString(attribute)) < 0) return false;
    return element->attribute(AString(attribute)).toBool();
}

void MainWindow::reportFailure(const QString &text)
{
    aLog(fromQString(text));
    prompt().message(this, Prompt::Warning, windowTitle(), text);
}

QString MainWindow::timeStampedName(const char *suffix)
{
    const QString folder = appDir + QLatin1Char('/') + platformName;
    if (!QDir().mkpath(folder)) {
        reportFailure(shellText("Не удалось создать папку %1.").arg(folder));
        return QString();
    }
    // Day and month names in the user's language, the time in UTC.
    const QString stamp = QLocale::system().toString(QDateTime::currentDateTimeUtc(),
                                                     QStringLiteral("ddd MMMM d yyyy hh-mm-ss-zzz"));
    // A game name too long for a file name with the time after it is cut (within its
    // characters, marked by a digest of the whole); the time stays whole.
    const AString name = fitHostName(fromQString(library->gameName()),
                                     fromQString(QLatin1Char('@') + stamp + QLatin1String(suffix)));
    return folder + QLatin1Char('/') + toQString(name);
}

bool MainWindow::startMachine()
{
    playbackEnded = false;
    createPlatform();
    if (!platform) return false;
    frontend->setOptions(settings->readPlatformOptions(platformDesc.options), platformDesc);
    frontend->attachPlatform(platform);
    return true;
}

void MainWindow::showMachineRunning(bool running)
{
    if (!running) {
        actPause->setChecked(false);
        actPause->setIcon(gIconPause);
    }
    // While a machine runs, the collection keeps the attachments it runs on.
    library->setMachineRunning(running);
    actPause->setEnabled(running);
    actReset->setEnabled(running);
    platformBar->setEnabled(!running);
    for (QAction *eject : std::as_const(ejectActions)) {
        eject->setEnabled(running);
        if (!running) eject->setChecked(false);
    }
}

void MainWindow::powerOff()
{
    if (platform) {
        if (!frontend->isPlaying() && !playbackEnded) {
            const QImage screen = frontend->grabScreen(true);
            if (!storedFlag("Settings/Others", "no-autosave")) saveMachineState(*this, screen, true);
        }
        frontend->recStart(QString());
        actRecord->setChecked(false);
        // The machine writes its storage back through the media, which therefore go after it.
        delete platform;
        platform = nullptr;
    }
    playbackEnded = false;
    library->releaseMedia(frontend->mediaMap);
    frontend->releaseResources();
    showMachineRunning(false);
}

template <class Attach, class Apply>
int MainWindow::restartWith(Attach attach, Apply apply)
{
    // Every medium must be there before the running machine is touched.
    QHash<int, dumpAdapter *> trial;
    if (!attach(trial)) return mediaMissing;
    library->releaseMedia(trial);

    if (platform) {
        frontend->recStart(QString());
        delete platform; // its storage is written back to the media it ran on
        platform = nullptr;
        library->releaseMedia(frontend->mediaMap);
        frontend->releaseResources();
    }
    // Opened again now, so storage written back just now is what the new machine reads.
    if (attach(frontend->mediaMap) && startMachine()) {
        actPower->setChecked(true);
        showMachineRunning(true);
        frontend->update();
        if (apply()) return restarted;
        delete platform;
        platform = nullptr;
    }
    actPower->setChecked(false);
    powerOff();
    return startFailed;
}

// ---- power and run control ----

void MainWindow::slot_Power()
{
    if (stoppedAtBreak()) {
        // The machine is held inside a device call: the toggle is undone and repeated by the
        // loop once the stop has ended.
        actPower->setChecked(!actPower->isChecked());
        postDeferredAction(actPower);
        actPause->trigger();
        return;
    }
    actPause->setIcon(gIconPause);
    if (!actPower->isChecked()) {
        powerOff();
        return;
    }
    if (platform) return;
    if (!isKnownPlatform(platformName) || !library->attachMedia(frontend->mediaMap, sentByAction())) {
        actPower->setChecked(false);
        return;
    }
    if (!startMachine()) {
        actPower->setChecked(false);
        powerOff();
        return;
    }
    slot_Record();
    showMachineRunning(true);
}

void MainWindow::slot_PowerOff()
{
    // Only a playback asks for this: its end, or a recording that turned out bad while it
    // played. The playback is already stopped here. Damage is said once the machine is off
    // as at any end of a playback.
    playbackEnded = true;
    const QString damage = frontend->takePlayDamage();
    actPower->setChecked(false);
    slot_Power();
    if (!damage.isEmpty()) reportRecording(damage);
}

void MainWindow::slot_Pause()
{
    const bool paused = actPause->isChecked();
    if (sentByAction()) frontend->showPlayBar(paused);
    actPause->setIcon(paused ? gIconPlay : gIconPause);
}

void MainWindow::slot_TestMode()
{
    frontend->testMode = actTestMode->isChecked();
}

void MainWindow::slot_Highpol()
{
    if (sentByAction()) frontend->highlightPolygons = actHighpol->isChecked();
}

void MainWindow::slot_Zoom()
{
    if (sender() == actZoomIn)
        frontend->zoom = std::min(kZoomLimit, frontend->zoom + 1);
    else if (sender() == actZoomOut)
        frontend->zoom = std::max(0, frontend->zoom - 1);
    else
        return;
    frontend->update();
}

void MainWindow::slot_Mute()
{
    if (!sentByAction()) return;
    config->node(AString("Audio"))->setAttribute(AString("Mute"), AVariant(actMute->isChecked()));
    frontend->muted = actMute->isChecked();
}

void MainWindow::slot_Prof()
{
    if (!sentByAction()) return;
    config->node(AString("Debug"))->setAttribute(AString("Prof"), AVariant(actProf->isChecked()));
    frontend->setProfileDisplay(actProf->isChecked(), frontend->profExtra);
}

void MainWindow::slot_ProfExtra()
{
    if (!sentByAction()) return;
    config->node(AString("Debug"))->setAttribute(AString("ProfExtra"), AVariant(actProfExtra->isChecked()));
    frontend->setProfileDisplay(frontend->profVisible, actProfExtra->isChecked());
}

void MainWindow::slot_DebugBP(int hand, uint, int access)
{
    const bool ended = hand < 0;
    const bool writeStop = !ended && (access & 1);
    breakHand = ended ? -1 : (access & 1);
    actSettings->setEnabled(ended);
    for (QAction *action : {actSave, actQuickSave, actRecord}) action->setEnabled(!writeStop);
    if (ended) return;
    actPause->setChecked(true);
    slot_Pause();
    if (writeStop) frontend->showPlayBar(true);
}

void MainWindow::slot_TraceStep()
{
    if (actPause->isChecked()) {
        actPause->setChecked(false);
        frontend->showPlayBar(false);
    }
    slot_Pause();
}

// The debugger, reset and eject are not commands of this window; their actions only show
// where they go.
void MainWindow::slot_DebugShow() {}
void MainWindow::slot_Eject() {}
void MainWindow::slot_Reset() {}

// ---- saved states ----

void MainWindow::slot_Save()
{
    if (actPower->isChecked() && platform) saveMachineState(*this, frontend->grabScreen(true), false);
}

void MainWindow::slot_QuickSave()
{
    if (actPower->isChecked() && platform) saveMachineState(*this, frontend->grabScreen(true), true);
}

void MainWindow::slot_Load()
{
    if (frontend->isPlaying()) {
        // Playback ends here and the machine goes on from the current point.
        if (!stoppedAtBreak()) frontend->playStop();
        return;
    }
    if (!stoppedAtBreak()) {
        slot_LoadState(pendingStateIndex);
    } else {
        postDeferredAction(actLoad);
        actPause->trigger();
    }
    pendingStateIndex = -1;
}

void MainWindow::slot_LoadState(int index)
{
    if (stoppedAtBreak()) {
        postDeferredAction(actLoad);
        actPause->trigger();
        pendingStateIndex = index;
        return;
    }
    const bool wasRunning = platform != nullptr;
    if (!wasRunning && !isKnownPlatform(platformName)) return;
    // The whole load waits for a stack another instance holds at most once, and takes the
    // state chosen now, found again by its mark however the stack changes meanwhile.
    const saveStation::actionWait oneWait;
    stateMark mark;
    if (!library->chosenState(index, mark)) {
        if (!wasRunning) aLog("loadPlatformSource fail!");
        return;
    }
    const int result = restartWith(
        [&](QHash<int, dumpAdapter *> &media) { return library->attachMediaForState(media, mark); },
        [&] { return library->loadState(platform, mark); });
    if (result == restarted)
        slot_Record();
    else if (result == mediaMissing && !wasRunning)
        aLog("loadPlatformSource fail!"); // stays off; a running machine runs on untouched
}

// ---- media files ----

void MainWindow::slot_DataLoad()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action) return;
    const int slot = action->data().toInt();
    const ATArray<platformMediaSlot> &slotList = library->platformSlots();
    const int kind = slot >= 0 && slot < slotList.count() ? slotList[slot].kind : -1;

    QStringList files;
    if (kind == platformSlotKind::Disc) {
        files = prompt().openFileNames(
            this, shellText("Открыть образ диска"), library->lastPath(slot),
            shellText(
                "Файл с образом диска (*.iso *.img *.cdi *.bin *.nrg *.binar);;Произвольный файл (*.*)"));
    } else if (kind == platformSlotKind::Dump) {
        const char *filter = "Файл дампа ПЗУ (*.bin *.rom *.binar);;Произвольный файл (*.*)";
        if (platformName == QLatin1String("ColecoVision"))
            filter = "Файл дампа ПЗУ (*.bin *.rom *.col *.binar);;Произвольный файл (*.*)";
        else if (platformName == QLatin1String("SMS"))
            filter = "Файл дампа ПЗУ (*.sms *.mv *.sg *.gg *.binar);;Произвольный файл (*.*)";
        files = prompt().openFileNames(this, shellText("Открыть дамп ПЗУ"), library->lastPath(slot),
                                       shellText(filter));
    }
    for (const QString &file : std::as_const(files)) {
        if (!library->addFile(slot, file)) break;
        library->saveExpandState();
        saveConfig();
    }
    library->saveExpandState();
    library->rebuildTree(library->platform(), library->platformSlots());
}

void MainWindow::slot_DataChangeStorage()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action) return;
    const int slot = action->data().toInt();
    const ATArray<platformMediaSlot> &slotList = library->platformSlots();
    if (slot >= 0 && slot < slotList.count() && slotList[slot].kind == platformSlotKind::Storage) {
        const QString file = prompt().saveFileName(
            this, shellText("Создать хранилище энергонезависимой памяти"), library->lastPath(slot),
            shellText("Файл для энергонезависимой памяти (*.ram)"), nullptr);
        // Written at once, as after every added disc or ROM, so the new entry survives a crash.
        if (!file.isEmpty() && library->addFile(slot, file)) {
            library->saveExpandState();
            saveConfig();
        }
    }
    library->saveExpandState();
    library->rebuildTree(library->platform(), library->platformSlots());
}

// ---- recordings ----

void MainWindow::slot_Record()
{
    if (!actPower->isChecked()) return;
    if (!actRecord->isChecked()) {
        frontend->recStart(QString());
        return;
    }
    const QString name = timeStampedName(".recplay");
    if (!name.isEmpty()) frontend->recStart(name);
    if (name.isEmpty() || !frontend->isRecording()) {
        // A playback that still runs was to be continued in its own file, which cannot be
        // written: the frontend has said so, and no new file was tried.
        if (!name.isEmpty() && !frontend->isPlaying())
            reportFailure(shellText("Не удалось начать запись в файл %1.").arg(name));
        actRecord->setChecked(false);
    }
}

void MainWindow::slot_openRecord()
{
    const QStringList files =
        prompt().openFileNames(this, shellText("Открыть видеозапись"), library->lastPath(-1),
                               shellText("Файл записи игры (*.recplay);;Произвольный файл (*.*)"));
    // What did not come into this machine's list is said, file by file, in one message.
    QStringList refused, elsewhere;
    for (const QString &file : files) {
        QString machine;
        QString reason = frontend->identifyRecording(file, machine);
        library->addRecord(file);
        if (reason.isEmpty() &&
            !config->find(AString("Library/") + fromQString(recordElementPath(machine, file))))
            reason = shellText("В записи неверное имя машины (%1).").arg(machine);
        if (!reason.isEmpty())
            refused << QStringLiteral("%1: %2").arg(file, reason);
        else if (machine != library->platform())
            elsewhere << shellText("%1: запись сделана на машине %2.").arg(file, machine);
        library->saveExpandState();
        saveConfig();
    }
    library->saveExpandState();
    library->rebuildTree(library->platform(), library->platformSlots());
    QStringList parts;
    if (!refused.isEmpty())
        parts << shellText("Не добавлены в коллекцию:") + QLatin1Char('\n') + refused.join('\n');
    if (!elsewhere.isEmpty())
        parts << shellText("Добавлены в коллекции других машин:") + QLatin1Char('\n') + elsewhere.join('\n');
    if (!parts.isEmpty()) reportRecording(parts.join(QStringLiteral("\n\n")));
}

void MainWindow::slot_playVideo(QString fileName)
{
    // Never from inside a break-point stop, nor deferred.
    if (stoppedAtBreak()) return;
    // A recording that cannot play says why before anything changes: a running game goes on,
    // and goes on recording.
    const QString refusal = frontend->checkRecording(fileName);
    if (!refusal.isEmpty()) {
        reportRecording(refusal);
        return;
    }
    actRecord->setChecked(false);
    if (!platform && !isKnownPlatform(platformName)) return;
    const int result = restartWith(
        [&](QHash<int, dumpAdapter *> &media) { return library->attachMediaForRecord(media, fileName); },
        [&] { return frontend->playStart(fileName); });
    // What only the new machine could tell (nothing ran before, or its devices differ).
    if (result == startFailed) {
        const QString late = frontend->playRefusal(fileName);
        if (!late.isEmpty()) reportRecording(late);
    }
}

void MainWindow::reportRecording(const QString &text)
{
    aLog(fromQString(text));
    prompt().message(this, Prompt::Information, QString(), text, QMessageBox::Ok);
}
