#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringView>

namespace tolvi::ai {

// FNV-1a, 32 bits, over the text's UTF-8 (an unpaired surrogate counts as
// U+FFFD).
quint32 fnv1a32(QStringView text);

// FNV-1a, 32 bits, over the text's UTF-8 (an unpaired surrogate counts as
// U+FFFD), as 8 lower-case hexadecimal digits. The story steps store these to
// tell whether a step's input changed since it ran.
QString fnv1a32Hex(QStringView text);

} // namespace tolvi::ai
