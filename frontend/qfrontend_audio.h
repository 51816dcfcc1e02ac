// The sound output: one OpenAL source on the default device with eight buffers that stay
// queued on it for good. Frames are collected in a staging buffer of 1048 frames; a full
// staging buffer (or the partial one at the end of an emulated frame) replaces one buffer
// that OpenAL has finished playing. When none is finished the frame is refused, and the
// caller waits: that wait is what holds the emulation to real time.
//
// A frame is one 32-bit word, the left sample (signed 16 bits) in the upper half and the
// right one in the lower half. OpenAL's 16-bit stereo format wants the left sample first in
// memory, so unless channel swapping is on the halves are exchanged as the frame is staged.
// Every buffer goes to OpenAL as 16-bit stereo at the current rate.
//
// One output per process, used on the GUI thread only; nothing here is locked.
#pragma once

#include <cstdint>

#include "machine/frontend.h"

// Opens the default device, one source and the eight buffers (each holding one silent
// frame) and starts playing. False when no device opens or the context fails.
bool soundOpen(int samplesPerSecond);
// After a failed open: one line saying that no sound output could be opened and which device
// OpenAL tried; empty otherwise.
const char *soundOpenFailure();
// Stops and frees everything; nothing when the output is closed.
void soundClose();
// 0: the queue is full and the frame was not taken; 1: staged; 2: it completed a buffer,
// which is now queued.
int soundPushSample(uint32_t frame);
// Queues the partly filled staging buffer; false when no buffer is free yet. True at once
// when nothing is staged.
bool soundFlush();
// Asks OpenAL how many buffers are finished; true when any is.
bool soundBufferProcessed();
// Share of the queue still to be played, 0 to 99, from the last query (99 before any).
int soundBufferLevel();
void soundSetVolume(float gain);
// The rate of the following buffers.
void soundSetRate(int samplesPerSecond);
void soundSetSwapChannels(bool swap);
// False once the device reports that it was lost (unplugged, or its back end failed); a
// lost device never finishes another buffer, so waiting for one would never end.
bool soundDeviceConnected();
int soundBufferFrames();
uint32_t *soundStagingBuffer();

// One frame of the machine's declared format as an output word: the left sample in the
// upper half, the right one in the lower. Signed 16-bit stereo passes unchanged; mono gives
// both halves the one sample and of more channels only the first two are used. Silence for
// a frame whose size does not match the format, for a format without channels and while
// muted.
uint32_t soundConvertFrame(const feAudioFormat &format, bool muted, const void *frame, int bytes);

// The push of the frontend: offers the frame until the output takes it, calling wait(context)
// between offers. The frame is dropped instead when dropWhenFull is set (the accelerated
// test mode) or once the device is lost. False when it was dropped.
bool soundPushWaiting(uint32_t frame, bool dropWhenFull, void (*wait)(void *), void *context);
// The same for the partly filled staging buffer at the end of an emulated frame.
bool soundFlushWaiting(bool dropWhenFull, void (*wait)(void *), void *context);
