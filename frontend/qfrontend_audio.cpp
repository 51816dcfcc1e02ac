#include "frontend/qfrontend_audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <cstring>
#include <string>

namespace {

constexpr int bufferCount = 8;
constexpr int stagingFrames = 1048;

struct SoundOutput {
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    ALuint source = 0;
    ALuint buffers[bufferCount] = {};
    int sampleRate = 44100;
    uint32_t staging[stagingFrames] = {};
    int staged = 0;
    bool exchange = true; // exchange the halves of each frame (left sample first in memory)
    // Finished buffers: those OpenAL reported processed at the last query, plus those taken
    // off the source after it ran dry and not yet filled again.
    int processed = 0;
    ALuint spare[bufferCount] = {};
    int spareCount = 0;
    bool canTellConnection = false;
    std::string openFailure; // why the last open failed, one line
};

SoundOutput out;

// Asks OpenAL how many queued buffers are finished; spare buffers count as finished too.
int queryProcessed()
{
    ALint processed = 0;
    alGetSourcei(out.source, AL_BUFFERS_PROCESSED, &processed);
    out.processed = processed + out.spareCount;
    return out.processed;
}

// A source that ran dry has stopped, and playing it again would start over at the head of
// its queue, playing every finished buffer still queued a second time. So before it is
// restarted every buffer comes off the queue, and only new sound is queued again.
void takeBackPlayedBuffers()
{
    ALint state = 0;
    alGetSourcei(out.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_PAUSED) return;
    ALint queued = 0;
    alGetSourcei(out.source, AL_BUFFERS_QUEUED, &queued);
    while (queued-- > 0 && out.spareCount < bufferCount) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(out.source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR) break;
        out.spare[out.spareCount++] = buffer;
    }
}

// Hands the first frames of the staging buffer to OpenAL in a finished buffer and keeps the
// source playing. False when no buffer is finished.
bool queueStaged(int frames)
{
    takeBackPlayedBuffers();
    ALuint buffer = 0;
    if (out.spareCount > 0) {
        buffer = out.spare[--out.spareCount];
    } else {
        if (queryProcessed() == 0) return false;
        alSourceUnqueueBuffers(out.source, 1, &buffer);
    }
    // 16-bit stereo, the first half of each word in memory (the lower half on this
    // little-endian host) playing on the left.
    alBufferData(buffer, AL_FORMAT_STEREO16, out.staging, frames * 4, out.sampleRate);
    alSourceQueueBuffers(out.source, 1, &buffer);
    ALint state = 0;
    alGetSourcei(out.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) alSourcePlay(out.source);
    return true;
}

// A device name as OpenAL reports it, in double quotes; "(none named)" when it has none.
std::string deviceName(ALCdevice *device, ALCenum which)
{
    const ALCchar *name = alcGetString(device, which);
    if (!name || !*name) return "(none named)";
    return std::string("\"") + name + "\"";
}

} // namespace

bool soundOpen(int samplesPerSecond)
{
    out.sampleRate = samplesPerSecond;
    if (out.device) soundClose();
    out.processed = 0;
    out.spareCount = 0;
    out.openFailure.clear();
    out.device = alcOpenDevice(nullptr);
    if (!out.device) {
        out.openFailure = "No sound output could be opened: OpenAL could not open its default device " +
                          deviceName(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
        return false;
    }
    out.context = alcCreateContext(out.device, nullptr);
    if (!out.context || alcGetError(out.device) != ALC_NO_ERROR) {
        out.openFailure = "No sound output could be opened: OpenAL opened the device " +
                          deviceName(out.device, ALC_DEVICE_SPECIFIER) +
                          " but could not make a context on it";
        if (out.context) alcDestroyContext(out.context);
        alcCloseDevice(out.device);
        out.context = nullptr;
        out.device = nullptr;
        return false;
    }
    alcMakeContextCurrent(out.context);
    out.canTellConnection = alcIsExtensionPresent(out.device, "ALC_EXT_disconnect") == ALC_TRUE;

    const ALfloat orientation[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alListenerfv(AL_ORIENTATION, orientation);

    out.staged = 0;
    alGenSources(1, &out.source);
    alSourcef(out.source, AL_PITCH, 1.0f);
    alSourcef(out.source, AL_GAIN, 1.0f);
    alSource3f(out.source, AL_POSITION, 0.0f, 0.0f, 1.0f);
    alSource3f(out.source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcei(out.source, AL_LOOPING, AL_FALSE);

    // Each buffer starts with one silent frame, so the first real buffers are taken as soon
    // as these have played.
    alGenBuffers(bufferCount, out.buffers);
    const uint32_t silence = 0;
    for (ALuint buffer : out.buffers) alBufferData(buffer, AL_FORMAT_STEREO16, &silence, 4, out.sampleRate);
    alSourceQueueBuffers(out.source, bufferCount, out.buffers);
    alSourcePlay(out.source);
    return true;
}

void soundClose()
{
    if (!out.device) return;
    alSourceStop(out.source);
    alSourcei(out.source, AL_BUFFER, 0);
    alDeleteBuffers(bufferCount, out.buffers);
    alDeleteSources(1, &out.source);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(out.context);
    alcCloseDevice(out.device);
    out.source = 0;
    for (ALuint &buffer : out.buffers) buffer = 0;
    out.context = nullptr;
    out.device = nullptr;
    out.staged = 0;
    out.spareCount = 0;
}

int soundPushSample(uint32_t frame)
{
    if (out.exchange) frame = (frame >> 16) | (frame << 16);
    if (out.staged < stagingFrames - 1) {
        out.staging[out.staged++] = frame;
        return 1;
    }
    if (!out.device) return 0;
    out.staging[stagingFrames - 1] = frame;
    if (!queueStaged(stagingFrames)) return 0;
    out.staged = 0;
    return 2;
}

bool soundFlush()
{
    if (out.staged == 0) return true;
    if (!out.device || !queueStaged(out.staged)) return false;
    out.staged = 0;
    return true;
}

bool soundBufferProcessed()
{
    if (!out.device) return false;
    takeBackPlayedBuffers();
    return queryProcessed() != 0;
}

int soundBufferLevel()
{
    return (bufferCount - out.processed) * 99 / bufferCount;
}

void soundSetVolume(float gain)
{
    if (out.device) alSourcef(out.source, AL_GAIN, gain);
}

void soundSetRate(int samplesPerSecond)
{
    out.sampleRate = samplesPerSecond;
}

void soundSetSwapChannels(bool swap)
{
    out.exchange = !swap;
}

bool soundDeviceConnected()
{
    if (!out.device) return false;
    if (!out.canTellConnection) return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(out.device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

const char *soundOpenFailure()
{
    return out.openFailure.c_str();
}

int soundBufferFrames()
{
    return stagingFrames;
}

uint32_t *soundStagingBuffer()
{
    return out.staging;
}

uint32_t soundConvertFrame(const feAudioFormat &format, bool muted, const void *frame, int bytes)
{
    const int channels = format.channels;
    const int bits = format.bitsPerSample;
    if (muted || channels <= 0 || !frame || bytes != int64_t(channels) * bits / 8) return 0;
    const uint8_t *data = static_cast<const uint8_t *>(frame);
    if (channels == 2 && format.isSigned && bits == 16) {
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
            if (!format.isSigned) value = uint16_t(value + 0x8000);
        } else if (bits == 32) {
            // The upper 16 bits of the little-endian sample.
            value = uint16_t(data[sample * 4 + 2] | data[sample * 4 + 3] << 8);
            if (!format.isSigned) value ^= 0x8000;
        } else if (bits == 8) {
            const uint8_t byte = data[sample];
            value = format.isSigned ? uint16_t(byte << 8) : uint16_t((byte - 128) << 8);
        }
        half[i] = value;
    }
    return uint32_t(half[1]) << 16 | half[0];
}

bool soundPushWaiting(uint32_t frame, bool dropWhenFull, void (*wait)(void *), void *context)
{
    while (!soundPushSample(frame)) {
        if (dropWhenFull) return false;
        // A lost device never finishes another buffer: waiting for one would never end.
        if (!soundDeviceConnected()) return false;
        wait(context);
    }
    return true;
}

bool soundFlushWaiting(bool dropWhenFull, void (*wait)(void *), void *context)
{
    while (!soundFlush()) {
        if (dropWhenFull || !soundDeviceConnected()) return false;
        wait(context);
    }
    return true;
}
