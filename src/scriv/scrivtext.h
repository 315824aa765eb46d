#pragma once

#include <QString>

namespace tolvi::scriv {

// Every unpaired surrogate replaced by U+FFFD. The project's files are UTF-8,
// which cannot hold one, so any text the import takes from a package passes
// through here before it is stored: otherwise a file would differ from the text
// that was meant and its verified write would fail.
QString withoutLoneSurrogates(QStringView text);

} // namespace tolvi::scriv
