#pragma once

#include "pronunciation/records.h"

#include <QList>

// The stress of the words of one clause, the linking of neighbouring words,
// and the clause's spoken words. The engine runs stressClause, then
// joinClause, then groups on the units of each clause.
namespace tolvi::pronunciation {

// The phones with a primary stress where one can be placed: unchanged when
// one is there, else the last secondary stress, else the first vowel becomes
// primary; a list without vowels stays as it is.
Phones promote(const Phones &phones);

// Replaces the units' phones by their class, from the last unit to the first,
// and promotes the last unit with a vowel when no stress is left at all.
void stressClause(QList<Unit> &units);

// Changes the end of a unit that precedes a vowel: the linking "ɪ" and "ʊ" of
// "the" and "to", the linking r, the flapped t of "it" and "at". Only the
// earlier unit of a pair changes.
void joinClause(QList<Unit> &units);

// One phone group per spoken word: a joined unit is fused into the group
// before it; groups without phones are dropped.
PhoneGroups groups(const QList<Unit> &units);

} // namespace tolvi::pronunciation
