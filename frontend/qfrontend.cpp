#include "frontend/qfrontend.h"

#include <QCoreApplication>
#include <QFont>
#include <cstdlib>
#include <cstring>

#include "acore/aworker.h"
#include "debugger/debug_tree.h"
#include "frontend/qfrontend_audio.h"

QFrontend::QFrontend(const QString &appDirectory, QWidget *parent)
    : QGLWidget(parent, nullptr, Qt::WindowFlags())
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    appDir = appDirectory;
    if (!soundOpen(44100)) std::exit(-161);
    setAutoFillBackground(false);
    QFont font("Courier", 12);
    font.setWeight(75);
    fontSpec = font.toString();
    resetProfiling();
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
        qDebug("Power-off refused: a break-point stop is active");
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

uint32_t QFrontend::convertFrame(const void *frame, int bytes) const
{
    const int channels = audioFormat.channels;
    const int bits = audioFormat.bitsPerSample;
    // A format without channels carries no sound.
    if (muted || channels <= 0 || !frame || bytes != channels * bits / 8) return 0;
    const uint8_t *data = static_cast<const uint8_t *>(frame);
    if (channels == 2 && audioFormat.isSigned && bits == 16) {
        uint32_t word;
        std::memcpy(&word, data, 4);
        return word;
    }
    uint16_t half[2];
    for (int i = 0; i < 2; ++i) {
        const int sample = i % channels;
        uint16_t value = 0;
        if (bits == 16) {
            value = uint16_t(data[sample * 2] | data[sample * 2 + 1] << 8);
            if (!audioFormat.isSigned) value = uint16_t(value + 0x8000);
        } else if (bits == 32) {
            value = uint16_t(data[sample * 4 + 2] | data[sample * 4 + 3] << 8);
            if (!audioFormat.isSigned) value ^= 0x8000;
        } else if (bits == 8) {
            const uint8_t byte = data[sample];
            value = audioFormat.isSigned ? uint16_t(byte << 8) : uint16_t((byte - 128) << 8);
        }
        half[i] = value;
    }
    return uint32_t(half[1]) << 16 | half[0];
}

void QFrontend::audioWait()
{
    const uint64_t before = readTimeStamp();
    sleepMicros(1000);
    excludeFromTimings(readTimeStamp() - before);
}

void QFrontend::xPushAudio(const void *frame, int bytes)
{
    const uint32_t word = convertFrame(frame, bytes);
    // In test mode, and once the device is lost (it would never finish another buffer),
    // a frame the output cannot take is dropped.
    while (!soundPushSample(word) && !testMode && soundDeviceConnected()) audioWait();
    countSample();
}

void QFrontend::xFlushAudio()
{
    while (!soundFlush() && !testMode && soundDeviceConnected()) audioWait();
}
