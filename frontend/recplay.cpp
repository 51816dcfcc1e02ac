/*
 * Records a running machine into a file of tagged chunks and plays such a file back into the
 * machine. A recording opens with a header (format, machine, options, devices and their state
 * items) and a full key frame, then goes on with input records, random numbers and further key
 * frames in the order the machine asked for them. Playback checks that header against the running
 * machine, indexes the key frames, loads one, and from then on answers each request for input or a
 * random number from the next chunk. Both directions share the item list, the pair of state
 * images, the sample counter and the read cursor, so the images must have their size before key
 * frames are read or written. Positioning works on an idle streamer and reads the file directly.
 */
#include "frontend/recplay.h"

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/aqt.h"
#include "frontend/streamer.h"

#include <QDateTime>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Built from single bytes, so neither the host's byte order nor the pointer's alignment matters.
// The caller guarantees four readable bytes. The bytes 2C 01 00 00 give 44 + 256 = 300.
uint32_t readLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of readLE32: the lowest byte goes first, whatever the host's own order is.
void appendLE32(AData &out, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    out.append(bytes, 4);
}

// The count is the text's length, so no terminating zero goes into a chunk's header text.
AData textBytes(const AString &text)
{
    return AData(text.constData(), text.length());
}

// Bytes of header text in front of a chunk's payload: none where the third word is a
// parameter or the payload is packed.
uint32_t headerSize(const saveStateChunk &head)
{
    return (head.value & (recSession::ParameterBit | recSession::PackedBit)) ? 0 : head.headerLength;
}

// The header text of a chunk; the reader has checked that the data holds it.
AString headerText(const saveStateChunk &head, const AData &data)
{
    // The smaller of the two lengths is taken, so a header length larger than the data cannot make
    // the text run past its end.
    const int32_t n = int32_t(std::min<int64_t>(headerSize(head), data.size()));
    return AString(reinterpret_cast<const char *>(data.constData()), n);
}

// A fixed-size field right after the header, when the data holds it.
bool fieldAfterHeader(const saveStateChunk &head, const AData &data, int bytes, uint32_t &value)
{
    const int64_t at = headerSize(head);
    // The sum is made in 64 bits, so a header length near the 32-bit limit cannot wrap and pass
    // the test.
    if (at + bytes > data.size()) return false;
    const uint8_t *p = data.constData() + at;
    // Two bytes are read for a count of 2 and four for any other count, so callers pass only 2 or
    // 4.
    value = bytes == 2 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : readLE32(p);
    return true;
}

// Bytes of a file for the chunk reader, from the file's position on, with the count of
// bytes delivered.
struct FileSource {
    AFile &file;
    // Counts what went through this source and not where the file stands: a read or seek made
    // directly on the file leaves it unchanged. identifyRecording relies on that when it looks
    // ahead.
    int64_t offset = 0;

    int operator()(void *buffer, int n)
    {
        const AData bytes = readFileData(&file, n);
        if (bytes.size() > 0) std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
        offset += std::max(bytes.size(), 0);
        return bytes.size();
    }
};

// The same call makes a delta and undoes it, because XOR is its own inverse: 5 ^ 3 = 6 and 6 ^ 3 =
// 5. Both buffers must hold n bytes.
void xorInto(uint8_t *target, const uint8_t *source, int n)
{
    for (int i = 0; i < n; ++i) target[i] ^= source[i];
}

// One diagnostic line, built with << and written through aLog when the statement ends.
class LogLine {
public:
    LogLine() = default;
    // A copy would write the same line a second time from its own destructor.
    LogLine(const LogLine &) = delete;
    ~LogLine() { aLog(fromQString(text)); }
    LogLine &operator<<(const QString &part)
    {
        text += part;
        return *this;
    }
    LogLine &operator<<(const char *part)
    {
        text += QString::fromUtf8(part);
        return *this;
    }
    template <class Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    LogLine &operator<<(Number number)
    {
        text += QString::number(number);
        return *this;
    }

private:
    QString text;
};

LogLine log()
{
    // The braces construct the result in the caller's place, which is what allows a return by
    // value although copying is deleted.
    return {};
}

} // namespace

recSession::recSession() = default;

// Both streamers run threads of their own, so they are stopped and waited for before the members
// go away.
recSession::~recSession()
{
    closeStreamer(recordStreamer);
    closeStreamer(playStreamer);
}

// ---- hooks ----

ATArray<recMediaSign> recSession::mediaSignatures()
{
    // With no signatures the recording simply has no SIGN chunks.
    return ATArray<recMediaSign>();
}

AData recSession::thumbnailPng()
{
    // An empty picture still yields an IMAG chunk, one with no payload.
    return AData();
}

bool recSession::askContinueRecording()
{
    // With this answer recStart closes a running playback and begins a new file instead of
    // continuing the played one.
    return false;
}

// Called by recStart when the played file cannot be reopened for writing; the playback is still
// running at that point.
void recSession::cannotContinue(const QString &) {}

// Receives the name of a recording whose streamer is already closed, and only when its file had
// been opened.
void recSession::finishRecord(const QString &) {}

// Called when a playback ends by itself or fails, after its streamer is closed.
void recSession::powerOff() {}

void recSession::repaint() {}

// The generator the shell seeds at start-up with qsrand.
int recSession::drawRandom()
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return qrand();
    QT_WARNING_POP
}

// ---- streamers ----

QString recSession::closeStreamer(Streamer *&streamer, bool *opened, bool *writeFailed)
{
    // The result flags stay untouched without a streamer, so a caller must give them a value
    // beforehand.
    if (!streamer) return QString();
    streamer->stop();
    // The thread has to be over before the open state and the write result are read, since until
    // then it may still change them, and before the object is deleted.
    streamer->wait();
    const QString name = streamer->fileName();
    if (opened) *opened = streamer->openState() == Streamer::OpenDone;
    if (writeFailed) *writeFailed = streamer->writeFailed();
    delete streamer;
    // The pointer is taken by reference and cleared here, so closing the same member twice is
    // harmless and a null test tells whether it runs.
    streamer = nullptr;
    return name;
}

// Moves the streamer and restarts the shared cursor that nextChunk uses to tell how much of the
// file is left. The limit is the size at this moment; bytes written later are not counted.
void recSession::seekStream(Streamer *streamer, int64_t position)
{
    streamer->seek(position);
    cursorStreamer = streamer;
    cursorPosition = position;
    cursorLimit = streamer->size();
}

// ---- writing ----

void recSession::recWriteChunk(uint32_t tag, uint32_t value, const AData &header, const void *data, int n)
{
    if (!recordStreamer) return;
    // A negative count is written as no payload, which keeps the total length below from
    // shrinking.
    n = std::max(n, 0);
    saveStateChunk head;
    head.tag = tag;
    head.value = value;
    head.headerLength = uint32_t(header.size());
    // The total covers the head itself, the header text and the payload: 5 bytes of text and 4 of
    // payload give Size + 9. readChunk takes Size off again and recIndex steps from head to head
    // by this number.
    head.totalLength = uint32_t(saveStateChunk::Size + header.size() + n);
    uint8_t bytes[saveStateChunk::Size];
    head.toBytes(bytes);
    recordStreamer->write(bytes, saveStateChunk::Size);
    if (!header.isEmpty()) recordStreamer->write(header.constData(), header.size());
    if (n != 0) recordStreamer->write(data, n);
}

void recSession::recWriteText(uint32_t tag, uint32_t value, const AData &header, const AString &text)
{
    recWriteChunk(tag, value, header, text.constData(), text.length());
}

// Writes a packed chunk without header text. The word that otherwise holds the header length
// carries the parameter, which is the sample counter for key frames and input records, and
// ParameterBit makes headerSize answer 0 for it.
void recSession::recWritePacked(uint32_t tag, uint32_t flags, uint32_t parameter, const void *data, int n,
                                int window)
{
    if (!recordStreamer) return;
    // The buffer is shared with readChunk and overwritten by each call, so its contents must be
    // used up before the next chunk is packed or read.
    packBuffer.lzPack(static_cast<const uint8_t *>(data), n, window);
    saveStateChunk head;
    head.tag = tag;
    head.value = flags | ParameterBit | PackedBit;
    head.headerLength = parameter;
    head.totalLength = uint32_t(saveStateChunk::Size + packBuffer.size());
    uint8_t bytes[saveStateChunk::Size];
    head.toBytes(bytes);
    recordStreamer->write(bytes, saveStateChunk::Size);
    // The head counts every packed byte, so every packed byte follows it (also for an empty
    // source, whose stream is not empty).
    if (!packBuffer.isEmpty()) recordStreamer->write(packBuffer.constData(), packBuffer.size());
}

// Describes the device tree, children before their parent, and gathers the first state image on
// the way. Each DVER chunk is followed directly by the ITEM chunks of that device; takeHeaderChunk
// depends on this order to know which device an item belongs to.
void recSession::recWriteDevices(Device *device)
{
    for (int i = 0; Device *child = device->child(i); ++i) recWriteDevices(child);
    const AString path = device->fullPath();
    const int16_t version = device->stateVersion();
    // Going through uint16_t keeps the bit pattern of a negative version: -2 is written as FE FF,
    // and the reader's cast to int16_t makes it -2 again.
    const uint8_t versionBytes[2] = {uint8_t(uint16_t(version)), uint8_t(uint16_t(version) >> 8)};
    recWriteChunk(TagDVER, 0, textBytes(path), versionBytes, 2);
    recDeviceEntry entry;
    entry.path = path;
    entry.version = version;
    AData &image = stateImage[currentImage];
    if (Device::Registry *registry = device->registry()) {
        for (int i = 0; i < registry->count(); ++i) {
            const devItem &item = registry->valueAt(i);
            recItemRef ref;
            ref.name = registry->keyAt(i);
            // The pointer into the device's own memory is kept, because recKeyFrame copies from it
            // at later key frames. It has to stay valid as long as the list is in use.
            ref.data = item.data;
            ref.size = item.size;
            // The offset is the image's length before the item is added, so items lie end to end:
            // sizes 4, 2 and 8 get offsets 0, 4 and 6 in an image of 14 bytes.
            ref.offset = image.size();
            entry.items.append(ref);
            image.append(item.data, item.size);
            AData offset;
            appendLE32(offset, uint32_t(ref.offset));
            recWriteChunk(TagITEM, 0, textBytes(ref.name), offset.constData(), 4);
        }
    }
    // Devices without items are listed too, whereas the list that playback builds from a file
    // holds only devices with items.
    captureList.append(entry);
}

// Writes the whole header and the first key frame. The readers stop collecting at the first SAVE
// chunk, so everything that describes the machine has to be written before it. False means the
// file did not open and no streamer is left.
bool recSession::startNewRecording(const QString &fileName)
{
    log() << "...Start record: \"" << fileName << "\"";
    recordStreamer = new Streamer(fileName, RecordWriteRing, RecordReadRing);
    recordStreamer->start(QThread::InheritPriority);
    if (!recordStreamer->waitOpened()) {
        log() << "Recording not started: the file " << fileName << " cannot be opened";
        closeStreamer(recordStreamer);
        return false;
    }
    const AData none;
    // This chunk has to be the first, since openRecording recognises a recording by the first
    // bytes of the file.
    recWriteChunk(TagRECR, 0, textBytes(FormatVersion), nullptr, 0);
    // The version is cut to 16 bits here exactly as takeHeaderChunk does before comparing, so that
    // both sides produce the same text.
    const AString version = platform->name + ":" +
                            AString::unsignedNumber(uint16_t(platform->platformVersion())) + ":" +
                            ProgramVersion;
    recWriteChunk(TagPVER, 0, textBytes(version), nullptr, 0);
    recWriteText(TagTIME, 0, none, fromQString(QDateTime::currentDateTimeUtc().toString(Qt::TextDate)));
    const AData thumbnail = thumbnailPng();
    recWriteChunk(TagIMAG, 0, none, thumbnail.constData(), thumbnail.size());
    const ATArray<recMediaSign> signs = mediaSignatures();
    for (const recMediaSign &sign : signs) {
        const AData bytes = sign.signature.toData();
        recWriteChunk(TagSIGN, 0, textBytes(sign.slot), bytes.constData(), bytes.size());
    }
    for (int i = 0; i < platformDescription.options.count(); ++i) {
        const platformOption &option = platformDescription.options[i];
        if (option.flags & platformOptionFlag::Recorded) {
            AData value;
            // An option that has no value yet is recorded as 0.
            appendLE32(value, uint32_t(i < optionValues.count() ? optionValues[i] : 0));
            recWriteChunk(TagOPTN, 0, textBytes(option.id), value.constData(), 4);
        } else if (option.flags & platformOptionFlag::HeldAtZero) {
            // Such an option is not written to the file. playStartSteps sets it to 0 as well, so
            // the recorded and the played run start alike.
            platform->setOption(i, 0);
        }
    }
    // The counters start from zero because recIndex adds up the differences between sample
    // counters beginning at 0.
    currentImage = 0;
    deltaCount = 0;
    sampleCounter = 0;
    lastKeyFrameSample = 0;
    stateImage[0].clear();
    stateImage[1].clear();
    captureList.clear();
    // Besides writing the device chunks this fills the current image, which is packed as the first
    // key frame below, and the list that later key frames are copied from.
    recWriteDevices(platform);
    AData rate;
    appendLE32(rate, uint32_t(sampleRate));
    recWriteChunk(TagSMRT, 0, none, rate.constData(), 4);
    recWritePacked(TagSAVE, 0, sampleCounter, stateImage[currentImage].constData(),
                   stateImage[currentImage].size(), 4);
    // The image just written becomes the previous one, and the other buffer gets the same length.
    // recKeyFrame needs both at equal size to make deltas, and it skips items that do not fit the
    // image.
    currentImage ^= 1;
    stateImage[currentImage].resize(stateImage[currentImage ^ 1].size());
    return true;
}

// Ends a running recording first in every case. An empty name then also ends a playback and starts
// nothing; any other name starts a new recording or, if the hook agrees, continues the file being
// played. True means that a recording is running afterwards.
bool recSession::recStart(const QString &fileName)
{
    if (recordStreamer) {
        log() << "...Stop record";
        bool opened = false, writeFailed = false;
        const QString finished = closeStreamer(recordStreamer, &opened, &writeFailed);
        if (writeFailed) log() << "Recording " << finished << " was not written completely";
        // A file that never opened holds nothing: it is no recording.
        if (opened) finishRecord(finished);
    }
    if (fileName.isEmpty()) {
        closeStreamer(playStreamer);
        // This follows the closing of both streamers because applyOptions holds back some options
        // while either one exists.
        applyOptions();
        return false;
    }
    if (!platform) return false;
    if (playStreamer) {
        if (askContinueRecording()) {
            // The player reads its file only. The file is opened for writing before the
            // playback lets go of it, so one that cannot be written leaves the playback as it
            // was; one removed since it was opened is not made anew.
            const QString played = playStreamer->fileName();
            Streamer *writer = nullptr;
            if (AFile::exists(fromQString(played))) {
                writer = new Streamer(played, RecordWriteRing, RecordReadRing, Streamer::Recording);
                writer->start(QThread::InheritPriority);
                if (!writer->waitOpened()) closeStreamer(writer);
            }
            if (!writer) {
                log() << "Recording not continued: the file " << played << " cannot be written";
                cannotContinue(played);
                return false;
            }
            closeStreamer(playStreamer);
            recordStreamer = writer;
            // The state from before the playback is dropped: the machine goes on from the
            // recording and will not return to it.
            beforePlay = saveDevState();
            if (recMoveToFrame(recordStreamer)) {
                // recMoveToFrame left the streamer right behind the chosen key frame, so
                // everything recorded after that frame is cut off and new chunks continue from
                // there.
                recordStreamer->truncate();
                return true;
            }
            // The key frame could not be rebuilt. The played file is closed without being cut, and
            // a new recording is started under the given name instead.
            closeStreamer(recordStreamer);
        } else {
            closeStreamer(playStreamer);
        }
    }
    return startNewRecording(fileName);
}

// Adds a key frame once enough samples have passed since the last one, either as the full image or
// as the XOR with the previous image.
void recSession::recKeyFrame()
{
    if (!recordStreamer || !platform || sampleRate <= 0) return;
    // Interval 0 takes a key frame at every tick. A negative one would make the count of
    // deltas below divide by zero: it is taken as 0.
    const uint64_t interval = uint64_t(std::max(keyFrameInterval, 0));
    // The 32-bit difference stays right when the counter wraps: from FFFFFF00 to 00000100 it is
    // 512. At interval 2 and rate 44100 a frame is due after 88200 samples.
    if (uint64_t(uint32_t(sampleCounter - lastKeyFrameSample)) < interval * uint64_t(sampleRate)) return;
    AData &current = stateImage[currentImage];
    AData &other = stateImage[currentImage ^ 1];
    platform->registry();
    uint8_t *image = current.data();
    for (const recDeviceEntry &entry : captureList) {
        if (Device *device = platform->findChild(entry.path)) device->registry();
        // Empty items, and items that would reach past the image, are left out of the copy; the
        // end is computed in 64 bits so that it cannot overflow.
        for (const recItemRef &item : entry.items)
            if (item.size > 0 && int64_t(item.offset) + item.size <= current.size())
                std::memcpy(image + item.offset, item.data, size_t(item.size));
    }
    // Deltas after each full key frame: 60 at interval 0, 30 at 1 s, 1 from 59 s on.
    const int limit = int((interval + 60) / (interval + 1));
    // With a limit of 30 a full frame is followed by 30 deltas and then by the next full one.
    // Images of different length cannot be combined, so that case also gives a full frame.
    if (deltaCount < limit && other.size() == current.size()) {
        ++deltaCount;
        // The delta is made inside the older image, which is no longer needed, and leaves the
        // current one whole as the base for the next delta.
        xorInto(other.data(), current.constData(), current.size());
        recWritePacked(TagSAVE, DeltaBit, sampleCounter, other.constData(), other.size(), 4);
    } else {
        deltaCount = 0;
        recWritePacked(TagSAVE, 0, sampleCounter, current.constData(), current.size(), 4);
    }
    // The frame just captured becomes the previous image, and the buffer that held the delta is
    // filled afresh at the next key frame.
    currentImage ^= 1;
    lastKeyFrameSample = sampleCounter;
}

// Gives the machine its input. A recording stores the live input before it is handed out; a
// playback replaces it with the recorded input, and any failure there falls back to the live one.
ATArray<feInputData> *recSession::xGetInputData()
{
    if (recordStreamer) {
        // The record holds the entry count, then for each entry its kind and control count, then
        // three words per control, and the tick counter last. One entry with two controls takes 4
        // + 8 + 24 + 4 = 40 bytes.
        inputRecord.clear();
        const int entries = liveInput ? liveInput->count() : 0;
        appendLE32(inputRecord, uint32_t(entries));
        for (int i = 0; i < entries; ++i) {
            const feInputData &entry = (*liveInput)[i];
            appendLE32(inputRecord, uint32_t(entry.kind));
            appendLE32(inputRecord, uint32_t(entry.controls.count()));
            for (int k = 0; k < entry.controls.count(); ++k) {
                const feControlValue &control = entry.controls.valueAt(k);
                appendLE32(inputRecord, entry.controls.keyAt(k));
                appendLE32(inputRecord, uint32_t(control.resetOnRead));
                appendLE32(inputRecord, uint32_t(control.value));
            }
        }
        appendLE32(inputRecord, platform ? platform->tickCounter : 0);
        recWritePacked(TagINPT, 0, sampleCounter, inputRecord.constData(), inputRecord.size(), 16);
    }
    if (!playStreamer) return liveInput;
    saveStateChunk head;
    AData data;
    if (!nextPlayed(TagINPT, head, data)) return liveInput;
    if (!parseInput(data)) {
        playDamaged("Bad input record");
        return liveInput;
    }
    // parseInput has accepted the record, so it is at least 8 bytes long and its last word is the
    // tick. A tick or sample count that differs is logged and the playback goes on.
    const uint32_t tick = readLE32(data.constData() + data.size() - 4);
    if (platform && tick != platform->tickCounter)
        log() << "----- Desynk system tick!!! " << tick << " " << platform->tickCounter;
    if (head.headerLength != sampleCounter)
        log() << "----- Desynk sample count!!! " << head.headerLength << " " << sampleCounter;
    // The result points at a member that the next input record overwrites, so it is valid only
    // until the next call.
    return &playInput;
}

// Fetches the next chunk of the wanted kind and passes over key frames on the way. When it returns
// false the playback has already been ended and its streamer deleted, so the callers use their
// live value.
bool recSession::nextPlayed(uint32_t tag, saveStateChunk &head, AData &data)
{
    // Whatever ends the playback here, the machine is inside its frame and is not touched
    // until the host powers it off.
    for (;;) {
        const ChunkResult result = nextChunk(playStreamer, head, data);
        if (result == ChunkBad) {
            playDamaged("Damaged chunk");
            return false;
        }
        // The end of the data, or the cut a killed recorder left at the end of its file.
        if (result != ChunkOk) break;
        if (head.tag == TagSAVE) {
            // A key frame met during playback is not loaded into the machine. Its length is
            // compared with the image and it serves to advance the position shown.
            if (data.size() != stateImage[0].size()) {
                playDamaged("Key frame of another size");
                return false;
            }
            ++keyFrameCounter;
            // The index may come from a shorter file than the one played.
            if (keyFrameCounter >= 0 && keyFrameCounter < keyFrameIndex.count())
                barPosition = int32_t(keyFrameIndex[keyFrameCounter].time);
            continue;
        }
        if (head.tag == tag) return true;
        // The other one of the two request kinds counts as a normal end of the playback; any
        // further kind counts as damage.
        if (head.tag != TagINPT && head.tag != TagSEED) {
            playDamaged("Chunk of an unknown kind");
            return false;
        }
        // The machine asks in another order than it did when recorded.
        break;
    }
    playFinished();
    return false;
}

int32_t recSession::playedSeconds() const
{
    // Without a usable index entry the bar's position is the best answer available.
    if (sampleRate <= 0 || keyFrameCounter < 0 || keyFrameCounter >= keyFrameIndex.count())
        return barPosition;
    // The index keeps the key frame's whole seconds; its own counter gives the samples past
    // them (fewer than a second's, so the 32-bit difference is exact across a wrap), and the
    // sound frames played since then follow.
    const recKeyFrameEntry &entry = keyFrameIndex[keyFrameCounter];
    // At rate 44100 an entry time of 100000 s gives 4410000000 samples, whose low 32 bits are
    // 115032704. A frame counter of 115054754 adds 22050; if the sample counter has moved 22050
    // further, the sum is 4410044100, or 100001 s.
    const uint64_t whole = uint64_t(entry.time) * uint64_t(sampleRate);
    const uint64_t samples = whole + uint32_t(entry.head.headerLength - uint32_t(whole)) +
                             uint32_t(sampleCounter - entry.head.headerLength);
    return int32_t(std::min<uint64_t>(samples / uint64_t(sampleRate), INT32_MAX));
}

void recSession::playDamaged(const char *what)
{
    log() << what << " at " << playedSeconds() << " s";
    // The name and the time are kept before playFinished, which deletes the streamer that knows
    // the name.
    playDamage.file = playStreamer ? playStreamer->fileName() : QString();
    playDamage.seconds = playedSeconds();
    playFinished();
}

// Turns one input record back into playInput, checking each count against the bytes left before it
// is used. False can leave playInput partly filled, so the caller must not hand it out then.
bool recSession::parseInput(const AData &record)
{
    const uint8_t *p = record.constData();
    const int64_t size = record.size();
    // The smallest record is the entry count and the tick, with no entries between them.
    if (size < 8) return false;
    const uint32_t entries = readLE32(p);
    int64_t at = 4;
    // Every entry takes at least 8 bytes, so the count is checked before anything is made.
    if (int64_t(entries) > (size - 8) / 8) return false;
    playInput.clear();
    const uint32_t kinds = uint32_t(platformDescription.devices.count());
    for (uint32_t i = 0; i < entries; ++i) {
        // The last four bytes belong to the tick, so no entry may reach into them.
        if (at + 8 > size - 4) return false;
        const uint32_t kind = readLE32(p + at);
        const uint32_t controls = readLE32(p + at + 4);
        at += 8;
        // A kind has to be below the number of devices in the platform description.
        if (kind >= kinds) return false;
        // In a 40-byte record with one entry, at is 12 here, so at most (40 - 4 - 12) / 12 = 2
        // controls are accepted.
        if (int64_t(controls) > (size - 4 - at) / 12) return false;
        feInputData &entry = playInput.appendNew();
        entry.kind = int32_t(kind);
        for (uint32_t k = 0; k < controls; ++k, at += 12) {
            feControlValue &control = entry.controls[readLE32(p + at)];
            control.resetOnRead = int32_t(readLE32(p + at + 4));
            control.value = int32_t(readLE32(p + at + 8));
        }
    }
    // The entries must end exactly where the tick begins; bytes left over in between make the
    // record invalid.
    return at + 4 == size;
}

// Draws one number, stores it when recording, and answers with the recorded one when playing. The
// number drawn here is also the answer whenever the playback ends at this request.
int recSession::xRandom()
{
    const int number = drawRandom();
    if (recordStreamer) {
        AData bytes;
        appendLE32(bytes, uint32_t(number));
        recWriteChunk(TagSEED, 0, AData(), bytes.constData(), 4);
    }
    if (!playStreamer) return number;
    saveStateChunk head;
    AData data;
    if (!nextPlayed(TagSEED, head, data)) return number;
    uint32_t recorded = 0;
    if (!fieldAfterHeader(head, data, 4, recorded)) {
        playDamaged("Bad random number record");
        return number;
    }
    // The step through int32_t brings back the sign of a number stored as an unsigned word, so
    // FFFFFFFF becomes -1.
    return int(int32_t(recorded));
}

void recSession::setOptions(const ATArray<int> &values, const platformDesc &description)
{
    // The values and the described options belong together by index: value i is for option i.
    optionValues = values;
    platformDescription = description;
    applyOptions();
}

// Passes the option values to the machine. While a recording or playback runs, options flagged
// Recording are skipped so the machine keeps its present setting; callers that want them applied
// close the streamers first.
void recSession::applyOptions()
{
    if (!platform) return;
    const bool running = recordStreamer || playStreamer;
    for (int i = 0; i < optionValues.count(); ++i) {
        // A value beyond the described options has no flags to test and is passed on even while
        // running.
        if (running && i < platformDescription.options.count() &&
            (platformDescription.options[i].flags & platformOptionFlag::Recording))
            continue;
        platform->setOption(i, optionValues[i]);
    }
}

// ---- reading ----

template <class Source>
recSession::ChunkResult recSession::readChunk(Source &&source, int64_t remaining, saveStateChunk &head,
                                              AData &data, int64_t frameBytes)
{
    // remaining counts the file's bytes from this head on, or is -1 when unknown; frameBytes
    // limits how far a key frame may unfold.
    uint8_t bytes[saveStateChunk::Size];
    const int got = source(bytes, saveStateChunk::Size);
    // No bytes with none expected is the regular end, and a partial head is a cut. No bytes where
    // the file should have more, or a negative count, is a bad chunk.
    if (got != saveStateChunk::Size) {
        if (got > 0 || remaining > 0) log() << "Chunk read fail!";
        if (got == 0 && remaining <= 0) return ChunkEnd;
        return got > 0 ? ChunkCut : ChunkBad;
    }
    head = saveStateChunk::fromBytes(bytes);
    // Computed in 64 bits, so a total smaller than the head gives a negative number that the test
    // below catches.
    const int64_t n = int64_t(head.totalLength) - saveStateChunk::Size;
    const bool packed = (head.value & PackedBit) != 0;
    // A chunk's lengths must fit each other and the longest chunk a file may hold; a chunk
    // that reaches past the bytes the file still has was cut short.
    if (n < 0 || n > MaxChunkBytes || int64_t(headerSize(head)) > n) {
        log() << "Chunk read fail!";
        return ChunkBad;
    }
    // remaining was measured before the head was read, so the head's size is taken off. A negative
    // value means that the limit is unknown and skips this test.
    if (remaining >= 0 && n > remaining - saveStateChunk::Size) {
        log() << "Chunk read fail!";
        return ChunkCut;
    }
    if (n == 0) {
        data.clear();
        return ChunkOk;
    }
    if (packed) {
        packBuffer.resizeForOverwrite(int32_t(n));
        if (source(packBuffer.data(), int32_t(n)) != n) {
            log() << "Packed Data read fail!";
            return ChunkCut;
        }
        // Without a known image size there is no bound for unpacking. The payload has been read,
        // so the source stands at the next chunk, but the caller gets empty data; checkRecording
        // meets this when no machine exists.
        if (head.tag == TagSAVE && frameBytes <= 0) {
            data.clear();
            return ChunkOk;
        }
        // A key frame unpacks to the state image; anything else is an input record, which
        // holds a few words per control: a stream that would unfold past either is refused.
        const int32_t hint =
            head.tag == TagSAVE ? int32_t(std::min(frameBytes, MaxImageBytes)) : int32_t(MaxInputBytes);
        data.lzUnpack(packBuffer.constData(), int32_t(n), hint);
        // An empty result cannot be valid: an input record has at least 8 bytes, and finishHeader
        // refuses a machine whose items add up to nothing.
        if (data.isEmpty()) {
            log() << "Packed Data unpack fail!";
            return ChunkBad;
        }
        return ChunkOk;
    }
    // The data of an unpacked chunk holds the header text followed by the payload; headerText and
    // fieldAfterHeader take it apart.
    data.resizeForOverwrite(int32_t(n));
    if (source(data.data(), int32_t(n)) != n) {
        log() << "Data read fail!";
        return ChunkCut;
    }
    return ChunkOk;
}

// Adds up the item sizes over the whole device tree, counting a negative size as zero. It gives
// the length a key frame should unfold to before any image has been made.
int64_t recSession::stateImageBytes(Device *machine)
{
    if (!machine) return 0;
    int64_t bytes = 0;
    for (int i = 0; Device *child = machine->child(i); ++i) bytes += stateImageBytes(child);
    if (Device::Registry *registry = machine->registry())
        for (int i = 0; i < registry->count(); ++i) bytes += std::max(registry->valueAt(i).size, 0);
    return bytes;
}

int64_t recSession::keyFrameBytes()
{
    // An existing image has the exact length. While a header is being read for playback the images
    // are empty, so the machine's items supply the bound.
    if (!stateImage[0].isEmpty()) return stateImage[0].size();
    return stateImageBytes(platform);
}

// Reads one chunk through the streamer. The cursor limits it only if seekStream was last called
// for this same streamer; otherwise the bytes left are unknown. The cursor also moves on a partial
// read, so after a failure it need not stand at the start of a chunk.
recSession::ChunkResult recSession::nextChunk(Streamer *streamer, saveStateChunk &head, AData &data)
{
    const bool tracked = streamer == cursorStreamer && cursorLimit >= 0;
    const int64_t remaining = tracked ? cursorLimit - cursorPosition : -1;
    const auto source = [&](void *buffer, int n) {
        const int got = streamer->read(buffer, n);
        if (got > 0) cursorPosition += got;
        return got;
    };
    return readChunk(source, remaining, head, data, keyFrameBytes());
}

bool recSession::getChunk(Streamer *streamer, saveStateChunk &head, AData &data)
{
    return streamer && nextChunk(streamer, head, data) == ChunkOk;
}

// Reads through a separate file object, so the position of a running streamer is not disturbed. An
// offset equal to the file's size is let through and then fails as the end of the data.
bool recSession::readChunkAt(AFile &file, int64_t offset, saveStateChunk &head, AData &data)
{
    const int64_t size = file.size();
    if (offset < 0 || offset > size || !file.seek(offset)) return false;
    FileSource source{file};
    return readChunk(source, size - offset, head, data, keyFrameBytes()) == ChunkOk;
}

// ---- header ----

recSession::PlayProblem recSession::takeHeaderChunk(const saveStateChunk &head, const AData &data,
                                                    Platform *machine, HeaderWalk &walk)
{
    // Checks one header chunk against the machine and collects its contents in walk, for
    // checkRecording and playStartSteps alike. Without a machine only the form of the chunks is
    // checked, and versions, devices and items are not compared.
    const AString header = headerText(head, data);
    uint32_t field = 0;
    switch (head.tag) {
    case TagRECR:
        if (!(header == FormatVersion)) {
            log() << "Record version mismatch: " << toQString(header);
            problemDetail = header;
            return PlayOtherFormat;
        }
        break;
    case TagPVER: {
        // The recorder writes this text as header with no payload, so the whole data of the chunk
        // is the text.
        const AString text(reinterpret_cast<const char *>(data.constData()), data.size());
        const ATArray<AString> parts = text.split(':', false);
        if (parts.count() < 2) {
            log() << "Platform version mismatch: " << toQString(text);
            return PlayDamaged;
        }
        const AString version = AString::unsignedNumber(uint16_t(machine ? machine->platformVersion() : 0));
        if (machine && !(parts[1] == version)) {
            log() << "Platform version mismatch: " << toQString(text);
            return otherVersion(MachineVersion, parts[1], version);
        }
        break;
    }
    case TagOPTN:
        if (!fieldAfterHeader(head, data, 4, field)) return PlayDamaged;
        walk.options[header] = field;
        break;
    case TagDVER:
        if (!fieldAfterHeader(head, data, 2, field)) return PlayDamaged;
        // A new device closes the one before it, which is kept only if it had items; finishHeader
        // does the same for the last device.
        if (walk.entry.items.count() > 0) walk.devices.append(walk.entry);
        walk.entry = recDeviceEntry();
        walk.entry.path = header;
        walk.entry.version = int16_t(uint16_t(field));
        // Cleared before the lookup, so that an item can never be attached to the device before
        // this one.
        walk.device = nullptr;
        if (!machine) break;
        walk.device = machine->findChild(header);
        if (!walk.device || walk.device->stateVersion() != walk.entry.version) {
            log() << "Device missing or of another version: \"" << toQString(header) << "\"";
            return otherVersion(walk.device ? DeviceVersion : DeviceMissing, header);
        }
        break;
    case TagITEM: {
        // The limit on the offset also lets it fit the signed field it is stored in below.
        if (!fieldAfterHeader(head, data, 4, field) || field > uint32_t(MaxImageBytes)) return PlayDamaged;
        if (!machine) break;
        if (!walk.device) return PlayDamaged;
        Device::Registry *registry = walk.device->registry();
        const int index = registry ? registry->indexOf(header) : -1;
        if (index < 0) {
            log() << "State item missing: \"" << toQString(walk.entry.path) << "\" " << toQString(header);
            return otherVersion(ItemMissing, walk.entry.path, header);
        }
        const devItem &item = registry->valueAt(index);
        recItemRef ref;
        ref.name = header;
        ref.data = item.data;
        // The file gives only the name and offset of an item; its size is the running machine's. A
        // differing layout therefore shows up in the range test of finishHeader or in the length
        // of the key frame.
        ref.size = item.size;
        ref.offset = int32_t(field);
        walk.entry.items.append(ref);
        walk.total += item.size;
        break;
    }
    case TagSAVE: walk.sawSave = true; break;
    // The remaining kinds, such as the time, the picture and the signatures, play no part in the
    // check.
    default: break;
    }
    return PlayFine;
}

// Completes the collected header and tests it as a whole, which is possible only after the last
// item is known.
recSession::PlayProblem recSession::finishHeader(HeaderWalk &walk)
{
    if (walk.entry.items.count() > 0) walk.devices.append(walk.entry);
    walk.entry = recDeviceEntry();
    // Every item lies inside the image that the items make up together.
    if (walk.total <= 0 || walk.total > MaxImageBytes) return PlayDamaged;
    // In an image of 14 bytes, an item of 8 bytes at offset 6 ends at 14 and passes; at offset 7
    // it is refused.
    for (const recDeviceEntry &deviceEntry : walk.devices)
        for (const recItemRef &item : deviceEntry.items)
            if (item.offset < 0 || int64_t(item.offset) + item.size > walk.total) return PlayDamaged;
    // Every recorded option has to be in the file. playStartSteps relies on this when it looks the
    // values up without testing the index.
    for (int i = 0; i < platformDescription.options.count(); ++i) {
        const platformOption &option = platformDescription.options[i];
        if ((option.flags & platformOptionFlag::Recorded) && walk.options.indexOf(option.id) < 0) {
            log() << "Recorded option missing: " << toQString(option.id);
            return otherVersion(OptionMissing, option.id);
        }
    }
    return PlayFine;
}

void recSession::clearProblem()
{
    playProblem = PlayFine;
    problemDetail = AString();
    problemExtra = AString();
    problemCause = 0;
    // A negative offset stands for a problem that has no place in the file.
    problemOffset = -1;
    problemTag = 0;
}

// Notes the place and returns the matching code, so a caller can report damage in a single return
// statement. otherVersion does the same for mismatches.
recSession::PlayProblem recSession::damagedAt(int64_t offset, uint32_t tag)
{
    problemOffset = offset;
    problemTag = tag;
    return PlayDamaged;
}

recSession::PlayProblem recSession::otherVersion(VersionCause cause, const AString &detail,
                                                 const AString &extra)
{
    problemCause = cause;
    problemDetail = detail;
    problemExtra = extra;
    return PlayOtherVersion;
}

// Finds out why a file could not be opened, after the attempt has failed. The result is an errno
// value, NotRegularFile, or 0 when the file can be opened now.
int recSession::openError(const QString &fileName)
{
    // Asked without opening anything but a regular file, so a FIFO is never waited on.
    const AString path = fromQString(fileName);
    struct stat info;
    if (path.isEmpty()) return ENOENT;
    if (::stat(path.constData(), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return NotRegularFile;
    // The path may have come to name something else since stat; O_NONBLOCK keeps an open for
    // reading from waiting if it is a FIFO by now.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    return 0;
}

// Opens the file and recognises it by its first bytes. On success the file stands at its beginning
// again, where the callers' chunk sources start counting.
recSession::PlayProblem recSession::openRecording(AFile &file, const QString &fileName)
{
    if (!Streamer::openFile(file, Streamer::Playing)) {
        problemCause = openError(fileName);
        return PlayUnreadable;
    }
    // Every recording starts with its format version. A file whose first bytes are not the
    // start of that is no recording; a shorter start is one cut short.
    const AData lead = readFileData(&file, 4);
    // Only the bytes present are compared. A file holding just "RE", or nothing at all, passes
    // here and is reported as incomplete when its first chunk is read.
    if (std::memcmp(lead.constData(), "RECR", size_t(std::max(lead.size(), 0))) != 0) return PlayNotRecording;
    if (!file.seek(0)) {
        problemCause = EIO;
        return PlayUnreadable;
    }
    return PlayFine;
}

// Finds the machine's name from the first two chunks alone, without needing a machine to exist.
// The name stays empty when a problem is returned.
recSession::PlayProblem recSession::identifyRecording(const QString &fileName, AString &machineName)
{
    clearProblem();
    machineName = AString();
    AFile file(fromQString(fileName));
    if ((playProblem = openRecording(file, fileName)) != PlayFine) return playProblem;
    const int64_t size = file.size();
    FileSource source{file};
    // The format version, then the machine: "<name>:<version>:<program version>".
    for (const uint32_t tag : {TagRECR, TagPVER}) {
        const int64_t at = source.offset;
        saveStateChunk head;
        AData data;
        // A chunk of another kind in their place is not read: it may be long.
        const AData lead = readFileData(&file, saveStateChunk::Size);
        // A head too short to compare goes on to readChunk, which tells a cut file from a damaged
        // one.
        if (lead.size() == saveStateChunk::Size && saveStateChunk::fromBytes(lead.constData()).tag != tag)
            return playProblem = damagedAt(at, saveStateChunk::fromBytes(lead.constData()).tag);
        // The look ahead moved the file but not source.offset, so the file is set back to where
        // the source counts from.
        if (!file.seek(at)) return playProblem = damagedAt(at, 0);
        switch (readChunk(source, size - at, head, data, 0)) {
        case ChunkOk: break;
        case ChunkEnd:
        case ChunkCut: return playProblem = PlayIncomplete;
        default: return playProblem = damagedAt(at, head.tag);
        }
        if (tag == TagPVER) {
            const ATArray<AString> parts = headerText(head, data).split(':', false);
            if (parts.count() < 2) return playProblem = damagedAt(at, head.tag);
            machineName = parts[0];
        }
    }
    return playProblem;
}

// Goes through the same header checks as playStartSteps but changes only the problem fields, so a
// file can be refused while the machine, its options and the images stay as they are.
recSession::PlayProblem recSession::checkRecording(const QString &fileName, const AString &machineName)
{
    clearProblem();
    // Opened as the player opens it, so a file the player could not open is refused here,
    // before anything of the running machine changes.
    AFile file(fromQString(fileName));
    if ((playProblem = openRecording(file, fileName)) != PlayFine) return playProblem;
    const int64_t size = file.size();
    FileSource source{file};
    // The running machine's own image bounds the first key frame; a recording that runs now
    // shares that machine, and nothing of its state is touched here.
    const int64_t frameBytes = stateImageBytes(platform);
    HeaderWalk walk;
    saveStateChunk head;
    AData data;
    int64_t at = 0;
    while (!walk.sawSave) {
        at = source.offset;
        // A fresh head, so that a read failing before the head is complete does not report the tag
        // of the previous chunk.
        head = saveStateChunk();
        switch (readChunk(source, size - at, head, data, frameBytes)) {
        case ChunkOk: break;
        case ChunkEnd:
        case ChunkCut: return playProblem = PlayIncomplete;
        default: return playProblem = damagedAt(at, head.tag);
        }
        if (head.tag == TagPVER) {
            const AString text(reinterpret_cast<const char *>(data.constData()), data.size());
            const ATArray<AString> parts = text.split(':', false);
            // The name is compared before takeHeaderChunk looks at the version, so a foreign
            // machine is reported as such and not as another version. Text with too few parts is
            // left to takeHeaderChunk, which calls it damaged.
            if (parts.count() >= 2 && !(parts[0] == machineName)) {
                log() << "Recording of another machine: " << toQString(text);
                problemDetail = parts[0];
                return playProblem = PlayOtherMachine;
            }
        }
        const PlayProblem problem = takeHeaderChunk(head, data, platform, walk);
        if (problem == PlayDamaged) return playProblem = damagedAt(at, head.tag);
        if (problem != PlayFine) return playProblem = problem;
    }
    // Without a machine no items were collected and the total is 0, which finishHeader would take
    // for damage.
    if (!platform) return playProblem = PlayFine;
    PlayProblem problem = finishHeader(walk);
    // The first key frame is the whole image.
    if (problem == PlayFine && data.size() != walk.total) problem = damagedAt(at, TagSAVE);
    return playProblem = problem;
}

// ---- playback ----

bool recSession::playStart(const QString &fileName)
{
    clearProblem();
    playDamage = PlayDamage();
    // Without a machine this returns false while playProblem still says PlayFine, so the return
    // value has to be looked at as well.
    if (!platform) return false;
    // A recording never shares the machine with a playback: it is finished first.
    if (recordStreamer) recStart(QString());
    closeStreamer(playStreamer);
    playStreamer = new Streamer(fileName, PlayRing, PlayRing, Streamer::Playing);
    playStreamer->start(QThread::InheritPriority);
    // Taken before playStartSteps changes options or devices. It is put back below on failure, and
    // after a successful start it is kept for playFailed.
    beforePlay = saveStation::buildTree(platform, AString());
    playProblem = playStartSteps(fileName);
    if (playProblem == PlayFine) return true;
    // Nothing of the file stays: the machine and its options are as they were.
    closeStreamer(playStreamer);
    // The streamer the cursor referred to is deleted; a later one at the same address could
    // otherwise be mistaken for it.
    cursorStreamer = nullptr;
    saveStation::updateState(platform, AString(), beforePlay);
    beforePlay = saveDevState();
    // The streamer has to be closed by now, or the options flagged Recording would be left at the
    // file's values.
    applyOptions();
    return false;
}

// Does the work of playStart and returns at the first problem without undoing anything; the caller
// restores the machine. Nothing in the machine is changed until the whole header has passed.
recSession::PlayProblem recSession::playStartSteps(const QString &fileName)
{
    if (!playStreamer->waitOpened()) {
        problemCause = openError(fileName);
        return PlayUnreadable;
    }
    // This also sets the cursor's limit, which bounds the loop over the header chunks.
    seekStream(playStreamer, 0);
    captureList.clear();
    keyFrameCounter = 0;
    stateImage[0].clear();
    stateImage[1].clear();
    HeaderWalk walk;
    saveStateChunk head;
    AData data;
    while (!walk.sawSave && cursorPosition < cursorLimit) {
        const int64_t at = cursorPosition;
        head = saveStateChunk();
        switch (nextChunk(playStreamer, head, data)) {
        case ChunkOk: break;
        case ChunkEnd:
        case ChunkCut: return PlayIncomplete;
        default: return damagedAt(at, head.tag);
        }
        const PlayProblem problem = takeHeaderChunk(head, data, platform, walk);
        if (problem == PlayDamaged) return damagedAt(at, head.tag);
        if (problem != PlayFine) return problem;
    }
    if (!walk.sawSave) return PlayIncomplete;
    if (const PlayProblem problem = finishHeader(walk); problem != PlayFine) return problem;
    // From here on the image is laid out by the offsets in the file, which need not follow the
    // order a new recording would use.
    captureList = walk.devices;
    // Both images get the full length now: rebuildImage and nextPlayed compare the key frames they
    // read with it.
    stateImage[0].resize(int32_t(walk.total));
    stateImage[1].resize(int32_t(walk.total));
    currentImage = 0;
    for (int i = 0; i < platformDescription.options.count(); ++i) {
        const platformOption &option = platformDescription.options[i];
        if (option.flags & platformOptionFlag::Recorded)
            platform->setOption(i, int(int32_t(walk.options.valueAt(walk.options.indexOf(option.id)))));
        else if (option.flags & platformOptionFlag::HeldAtZero)
            platform->setOption(i, 0);
    }
    // With no recording running this sets the bar to 0, so the move below starts from the
    // beginning of the recording.
    recIndex(fileName);
    if (recMoveToFrame(playStreamer)) return PlayFine;
    // The key frame the playback starts from does not rebuild.
    const int32_t first = std::clamp(keyFrameCounter, 0, std::max(keyFrameIndex.count() - 1, 0));
    return keyFrameIndex.isEmpty() ? damagedAt(-1, 0) : damagedAt(keyFrameIndex[first].offset, TagSAVE);
}

// Steps from head to head through the file and notes each key frame with its offset and time in
// whole seconds. Payloads are not looked at, so a frame listed here may still turn out unreadable
// when it is rebuilt.
void recSession::recIndex(const QString &fileName)
{
    keyFrameIndex.clear();
    uint64_t total = 0;
    AFile file(fromQString(fileName));
    if (Streamer::openFile(file, Streamer::Playing)) {
        const int64_t size = file.size();
        // The heads are read through a window of the file, so a long recording is indexed
        // with few reads.
        constexpr int kWindow = 1 << 20;
        AData window;
        int64_t windowAt = 0;
        int64_t offset = 0;
        uint32_t last = 0;
        while (offset + saveStateChunk::Size <= size) {
            // The window is loaded again when the next head is not wholly inside it. The first
            // pass finds it empty and loads it too, and a payload longer than the window costs
            // just one more seek.
            if (offset < windowAt || offset + saveStateChunk::Size > windowAt + window.size()) {
                if (!file.seek(offset)) break;
                window = readFileData(&file, kWindow);
                windowAt = offset;
                if (window.size() < saveStateChunk::Size) break;
            }
            const saveStateChunk head = saveStateChunk::fromBytes(window.constData() + (offset - windowAt));
            // A head that does not move past itself ends the index.
            if (head.totalLength < saveStateChunk::Size) break;
            if (head.value & ParameterBit) {
                // The counters in the file have 32 bits while the total has 64, so differences are
                // added up. From 4294967000 to 704 the wrapped difference is 1000. Counters 0,
                // 44100 and 88200 at rate 44100 give the times 0, 1 and 2.
                total += uint32_t(head.headerLength - last);
                last = head.headerLength;
            }
            if (head.tag == TagSAVE) {
                recKeyFrameEntry entry;
                entry.offset = offset;
                entry.head = head;
                entry.time = sampleRate > 0 ? uint32_t(total / uint64_t(sampleRate)) : 0;
                keyFrameIndex.append(entry);
            }
            offset += head.totalLength;
        }
    }
    const uint64_t seconds = sampleRate > 0 ? total / uint64_t(sampleRate) : 0;
    barLength = int32_t(std::min<uint64_t>(seconds, INT32_MAX));
    // A recording is positioned at its end, a playback at its beginning.
    barPosition = recordStreamer ? barLength : 0;
}

// Builds the image of the target frame from the full frame at base and the deltas after it. The
// streamer must be idle and the images must have their size. False leaves image in an undefined
// state.
bool recSession::rebuildImage(Streamer *streamer, int base, int target, AData &image)
{
    // The key frames are read straight from the file, which the streamer has brought up to
    // date; only the position after the target goes back to the streamer.
    AFile file(fromQString(streamer->fileName()));
    if (!Streamer::openFile(file, Streamer::Playing)) return false;
    const int32_t length = stateImage[currentImage].size();
    saveStateChunk head;
    // The frame at base must be a full one. If even the first frame of the index is a delta, the
    // search in recMoveToFrame stops there and this test refuses it.
    if (!readChunkAt(file, keyFrameIndex[base].offset, head, image) || head.tag != TagSAVE ||
        (head.value & DeltaBit) || image.size() != length)
        return false;
    AData delta;
    // With base 3 and target 5 the result is frame 3 XOR delta 4 XOR delta 5, each delta holding
    // the change from the frame before it.
    for (int i = base + 1; i <= target; ++i) {
        if (!readChunkAt(file, keyFrameIndex[i].offset, head, delta) || head.tag != TagSAVE ||
            delta.size() != length)
            return false;
        xorInto(image.data(), delta.constData(), length);
    }
    return true;
}

// Cuts the image into items and hands each device its own, then compares the machine's memory with
// the image. The image must cover all item offsets, which its callers ensure by its length.
bool recSession::loadImage(const AData &image)
{
    // Each device checks its whole state before taking it; the machine as a whole is put
    // back when a later device refuses, so a bad key frame never leaves it half-restored.
    const saveDevState before = saveStation::buildTree(platform, AString());
    for (const recDeviceEntry &entry : captureList) {
        ATHash<AString, AData> saved;
        for (const recItemRef &item : entry.items)
            saved.insert(item.name, AData(image.constData() + item.offset, item.size));
        Device *device = platform->findChild(entry.path);
        if (!device || !device->loadState(saved, entry.version)) {
            log() << "Key frame refused by \"" << toQString(entry.path) << "\"";
            saveStation::updateState(platform, AString(), before);
            return false;
        }
    }
    platform->registry();
    // This pass only reports: an item that does not match after loading is logged and the result
    // stays true.
    for (const recDeviceEntry &entry : captureList) {
        Device *device = platform->findChild(entry.path);
        if (device) device->registry();
        for (const recItemRef &item : entry.items)
            if (item.size > 0 &&
                std::memcmp(item.data, image.constData() + item.offset, size_t(item.size)) != 0)
                log() << "----- Recovered record not equal! " << toQString(entry.path) << " "
                      << toQString(item.name);
    }
    return true;
}

// Puts the machine at the last key frame at or before barPosition and the streamer right behind
// that frame. If this fails, the counters, the images and the cursor are as before, which
// seekToBar depends on.
bool recSession::recMoveToFrame(Streamer *streamer)
{
    if (keyFrameIndex.isEmpty() || !streamer || !platform) return false;
    const uint32_t position = uint32_t(barPosition);
    int first = keyFrameIndex.count();
    // With key frames at 0, 2, 4 and 6 s and the bar at 5, first becomes 3 and the target is frame
    // 2, at 4 s. If no frame is later than the bar the last one is taken, and if all are later the
    // first.
    for (int i = 0; i < keyFrameIndex.count(); ++i)
        if (keyFrameIndex[i].time > position) {
            first = i;
            break;
        }
    const int target = std::max(first - 1, 0);
    int base = target;
    while (base > 0 && (keyFrameIndex[base].head.value & DeltaBit)) --base;
    // The key frames are read from the file itself next, so the streamer has to come to rest
    // first.
    streamer->idle();
    AData image;
    if (!rebuildImage(streamer, base, target, image) || !loadImage(image)) return false;
    const recKeyFrameEntry &entry = keyFrameIndex[target];
    // The position is taken over only after the machine accepted the image. nextPlayed counts key
    // frames up from here.
    keyFrameCounter = target;
    sampleCounter = entry.head.headerLength;
    lastKeyFrameSample = sampleCounter;
    // A recording that continues here keeps its rhythm of full and delta frames: with the target
    // at 5 and its full frame at 3, two deltas have been used.
    deltaCount = target - base;
    // The loaded image takes the place of the last captured frame and the index moves on, so the
    // next delta is made against exactly this frame.
    stateImage[currentImage] = image;
    currentImage ^= 1;
    seekStream(streamer, entry.offset + int64_t(entry.head.totalLength));
    platform->presentFrame(true);
    return true;
}

// Ends the playback and forgets the state from before it; the machine stays as the playback left
// it.
void recSession::playStop()
{
    closeStreamer(playStreamer);
    beforePlay = saveDevState();
}

// Unlike playFailed this does not bring back the earlier state.
void recSession::playFinished()
{
    playStop();
    powerOff();
}

void recSession::playFailed()
{
    // The playback stops at the position asked for, where the key frame is damaged.
    playDamage.file = playStreamer ? playStreamer->fileName() : QString();
    playDamage.seconds = barPosition;
    log() << "Key frame at " << barPosition << " s cannot be rebuilt";
    // This has to come before playStop, which clears the snapshot. The options follow after it,
    // because some of them are held back while the streamer exists.
    if (platform && !beforePlay.isEmpty()) saveStation::updateState(platform, AString(), beforePlay);
    playStop();
    applyOptions();
    powerOff();
}

// For a recording, showing the bar brings the streamer to rest and indexes the file, and hiding it
// decides whether the part after the chosen key frame is cut. A playback is only repainted.
void recSession::showPlayBar(bool show)
{
    if (recordStreamer) {
        if (!show) {
            // Cut only after a seek: the recording then goes on from the chosen key frame.
            if (seekedSinceShown) recordStreamer->truncate();
            seekedSinceShown = false;
            return;
        }
        recordStreamer->idle();
        seekedSinceShown = false;
        // Besides the index this sets the bar to the end of the recording, where the machine
        // stands now.
        recIndex(recordStreamer->fileName());
        repaint();
        return;
    }
    if (show && playStreamer) repaint();
}

// Moves to the key frame chosen on the bar. A recording survives a failed move, while a playback
// is ended by it.
void recSession::seekToBar()
{
    if (recordStreamer) {
        if (recMoveToFrame(recordStreamer)) {
            seekedSinceShown = true;
            // The place behind the chosen frame is remembered for the case that a later move
            // fails.
            seekedPosition = cursorPosition;
            seekedBar = barPosition;
            return;
        }
        // The machine kept its state: the recording goes on from where that state was
        // written, the end of the file or the key frame chosen before.
        if (seekedSinceShown) {
            barPosition = seekedBar;
            seekStream(recordStreamer, seekedPosition);
        } else {
            barPosition = barLength;
            // No earlier move succeeded, so the machine's state belongs to the end of the file and
            // writing goes on there.
            seekStream(recordStreamer, recordStreamer->size());
        }
        return;
    }
    if (playStreamer && !recMoveToFrame(playStreamer)) playFailed();
}

// Reads the recording back from its start and logs each chunk. A chunk that cannot be read ends
// the pass, while a key frame of the wrong length is only logged.
void recSession::recVerify()
{
    if (!recordStreamer) return;
    seekStream(recordStreamer, 0);
    saveStateChunk head;
    AData data;
    while (cursorPosition < cursorLimit) {
        if (nextChunk(recordStreamer, head, data) != ChunkOk) {
            log() << "Fail!";
            break;
        }
        if (head.tag == TagSAVE && data.size() != stateImage[0].size()) {
            log() << "Decompress fail!";
        } else {
            // The tag's letters are taken from its lowest byte upwards, and the zero ends the
            // text.
            const char tag[5] = {char(head.tag), char(head.tag >> 8), char(head.tag >> 16),
                                 char(head.tag >> 24), 0};
            log() << "Chunk " << tag;
        }
    }
    recordStreamer->idle();
}
