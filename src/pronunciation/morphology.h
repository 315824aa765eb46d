#pragma once

#include "pronunciation/records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Pronouncing a word the lexicon lacks from a known word inside it
// (inflections, endings, prefixes, spelling variants, compounds), and the
// phone-level suffix operations with their sound changes at the seam.
namespace tolvi::pronunciation {

using Lookup = std::function<std::optional<Phones>(const QString &)>;

// The word's phones from a known stem, or none. `known` gives a word's phones;
// `ordinary` gives them only for words fit to be the parts of a compound.
// Nested derivations go at most three levels deep (depth 0, 1, 2), and
// compounds are tried only at depth 0; callers leave depth at 0.
std::optional<Phones> derive(const QString &word, const Lookup &known, const Lookup &ordinary, int depth = 0);

// The phones with "ᵻz", "s" or "z"; "ᵻd", "t" or "d"; "i" or "li" added after
// the last phone. Each needs a non-empty list; an empty one comes back as it
// is.
Phones plural(const Phones &phones);
Phones past(const Phones &phones);
Phones adverb(const Phones &phones);

// The first word's phones joined with the second's, whose primary stresses
// become secondary.
Phones compound(const Phones &first, const Phones &second);

// `left` followed by `right`, with at most one change to left's last phone as
// the first phone of right asks (linking r, flapped t, the vowel of a final
// "i", "ŋ" before "k" and "ɡ").
Phones join(const Phones &left, const Phones &right);

bool truthy(const std::optional<Phones> &phones);

// Inner steps, open to tests.
Phones _secondary(const Phones &phones);
Phones _p(const QStringList &symbols);
QStringList _stems(const QString &s);
bool _shortStem(const QString &s);

} // namespace tolvi::pronunciation
