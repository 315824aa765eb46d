#pragma once

#include "pronunciation/dizione.h"

#include <QByteArray>
#include <QString>

// The built-in voice's data read from an assembled asset tree (model/ and
// dizione/), as the voice's worker hands it to the engine.
namespace tolvi::pronunciation::test {

// Throws std::runtime_error naming the file that could not be read.
DizioneData voiceData(const QString &treeRoot);
// Both throw std::runtime_error for a cut stream or bytes after it.
QByteArray gunzipBytes(const QByteArray &gz);
QString gunzipText(const QByteArray &gz);

} // namespace tolvi::pronunciation::test
