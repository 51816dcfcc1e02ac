// The gameplay recorder and player: ".recplay" files written from a running machine and
// replayed into it, with seeking through the key frames of a recording.
//
// A recording is a sequence of chunks with no file head. Every chunk starts with the 16-byte
// chunk head of the state files (saveStateChunk: tag, value, headerLength, totalLength, all
// u32 little-endian), then headerLength bytes of header, then the payload. In the chunks of
// a recording the value word holds
//   bit 1  the third word is a parameter (the sample counter), and there is no header;
//   bit 2  the payload is packed with the LZ stage of the packed-data codec;
//   bit 0  in SAVE only: the payload is the XOR of two consecutive state images.
//
//   #   tag    header                       payload
//   1   RECR   "2.1" (format version)       -
//   2   PVER   "<platform>:<version>:2.8"   -
//   3   TIME   -                            UTC date and time, text
//   4   IMAG   -                            PNG of the screen
//   5   SIGN   media slot id                dumpSignature byte form      (one per medium)
//   6   OPTN   option id                    u32 value                    (one per recorded option)
//   7   DVER   device path ("" = machine)   i16 layout version           (one per device, children first)
//   8   ITEM   item name                    u32 offset in the state image (after each DVER)
//   9   SMRT   -                            u32 sample rate
//  10   SAVE   value 6, parameter 0         the first state image, packed (window 4)
// then, in the order the emulation asks for them:
//       INPT   value 6, sample counter      input record, packed (window 16)
//       SEED   -                            i32 random number
//       SAVE   value 6 full / 7 delta       state image or XOR of the previous one (window 4)
//
// Input record: u32 entry count; per entry u32 kind, u32 control count, then per control
// u32 id, i32 clear-on-read flag, i32 value; last the machine's u32 tick counter.
//
// A state image is every state item of every device laid end to end in DVER/ITEM order.
// Time inside a recording is the count of sound frames the host has played: the sound
// output paces the emulation, so that count ties input and key frames to emulated time.
//
// Recordings are shared between users, so the reader trusts nothing in them: every length,
// field, count, kind and offset is checked against the data it has, only a regular file is
// opened, a file that does not fit the running machine never starts, and one that turns out
// bad while it plays ends the playback and notes the file and the recorded time it reached
// (a seek to a key frame that cannot be rebuilt first puts the machine back as it was before
// the playback began). A played file is opened for reading only, by the check before a
// playback exactly as by the player, so a file the user may not write plays; recording on in
// a played file opens it for writing, and when that is refused the playback goes on.
//
// recSession holds the recorder and player state of the host and runs without a window: the
// host hands in the machine, its live input list, the sound rate and the option values, and
// answers the few questions in the virtual hooks (media identities, a thumbnail, whether to
// continue a played file, what to do when a recording is finished or a playback ends).
#pragma once

#include "acore/adata.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "machine/frontend.h"
#include "machine/platform.h"
#include "machine/platform_desc.h"
#include "media/dumpsignature.h"
#include "savestate/savestation.h"

#include <QString>

#include <cstdint>

class AFile;
class Streamer;

// Where one state item lives: in the device and in a state image.
struct recItemRef {
    AString name;
    uint8_t *data = nullptr;
    int32_t size = 0;
    int32_t offset = 0;
};

// The state items of one device.
struct recDeviceEntry {
    AString path; // Device::fullPath, empty for the machine
    int16_t version = 0;
    ATArray<recItemRef> items;
};

// One SAVE chunk of a file.
struct recKeyFrameEntry {
    int64_t offset = 0;  // of the chunk's head
    saveStateChunk head; // value bit 0: delta; headerLength: the sample counter
    uint32_t time = 0;   // whole seconds from the start of the recording
};

// The identity of one inserted medium.
struct recMediaSign {
    AString slot; // "CD-ROM", "BIOS", "CARTRIDGE", ...
    dumpSignature signature;
};

class recSession {
public:
    // Chunk tags, value bits and fixed texts of the format.
    static constexpr uint32_t TagRECR = chunkTag("RECR");
    static constexpr uint32_t TagPVER = chunkTag("PVER");
    static constexpr uint32_t TagTIME = chunkTag("TIME");
    static constexpr uint32_t TagIMAG = chunkTag("IMAG");
    static constexpr uint32_t TagSIGN = chunkTag("SIGN");
    static constexpr uint32_t TagOPTN = chunkTag("OPTN");
    static constexpr uint32_t TagDVER = chunkTag("DVER");
    static constexpr uint32_t TagITEM = chunkTag("ITEM");
    static constexpr uint32_t TagSMRT = chunkTag("SMRT");
    static constexpr uint32_t TagSAVE = chunkTag("SAVE");
    static constexpr uint32_t TagINPT = chunkTag("INPT");
    static constexpr uint32_t TagSEED = chunkTag("SEED");
    enum { DeltaBit = 1, ParameterBit = 2, PackedBit = 4 };
    static constexpr const char *FormatVersion = "2.1";
    static constexpr const char *ProgramVersion = "2.8";
    // Ring sizes of the recording and the playback streamers.
    enum { RecordWriteRing = 0x400000, RecordReadRing = 0xFFFF, PlayRing = 0x400000 };
    // Limits on what a file may ask for: the longest chunk, the largest state image.
    static constexpr int64_t MaxChunkBytes = int64_t(1) << 28;
    static constexpr int64_t MaxImageBytes = int64_t(1) << 28;
    // The most bytes a packed chunk other than a key frame may unpack to. A key frame unpacks
    // to the machine's state image and to no more (a 3DO's is 3,732,737 bytes).
    static constexpr int64_t MaxInputBytes = int64_t(1) << 20;

    // Why a recording cannot play.
    enum PlayProblem {
        PlayFine,
        PlayUnreadable,   // the file cannot be opened; problemCause holds the system's reason
        PlayIncomplete,   // it ends before its first whole key frame
        PlayDamaged,      // a chunk before the first key frame, or that key frame, is malformed;
                          // problemOffset and problemTag say which chunk
        PlayOtherFormat,  // another format version; problemDetail holds it
        PlayOtherMachine, // made on another machine; problemDetail holds its name
        PlayOtherVersion, // another version of the machine, its devices or its options;
                          // problemCause is a VersionCause
        PlayNotRecording, // the file does not start as a recording does
    };
    // What differs in a recording of another version (with problemDetail and problemExtra).
    enum VersionCause {
        MachineVersion, // the machine's version: the recorded one, this machine's
        DeviceVersion,  // a device's state layout: its path ("" is the machine itself)
        DeviceMissing,  // a device this machine lacks: its path
        ItemMissing,    // a state item the device lacks: the device's path, the item's name
        OptionMissing,  // an option the recording must hold and does not: its id
    };
    // problemCause of a file that cannot be opened because it is no regular file (a FIFO, a
    // device, a socket); a folder gives EISDIR, the other causes are the system's errno values.
    static constexpr int NotRegularFile = -1;

    recSession();
    // Stops recording and playback without reporting either.
    virtual ~recSession();
    recSession(const recSession &) = delete;
    recSession &operator=(const recSession &) = delete;

    // ---- what the host hands in ----
    Platform *platform = nullptr;
    ATArray<feInputData> *liveInput = nullptr; // the live controller list
    int32_t sampleRate = 44100;
    int32_t keyFrameInterval = 1; // seconds; 0: at every tick; a negative value is taken as 0
    ATArray<int> optionValues;
    platformDesc platformDescription;

    // ---- the host's answers ----
    virtual ATArray<recMediaSign> mediaSignatures();
    virtual AData thumbnailPng();
    // A playback runs and a new recording is asked for: continue in the played file?
    virtual bool askContinueRecording();
    // The played file cannot be opened for writing, so the recording cannot go on in it; the
    // playback goes on.
    virtual void cannotContinue(const QString &fileName);
    virtual void finishRecord(const QString &fileName);
    // A playback ended by itself (end of data, a mismatch or a bad chunk): the host powers
    // the machine off.
    virtual void powerOff();
    virtual void repaint();
    virtual int drawRandom();

    // ---- recording ----
    // Empty name: stops recording and playback and re-applies the options. Otherwise starts
    // a recording into the file (or continues the played file, when the host agrees); false
    // when no recording runs afterwards (a playback that was to be continued in a file that
    // cannot be written then still runs).
    bool recStart(const QString &fileName);
    void recWriteChunk(uint32_t tag, uint32_t value, const AData &header, const void *data, int n);
    void recWriteText(uint32_t tag, uint32_t value, const AData &header, const AString &text);
    void recWritePacked(uint32_t tag, uint32_t flags, uint32_t parameter, const void *data, int n,
                        int window);
    void recWriteDevices(Device *device);
    // Before every emulation slice: writes a key frame when one is due.
    void recKeyFrame();
    void countSample() { ++sampleCounter; }
    ATArray<feInputData> *xGetInputData();
    int xRandom();
    void setOptions(const ATArray<int> &values, const platformDesc &description);
    void applyOptions();

    // ---- playback ----
    // False when the file does not fit the machine; playProblem then says why.
    bool playStart(const QString &fileName);
    // What can be learnt before a playback replaces the running machine: the header, the
    // identities of the machine and its devices and the first key frame are checked against
    // the running machine, without touching it or a running recording. machineName is the
    // platform the playback will run on. With no machine running only what needs none is
    // checked (the header and that the first key frame is whole). The result, with its detail
    // in the problem fields.
    PlayProblem checkRecording(const QString &fileName, const AString &machineName);
    // What the collection needs to list a file: it can be read and starts as a recording does,
    // with the format version and then the machine's name, which goes to machineName. The
    // result, with its detail in the problem fields.
    PlayProblem identifyRecording(const QString &fileName, AString &machineName);
    // Why the file cannot be opened for reading now: an errno value, NotRegularFile, or 0
    // when it opens.
    static int openError(const QString &fileName);
    // The sum of the sizes of every state item of a machine: what one key frame unpacks to.
    static int64_t stateImageBytes(Device *machine);
    bool getChunk(Streamer *streamer, saveStateChunk &head, AData &data);
    void recIndex(const QString &fileName);
    bool recMoveToFrame(Streamer *streamer);
    void playStop();
    void playFinished();
    // The play bar was shown (true) or hidden (false).
    void showPlayBar(bool show);
    // The pointer moved the play bar's position: seeks there.
    void seekToBar();
    void recVerify();

    bool recording() const { return recordStreamer != nullptr; }
    bool playing() const { return playStreamer != nullptr; }

    // ---- state ----
    ATArray<recDeviceEntry> captureList;
    int32_t currentImage = 0;
    int32_t deltaCount = 0;
    uint32_t sampleCounter = 0;
    uint32_t lastKeyFrameSample = 0;
    AData stateImage[2];
    AData packBuffer;
    Streamer *recordStreamer = nullptr;
    Streamer *playStreamer = nullptr;
    ATArray<recKeyFrameEntry> keyFrameIndex;
    int32_t keyFrameCounter = 0;
    ATArray<feInputData> playInput;
    // The play bar's values, in whole seconds of recorded time.
    int32_t barLength = 0;
    int32_t barPosition = 0;
    // Why the last playStart, checkRecording or identifyRecording refused its file.
    PlayProblem playProblem = PlayFine;
    AString problemDetail;
    AString problemExtra;
    int problemCause = 0;
    int64_t problemOffset = -1; // of the damaged chunk's head; -1: the header as a whole
    uint32_t problemTag = 0;    // of the damaged chunk; 0 when its head could not be read
    // A playback that found damage after its first key frame and stopped there: a chunk that
    // does not read or unpack, a key frame of another size, a malformed input record or
    // random number, a chunk that no recording holds after its header, a key frame that
    // cannot be rebuilt for a seek. The plain end of the data, the cut at the end of a killed
    // recording and input asked for where a random number was recorded (or the other way
    // round) are no damage. An empty file name: none since the last playStart.
    struct PlayDamage {
        QString file;
        int32_t seconds = 0; // recorded time at which the playback stopped
    };
    PlayDamage playDamage;
    // The recorded time the playback has reached, in whole seconds.
    int32_t playedSeconds() const;

private:
    // ChunkCut: the file ends inside the chunk (a recording cut by a killed program).
    enum ChunkResult { ChunkOk, ChunkEnd, ChunkBad, ChunkCut };
    // The devices, items and options of a header as they are read, up to its first key frame.
    struct HeaderWalk {
        ATArray<recDeviceEntry> devices;
        ATHash<AString, uint32_t> options;
        recDeviceEntry entry;
        Device *device = nullptr;
        int64_t total = 0;
        bool sawSave = false;
    };

    // frameBytes: the most a key frame may unpack to; 0 leaves a packed key frame packed.
    template <class Source>
    ChunkResult readChunk(Source &&source, int64_t remaining, saveStateChunk &head, AData &data,
                          int64_t frameBytes);
    // What a key frame read now may unpack to: the images' length, or before they exist the
    // running machine's state image.
    int64_t keyFrameBytes();
    // Takes one header chunk into the walk; machine null: the devices are not looked up.
    PlayProblem takeHeaderChunk(const saveStateChunk &head, const AData &data, Platform *machine,
                                HeaderWalk &walk);
    // The walk's devices against each other and the recorded options against the platform's.
    PlayProblem finishHeader(HeaderWalk &walk);
    void clearProblem();
    // Damage found in the chunk whose head starts at offset.
    PlayProblem damagedAt(int64_t offset, uint32_t tag);
    PlayProblem otherVersion(VersionCause cause, const AString &detail, const AString &extra = AString());
    // Opens a file to be played and checks that it starts as a recording does; the file
    // stands at its start afterwards.
    PlayProblem openRecording(AFile &file, const QString &fileName);
    ChunkResult nextChunk(Streamer *streamer, saveStateChunk &head, AData &data);
    bool readChunkAt(AFile &file, int64_t offset, saveStateChunk &head, AData &data);
    void seekStream(Streamer *streamer, int64_t position);
    // The next chunk of a playback with that tag, after the key frames before it; anything
    // else ends the playback.
    bool nextPlayed(uint32_t tag, saveStateChunk &head, AData &data);
    bool parseInput(const AData &record);
    bool rebuildImage(Streamer *streamer, int base, int target, AData &image);
    bool loadImage(const AData &image);
    // Waits for the thread, deletes the streamer; the file name and whether it ever opened.
    static QString closeStreamer(Streamer *&streamer, bool *opened = nullptr, bool *writeFailed = nullptr);
    bool startNewRecording(const QString &fileName);
    // A failed seek during a playback: the machine goes back to the state it had before
    // the playback began, then the playback ends.
    void playFailed();
    // Damage found while playing: noted with the time reached, then the playback ends as at
    // the end of its data.
    void playDamaged(const char *what);
    PlayProblem playStartSteps(const QString &fileName);

    // Reading position of the streamer last sought, and the file length it may read up to
    // (negative: unknown).
    Streamer *cursorStreamer = nullptr;
    int64_t cursorPosition = 0;
    int64_t cursorLimit = -1;
    // The machine as it was before the playback began.
    saveDevState beforePlay;
    // A seek while recording: where the file goes on and the bar position it showed.
    bool seekedSinceShown = false;
    int64_t seekedPosition = 0;
    int32_t seekedBar = 0;
    AData inputRecord;
};
