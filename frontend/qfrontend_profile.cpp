// Profiling counters and the overlay drawn over every presented frame.
//
// Devices register named counters and either time sections of their work with the host's
// time-stamp counter (kind 0) or add amounts of traffic (any other kind). Once a second of
// wall-clock time the counters, the frame and upload rates and the sound queue's fill level
// become a text report, which the overlay draws in the top left corner while the profile
// display is on. A running machine's next presented frame makes the report that is due; a
// machine that presents nothing (a still picture, a pause) gets its report from a poll of
// the widget, which then repaints. The same pass draws a cross at every point an emulated
// light gun aims at.
#include <sys/time.h>

#include <GL/gl.h>

#include <QString>
#include <QTimerEvent>

#include "acore/aqt.h"
#include "debugger/debug_tree.h"
#include "frontend/qfrontend.h"
#include "frontend/qfrontend_audio.h"

namespace {

// Reports come once a second of wall-clock time. A presented frame makes a report that is
// due; the poll makes one when no frame came within the grace after that.
constexpr uint32_t kReportIntervalUs = 1000000;
constexpr uint32_t kReportGraceUs = 100000;
constexpr int kReportPollMs = 100;

} // namespace

// ---- counters ----

int QFrontend::xProfileRegister(const AString &name, int kind)
{
    profileCounter counter;
    counter.name = toQString(name);
    counter.kind = uint8_t(kind);
    // A stop before any start measures from the registration.
    counter.start = timeStampClock ? timeStampClock() : readTimeStamp();
    profileCounters.append(counter);
    return profileCounters.size() - 1;
}

void QFrontend::xProfileStart(int counter)
{
    if (counter < 0 || counter >= profileCounters.size()) return;
    profileCounters[counter].start = timeStampClock ? timeStampClock() : readTimeStamp();
}

void QFrontend::xProfileStop(int counter)
{
    if (counter < 0 || counter >= profileCounters.size()) return;
    profileCounter &c = profileCounters[counter];
    ++c.count;
    c.total += (timeStampClock ? timeStampClock() : readTimeStamp()) - c.start;
}

void QFrontend::xProfileAdd(int counter, int amount)
{
    if (counter < 0 || counter >= profileCounters.size()) return;
    profileCounter &c = profileCounters[counter];
    ++c.count;
    c.traffic += uint64_t(int64_t(amount));
}

void QFrontend::excludeFromTimings(uint64_t ticks)
{
    for (profileCounter &c : profileCounters)
        if (c.kind == 0) c.start += ticks;
}

int32_t QFrontend::wallClockMicros()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return int32_t(uint32_t(uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec)));
}

void QFrontend::resetProfiling()
{
    frameCount = 0;
    soundLevelSum = 0;
    uploadCount = 0;
    lastReportUs = wallClock ? wallClock() : wallClockMicros();
    lastReportStamp = timeStampClock ? timeStampClock() : readTimeStamp();
    overlayText.clear();
    reportText.clear();
    profileCounters.clear();
    if (!reportTimer) reportTimer = startTimer(kReportPollMs, Qt::CoarseTimer);
}

void QFrontend::setProfileDisplay(bool visible, bool extra)
{
    const bool changed = visible != profVisible || (visible && extra != profExtra);
    if (extra != profExtra && !overlayText.isEmpty()) {
        overlayText = reportText;
        if (extra && platform) overlayText += QStringLiteral("\n\n") + toQString(platform->infoText());
    }
    profVisible = visible;
    profExtra = extra;
    if (changed) refreshOverlay();
}

void QFrontend::refreshOverlay()
{
    overlayRefresh = true;
    update();
}

void QFrontend::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != reportTimer) {
        QGLWidget::timerEvent(event);
        return;
    }
    // Only a machine that has shown a frame since the reset has a report to renew. Inside a
    // break-point stop the machine is held in the middle of a call and is asked for nothing.
    if (!platform || breakStopped || screenTexture.isEmpty() || overlayText.isEmpty()) return;
    const int32_t now = wallClock ? wallClock() : wallClockMicros();
    const uint32_t elapsed = uint32_t(now) - uint32_t(lastReportUs);
    // A machine that presents makes its report at its next frame; one whose picture stands
    // still (the video chips present only changed frames) or that is paused presents none.
    if (elapsed <= kReportIntervalUs + kReportGraceUs) return;
    makeReport(now, elapsed);
    if (profVisible) refreshOverlay();
}

// ---- the overlay ----

namespace {

// A rate over the report interval, truncated towards zero. elapsedUs is the interval in
// microseconds, so whole-second rates come out exact.
int perSecond(double amount, uint32_t elapsedUs)
{
    return elapsedUs ? int(amount * 1000000.0 / double(elapsedUs)) : 0;
}

} // namespace

void QFrontend::makeReport(int32_t now, uint32_t elapsed)
{
    lastReportUs = now;
    const int32_t frames = frameCount, levels = soundLevelSum, uploads = uploadCount;
    frameCount = soundLevelSum = uploadCount = 0;
    const uint64_t stamp = timeStampClock ? timeStampClock() : readTimeStamp();
    // The first report after a reset has measured nothing yet: its lines carry no figures.
    const bool first = overlayText.isEmpty();
    const QString none = QStringLiteral("--");
    const auto rate = [&](double amount) {
        return first ? none : QString::number(perSecond(amount, elapsed));
    };
    QString header = QStringLiteral("FPS: %1, Lineup %2\nSndBuff used by %3%");
    for (const profileCounter &c : qAsConst(profileCounters)) {
        if (c.name == QLatin1String("VDLP")) {
            header = QStringLiteral("HW FPS %1, ").arg(rate(c.count)) + header;
            break;
        }
    }
    QString text = header.arg(rate(frames))
                       .arg(rate(uploads))
                       .arg(first ? none : QString::number(frames ? levels / frames : 0));
    const uint64_t interval = stamp - lastReportStamp;
    for (profileCounter &c : profileCounters) {
        text += QLatin1Char('\n') + c.name;
        if (c.kind == 0) {
            const double usage = interval ? double(c.total) / double(interval) * 100.0 : 0.0;
            text += QStringLiteral("\tCPU usage = %1%, by %2 events")
                        .arg(first ? none : QString::number(usage, 'g', 3))
                        .arg(rate(c.count));
        } else {
            text += QStringLiteral("\tTraffic = %1 units, by %2 events")
                        .arg(rate(double(c.traffic)))
                        .arg(rate(c.count));
        }
        c.start = stamp;
        c.total = c.traffic = 0;
        c.count = 0;
    }
    reportText = text;
    if (profExtra && platform) text += QStringLiteral("\n\n") + toQString(platform->infoText());
    overlayText = text;
    lastReportStamp = stamp;
}

void QFrontend::drawOverlay()
{
    overlayFont.fontSpec = fromQString(fontSpec);
    overlayFont.color = 0xFFFFFFFF;
    // A repaint made for the overlay alone shows no new frame of the machine.
    if (!(painting && overlayRefresh)) {
        ++frameCount;
        soundLevelSum += soundLevel ? soundLevel() : soundBufferLevel();
    }

    const int32_t now = wallClock ? wallClock() : wallClockMicros();
    const uint32_t elapsed = uint32_t(now) - uint32_t(lastReportUs);
    // The first frame after a reset (power-off, or a machine replaced by a loaded state or a
    // recording) reports at once, so the box shows its lines from the first frame on.
    if (elapsed > kReportIntervalUs || overlayText.isEmpty()) makeReport(now, elapsed);

    if (profVisible) {
        const AString text = fromQString(overlayText);
        const AGLSize size = overlayFont.measure(text);
        const float p0[3] = {10, 10, 0}, p1[3] = {size.width + 10, 10, 0};
        const float p2[3] = {size.width + 10, size.height + 10, 0}, p3[3] = {10, size.height + 10, 0};
        const uint32_t background = 0x60808080;
        overlayFont.drawLine(text, p0, p1, p2, p3, &background);
    }

    if (!screenPoints.isEmpty() && screenWidth > 0 && screenHeight > 0) {
        // Light-gun crosses follow the picture's placement, not its zoom or border.
        float ox = 0, oy = 0;
        picturePlacement(float(screenWidth), float(screenHeight), &ox, &oy);
        const float sx = (float(width()) - 2 * ox) / float(screenWidth);
        const float sy = (float(height()) - 2 * oy) / float(screenHeight);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_CULL_FACE);
        glDisable(GL_COLOR_LOGIC_OP);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 1, 1, 0.5f);
        glLineWidth(3);
        glBegin(GL_LINES);
        for (const feScreenPoint &point : screenPoints) {
            const float x = float(point.x), y = float(point.y);
            glVertex2f(ox + (x - 5) * sx, oy + y * sy);
            glVertex2f(ox + (x + 5) * sx, oy + y * sy);
            glVertex2f(ox + x * sx, oy + (y - 5) * sy);
            glVertex2f(ox + x * sx, oy + (y + 5) * sy);
        }
        glEnd();
        glDisable(GL_LINE_SMOOTH);
        glLineWidth(1);
    }
}
