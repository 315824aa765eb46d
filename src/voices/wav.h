#pragma once

#include "voiceaudio.h"

#include <QByteArray>
#include <QList>

#include <utility>

namespace tolvi::voices {

// Samples and their rate (Hz).
using DecodedAudio = std::pair<QList<float>, int>;

// Mono 16-bit PCM WAV with a 44-byte header; samples are clamped to -1..1
// (NaN as 1) and scaled by 32767 with halves away from zero.
QByteArray encodeWav16(const QList<float> &samples, int sampleRate);

// Reads a 16-bit PCM WAV, mixing channels down to mono (sample / 32768).
// Throws AudioFormatError: "not a WAV file", "WAV is not PCM", "WAV must be
// 16-bit PCM", "WAV has no data", also for zero channels, a data chunk longer
// than the file, or a sample rate outside 8,000-384,000 Hz.
DecodedAudio decodeWav16(const QByteArray &bytes);

// The clip importer's tolerant reader: 8/16/24/32-bit integer or 32/64-bit
// float PCM (also WAVE_FORMAT_EXTENSIBLE), any channel count, mixed to mono and
// clamped to -1..1; a truncated data chunk is read as far as the bytes go.
// Throws AudioFormatError with a sentence for the writer.
DecodedAudio decodeWav(const QByteArray &bytes);

// Linear interpolation from rate to 24000 Hz, without a low-pass filter.
// rate must be positive.
QList<float> resample(const QList<float> &samples, int rate);

// A picked WAV file as at most 20 s of mono audio at 24000 Hz. Only the input
// that the first 20 s need is decoded and resampled, so a long or hostile
// file costs no more than a 20 s one. Throws AudioFormatError.
VoiceAudio loadVoiceClip(const QByteArray &bytes);

} // namespace tolvi::voices
