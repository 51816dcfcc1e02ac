// The recording area of the host widget: gameplay recording and playback through a
// recSession, its questions answered by the widget (media identities, the screen thumbnail,
// the continue prompt and the word that a played file cannot be continued) and its results
// turned into the widget's signals, and the play bar drawn over the picture.
#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "frontend/recplay.h"
#include "frontend/streamer.h"
#include "media/dumpadapter.h"
#include "overlay/ggplaybar.h"

#include <QBuffer>
#include <QImage>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

class qfRecorder : public recSession {
public:
    explicit qfRecorder(QFrontend *owner) : owner(owner) {}

    ATArray<recMediaSign> mediaSignatures() override
    {
        ATArray<recMediaSign> signs;
        const ATArray<platformMediaSlot> &mediaSlots = owner->platformDescription.media;
        for (int i = 0; i < mediaSlots.count(); ++i) {
            if (!platformSlotKind::isImage(mediaSlots[i].kind)) continue;
            dumpAdapter *medium = owner->mediaMap.value(i, nullptr);
            if (!medium) continue;
            recMediaSign sign;
            sign.slot = mediaSlots[i].id;
            sign.signature = medium->signature();
            signs.append(sign);
        }
        return signs;
    }

    AData thumbnailPng() override
    {
        const QImage picture = owner->grabScreen(true);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.isNull()) picture.save(&buffer, "PNG");
        return AData(png.constData(), png.size());
    }

    bool askContinueRecording() override
    {
        // "Start recording" is the box's text and the question explains it beneath; no title,
        // no icon. No is the default.
        const QString text = toQString(translate("Начать запись"));
        const QString informative =
            toQString(translate("Вы хотите продолжить запись c текущей позиции в проигрываемый файл?"));
        return prompt().question(owner, text, informative, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
    }

    void cannotContinue(const QString &fileName) override
    {
        // Said as the other words about a recording are; the playback goes on behind it.
        const QString text =
            toQString(translate("Запись %1 нельзя продолжить: файл недоступен для записи.")).arg(fileName);
        aLog(fromQString(text));
        prompt().message(owner, Prompt::Information, QString(), text, QMessageBox::Ok);
    }

    void finishRecord(const QString &fileName) override { emit owner->finishRecord(fileName); }
    void powerOff() override { emit owner->powerOff(); }
    void repaint() override { owner->update(); }

    QFrontend *owner;
    std::unique_ptr<ggPlayBar> bar;
};

namespace {

// The widget's recorder, made on first use and handed the machine, the live controllers, the
// sound rate and the key-frame interval as they are now.
qfRecorder &rec(QFrontend &frontend)
{
    if (!frontend.recorder) frontend.recorder = {new qfRecorder(&frontend), [](qfRecorder *r) { delete r; }};
    qfRecorder &r = *frontend.recorder;
    r.platform = frontend.platform;
    r.liveInput = &frontend.inputData;
    r.sampleRate = frontend.audioFormat.sampleRate;
    r.keyFrameInterval = frontend.keyFrameInterval;
    return r;
}

} // namespace

recSession &QFrontend::session()
{
    return rec(*this);
}

bool QFrontend::isRecording() const
{
    return recorder && recorder->recording();
}

bool QFrontend::isPlaying() const
{
    return recorder && recorder->playing();
}

void QFrontend::recStart(const QString &fileName)
{
    qfRecorder &r = rec(*this);
    r.optionValues = optionValues;
    r.platformDescription = platformDescription;
    r.recStart(fileName);
}

void QFrontend::setOptions(const ATArray<int> &values, const platformDesc &description)
{
    optionValues = values;
    platformDescription = description;
    applyOptions();
}

void QFrontend::applyOptions()
{
    qfRecorder &r = rec(*this);
    r.optionValues = optionValues;
    r.platformDescription = platformDescription;
    r.applyOptions();
}

void QFrontend::countSample()
{
    if (!recorder) rec(*this);
    recorder->countSample();
}

void QFrontend::recKeyFrame()
{
    rec(*this).recKeyFrame();
}

ATArray<feInputData> *QFrontend::xGetInputData()
{
    return rec(*this).xGetInputData();
}

int QFrontend::xRandom()
{
    return rec(*this).xRandom();
}

bool QFrontend::playStart(const QString &fileName)
{
    qfRecorder &r = rec(*this);
    r.optionValues = optionValues;
    r.platformDescription = platformDescription;
    const bool started = r.playStart(fileName);
    if (r.bar) {
        r.bar->length = r.barLength;
        r.bar->position = r.barPosition;
    }
    return started;
}

void QFrontend::playStop()
{
    rec(*this).playStop();
}

void QFrontend::playFinished()
{
    rec(*this).playFinished();
}

void QFrontend::showPlayBar(bool show)
{
    playBarShown = show;
    rec(*this).showPlayBar(show);
}

bool QFrontend::playBarMouseEvent(const int point[2], int buttons, int kind)
{
    qfRecorder &r = rec(*this);
    if (!playBarShown || !r.bar || !r.bar->shown) return false;
    ggPlayBar &bar = *r.bar;
    // The bar shows the session's values; a click changes its position.
    bar.length = r.barLength;
    bar.position = r.barPosition;
    bool moved;
    if (kind == 0) {
        bar.mousePress(point, buttons);
        moved = bar.mouseMove(point, buttons);
    } else if (kind == 1) {
        moved = bar.mouseRelease(point, buttons);
    } else {
        moved = bar.mouseMove(point, buttons);
    }
    if (!moved) return false;
    r.barPosition = bar.position;
    if (r.recording() || r.playing()) r.seekToBar();
    bar.length = r.barLength;
    bar.position = r.barPosition;
    return true;
}

void QFrontend::createPlayBar()
{
    qfRecorder &r = rec(*this);
    r.bar = std::make_unique<ggPlayBar>(10, 10, width() - 20, 40);
    r.barLength = 12002;
    r.barPosition = 1424;
    r.bar->length = r.barLength;
    r.bar->position = r.barPosition;
}

void QFrontend::placePlayBar()
{
    qfRecorder &r = rec(*this);
    if (r.bar) r.bar->setGeometry(10, 10, width() - 20, 40);
}

void QFrontend::drawPlayBar()
{
    qfRecorder &r = rec(*this);
    if (!playBarShown || !r.bar || !r.bar->shown || !(r.recording() || r.playing())) return;
    r.bar->length = r.barLength;
    r.bar->position = r.barPosition;
    r.bar->draw();
}

void QFrontend::recVerify()
{
    rec(*this).recVerify();
}

namespace {

// The system's reason why a file cannot be read.
QString unreadableReason(int cause)
{
    switch (cause) {
    case 0: return tr8("Файл не удалось прочитать.");
    case ENOENT:
    case ENOTDIR: return tr8("Такого файла нет.");
    case EACCES:
    case EPERM: return tr8("Нет прав на чтение файла.");
    case EISDIR: return tr8("Это папка, а не файл.");
    case recSession::NotRegularFile: return tr8("Это не обычный файл, а устройство, канал или сокет.");
    default: return tr8("Файл не удалось прочитать: %1.").arg(QString::fromLocal8Bit(std::strerror(cause)));
    }
}

// What a chunk of a recording holds, for the user who is told that it is damaged.
const char *chunkMeaning(uint32_t tag)
{
    switch (tag) {
    case recSession::TagRECR: return "версия формата";
    case recSession::TagPVER: return "машина";
    case recSession::TagTIME: return "время записи";
    case recSession::TagIMAG: return "снимок экрана";
    case recSession::TagSIGN: return "носитель";
    case recSession::TagOPTN: return "параметр машины";
    case recSession::TagDVER: return "устройство";
    case recSession::TagITEM: return "элемент состояния";
    case recSession::TagSMRT: return "частота звука";
    case recSession::TagSAVE: return "ключевой кадр";
    case recSession::TagINPT: return "ввод";
    case recSession::TagSEED: return "случайное число";
    default: return nullptr;
    }
}

// Where a recording is damaged: the chunk, what it holds and where it starts.
QString damageReason(const recSession &session)
{
    if (session.problemOffset < 0)
        return tr8("Запись повреждена: описание состояния машины в её начале неверно.");
    const QString offset = QString::number(session.problemOffset);
    const char *meaning = chunkMeaning(session.problemTag);
    if (session.problemTag == 0)
        return tr8("Запись повреждена: заголовок блока по смещению %1 не читается.").arg(offset);
    if (!meaning) return tr8("Запись повреждена: неизвестный блок по смещению %1.").arg(offset);
    char tag[5] = {};
    for (int i = 0; i < 4; ++i) tag[i] = char(session.problemTag >> (8 * i));
    return tr8("Запись повреждена: испорчен блок %1 (%2) по смещению %3.")
        .arg(QString::fromLatin1(tag), tr8(meaning), offset);
}

QString otherVersionReason(const recSession &session)
{
    const QString detail = toQString(session.problemDetail);
    const QString extra = toQString(session.problemExtra);
    // The machine's own state has the empty path.
    const QString device = detail.isEmpty() ? tr8("машина") : detail;
    switch (session.problemCause) {
    case recSession::MachineVersion:
        return tr8("Запись сделана на другой версии машины (версия %1, у этой машины %2).")
            .arg(detail, extra);
    case recSession::DeviceVersion:
        return tr8("Запись сделана на другой версии машины: устройство «%1» в ней другой версии.")
            .arg(device);
    case recSession::DeviceMissing:
        return tr8("Запись сделана на другой версии машины: в этой машине нет устройства «%1».").arg(device);
    case recSession::ItemMissing:
        return tr8("Запись сделана на другой версии машины: у устройства «%1» нет элемента состояния «%2».")
            .arg(device, extra);
    case recSession::OptionMissing:
        return tr8("Запись сделана на другой версии машины: в ней нет параметра «%1».").arg(detail);
    default: return tr8("Запись сделана на другой версии машины.");
    }
}

// Why the session refused its file, as one sentence (or two) without the file's name. Every
// marker of a text is filled in one pass, so a "%2" inside a name stays as it is.
QString problemReason(const recSession &session)
{
    switch (session.playProblem) {
    case recSession::PlayFine: return QString();
    case recSession::PlayUnreadable: return unreadableReason(session.problemCause);
    case recSession::PlayNotRecording: return tr8("Файл не является записью игры.");
    // Every cut before the first whole key frame, at a chunk's boundary or inside a chunk,
    // reads the same.
    case recSession::PlayIncomplete: return tr8("Запись не завершена: в ней нет ни одного кадра.");
    case recSession::PlayDamaged: return damageReason(session);
    case recSession::PlayOtherFormat:
        return tr8("Запись сделана в другой версии формата (%1).").arg(toQString(session.problemDetail));
    case recSession::PlayOtherMachine:
        return tr8("Запись сделана на другой машине (%1).").arg(toQString(session.problemDetail));
    case recSession::PlayOtherVersion: return otherVersionReason(session);
    }
    return QString();
}

// The refusal of a playback: the file that cannot be opened, then why.
QString refusalText(const recSession &session, const QString &fileName)
{
    const QString reason = problemReason(session);
    if (reason.isEmpty()) return QString();
    return tr8("Не удалось открыть запись %1.").arg(fileName) + QLatin1Char(' ') + reason;
}

} // namespace

QString QFrontend::checkRecording(const QString &fileName)
{
    recSession &r = rec(*this);
    r.optionValues = optionValues;
    r.platformDescription = platformDescription;
    r.checkRecording(fileName, fromQString(platformName));
    return refusalText(r, fileName);
}

QString QFrontend::playRefusal(const QString &fileName)
{
    return refusalText(rec(*this), fileName);
}

QString QFrontend::identifyRecording(const QString &fileName, QString &machineName)
{
    recSession &r = rec(*this);
    AString machine;
    r.identifyRecording(fileName, machine);
    machineName = toQString(machine);
    return problemReason(r);
}

QString QFrontend::takePlayDamage()
{
    if (!recorder || recorder->playDamage.file.isEmpty()) return QString();
    const recSession::PlayDamage damage = std::exchange(recorder->playDamage, recSession::PlayDamage());
    // The time as the play bar shows it. Both markers are filled in one pass, so a "%2"
    // inside the file name stays as it is.
    return toQString(translate("Запись %1 повреждена: воспроизведение остановлено на %2."))
        .arg(damage.file, toQString(ggPlayBar::timeText(damage.seconds)));
}
