#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tolvi::voices {

// The mono samples at 24000 Hz of an Ogg Opus file such as encodeOggOpus
// writes: one logical stream, OpusHead first, OpusTags second. Only what the
// decode needs is read: page CRCs, serials and sequence numbers are not
// checked, and the pre-skip is taken from the first packet whatever its magic.
// The pre-skip is dropped at the start and the audio is cut at the last page
// granule position (not at all when every page carries -1); a stream whose
// pre-skip reaches past its audio decodes to no samples. An empty audio packet
// is no Opus packet (every one starts with a TOC byte) and is passed over.
// Up to 26 bytes after the last page are ignored.
//
// libraryFolder as for OpusStream. Throws AudioFormatError for bytes that are
// not such a file ("Not an Ogg page" where a page should start, and a sentence
// for a page cut short, a missing or short OpusHead, or an audio packet longer
// than 65,536 bytes), UserError "Opus decoder would not start (code)" and
// "Opus decode failed (code)". Nothing is returned in part.
QList<float> decodeOggOpus(const QString &libraryFolder, const QByteArray &bytes);

} // namespace tolvi::voices
