#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace tolvi::voices {

// A one-dimensional little-endian float32 array as NPY version 1.0, the header
// padded with spaces so that the data starts at a multiple of 64.
QByteArray encodeNpyF32(const QList<float> &values);

// The floats of an NPY file (versions 1 to 3) holding one C-order '<f4' vector
// and exactly its data; none for anything else, so a caller can treat it as a
// missing embedding.
std::optional<QList<float>> decodeNpyF32(const QByteArray &bytes);

} // namespace tolvi::voices
