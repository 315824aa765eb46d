#pragma once

#include "normaliser/normalizer.h"
#include "pronunciation/records.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// ARPAbet symbols to the voice's IPA phones, the parser of phones written in
// IPA, and the stress clean-up for phones put together from parts. Pure
// functions over tables built once on first use.
namespace tolvi::pronunciation {

using normaliser::isArpabet;

// The 15 vowel symbols without stress digits, AA AE AH AO AW AY EH ER EY IH IY
// OW OY UH UW.
const QStringList &arpaVowels();
// The 24 consonant symbols and every vowel with "0", "1" or "2": 69 symbols.
// isArpabet (shared with the normaliser) answers for exactly this set.
const QSet<QString> &arpabet();

// One word's ARPAbet symbols as phones. `word` is the word in lower case ("" for
// inline ARPAbet); `letters`, when given, holds the letters aligned to each
// symbol (Aligner::align), one string per symbol, and lets the spelling pick
// vowel qualities. A symbol keeps its base when trailing 0/1/2 digits are cut
// ("AH12" is AH with stress 2, "T1" is T). Throws PhonemizeError "'X' is not
// an ARPABET symbol" for any other symbol. At most one primary stress comes
// out.
Phones convert(const QString &word, const QStringList &symbols,
               const std::optional<QStringList> &letters = std::nullopt);

// Phones written in IPA, separated by white space, each optionally after "ˈ"
// (primary) or "ˌ" (secondary). Throws PhonemizeError for a phone outside the
// inventory or a stress mark on a consonant. A blank text gives no phones.
Phones fromText(const QString &text);

// Only the last primary stress stays primary; a secondary stress next to a
// primary one, counting vowels only, is dropped.
Phones settleStress(const Phones &phones);

// The characters of `text` that are one of a, e, i, o, u, y, in order.
QString vowelLetters(const QString &text);

// The normaliser's seam for inline pronunciations: convert (with the empty
// word and no letters) and fromText.
normaliser::PhoneReader phoneReader();

} // namespace tolvi::pronunciation
