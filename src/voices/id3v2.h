#pragma once

#include "audiotags.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace tolvi::voices {

// An ID3v2.3.0 tag (no unsynchronisation, extended header or padding) with
// text frames: TIT2, TALB, TPE1 and TPE2 (the artist again) when set
// and not empty, TRCK when the track number is set ("7" or "7/12"), TCON
// "Audiobook" always, then the chapters: a CTOC "toc" (top-level, ordered) and
// one CHAP "ch<i>" per chapter with its title as a TIT2 sub-frame.
//
// A chapter ends where the next one starts, the last one at durationMs (the
// length of the audio; never before the chapter's own start). A CTOC lists at
// most 255 entries, so with more chapters "toc" lists child tables "toc0",
// "toc1", ... (ordered, not top-level) of 255 chapters each, and so on up;
// with 255 or fewer the tag holds the one flat table.
//
// Version 2.3, whose frame sizes are plain 32-bit numbers: common readers read
// the frames inside a CHAP with plain sizes whatever the tag's version, so
// synchsafe sizes there would lose every chapter whose title frame reaches 128
// bytes.
QByteArray id3v2(const AudioTags &tags, std::uint32_t durationMs);

// A position in samples as whole milliseconds, halves away from zero, clamped
// to what a CHAP time holds (0 to 0xFFFFFFFF). rate is positive.
std::uint32_t chapterMilliseconds(qint64 samples, int rate);

namespace id3 {

// A frame: the 4-character id, the size of data (32-bit, big-endian), two zero
// flag bytes.
QByteArray _frame(QByteArrayView id, const QByteArray &data);
// The text, no terminator: the encoding byte 0 and Latin-1 when every
// character is in Latin-1, else the byte 1 and UTF-16 with a byte-order mark
// (little-endian; an unpaired surrogate is written as U+FFFD).
QByteArray _textFrame(QByteArrayView id, const QString &text);
// Four bytes of seven bits, most significant first; value is below 2^28. The
// tag header's size.
QByteArray _synchsafe(std::uint32_t value);
// Latin-1 and a zero byte.
QByteArray _z(const QString &text);

} // namespace id3

} // namespace tolvi::voices
