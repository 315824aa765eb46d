#pragma once

// Phones written the way the tests read them: IPA phones with "ˈ" and "ˌ",
// one blank between phones.

#include "pronunciation/records.h"

#include <QString>

#include <optional>
#include <ostream>

namespace tolvi::pronunciation::test {

// Parsed with fromText, so a typo in an expectation fails loudly.
Phones ph(const QString &text);
QString show(const Phones &phones);
QString show(const std::optional<Phones> &phones); // "none" for no value
QString show(const PhoneGroups &groups);           // groups joined by " | "

} // namespace tolvi::pronunciation::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
