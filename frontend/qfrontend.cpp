#include "frontend/qfrontend.h"

#include <QCoreApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/aworker.h"
#include "debugger/debug_tree.h"
#include "frontend/qfrontend_audio.h"

QFrontend::QFrontend(const QString &appDirectory, QWidget *parent)
    : QGLWidget(parent, nullptr, Qt::WindowFlags())
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    appDir = appDirectory;
    if (!soundOpen(44100)) {
        // No message box: the one line on standard error tells a person at a terminal why.
        std::fprintf(stderr, "%s\n", soundOpenFailure());
        std::exit(-161);
    }
    setAutoFillBackground(false);
    QFont font("Courier", 12);
    font.setWeight(75);
    fontSpec = font.toString();
    resetProfiling();
    // The script engine was set up with the scaler member; a failure leaves texture scaling
    // off and is reported here.
    if (!scaler.messages().isEmpty()) aLog(scaler.messages());
}

QFrontend::~QFrontend()
{
    // Member destructors free GL objects: the context stays current until they have run.
    makeCurrent();
    recStart(QString());
    soundClose();
}

void QFrontend::attachPlatform(Platform *machine)
{
    borderColor[0] = borderColor[1] = borderColor[2] = 0.0f;
    platform = machine;
    idle = false;
    playBarShown = false;
    applyOptions();
}

bool QFrontend::releaseResources()
{
    if (breakStopped) {
        aLog(AString("Power-off refused: a break-point stop is active"));
        return false;
    }
    makeCurrent();
    releaseScreenObjects();
    platform = nullptr;
    screenWidth = 0;
    screenHeight = 0;
    releaseGpuObjects();
    idle = true;
    resetProfiling();
    addressSpaces.clear(false);
    debugEnabled = false;
    traceEnabled = false;
    update();
    return true;
}

void QFrontend::rawMouseWheelEvent(uint32_t, int, int)
{
    // Wheels of raw mice are not bound to any emulated control.
}

void QFrontend::slot_InfoUpdated(AXObject *info)
{
    if (info)
        infoTree.assign(*info);
    else
        infoTree.clear();
    if (idle) update();
}

// ---- sound ----

void QFrontend::xSetAudioFormat(const feAudioFormat *format)
{
    if (!format) return;
    audioFormat = *format;
    soundSetRate(audioFormat.sampleRate);
}

void QFrontend::audioWait(void *self)
{
    QFrontend *frontend = static_cast<QFrontend *>(self);
    const uint64_t before = readTimeStamp();
    sleepMicros(1000);
    frontend->excludeFromTimings(readTimeStamp() - before);
}

void QFrontend::xPushAudio(const void *frame, int bytes)
{
    soundPushWaiting(soundConvertFrame(audioFormat, muted, frame, bytes), testMode, audioWait, this);
    // The recording clock counts dropped frames too.
    countSample();
}

void QFrontend::xFlushAudio()
{
    soundFlushWaiting(testMode, audioWait, this);
}
