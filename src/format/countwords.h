#pragma once

#include <QStringView>

namespace tolvi::format {

// The number of words in `text`. A word starts with a letter or number
// character of any script (general categories L and N, astral planes included)
// and runs on over letters, numbers, the apostrophes U+0027 and U+2019 and the
// hyphen-minus; so apostrophes and hyphens join words but never start one. This
// is the count of matches of the ECMAScript pattern
// /[\p{L}\p{N}][\p{L}\p{N}'’\-]*/gu. A lone surrogate separates words.
int countWords(QStringView text);

} // namespace tolvi::format
