/*
 * Strips white space from either or both ends of a text and returns the rest as a new string, with
 * one scanning template shared by the trim set and Python's set.
 */
#include "common/text/whitespace.h"

namespace tolvi::text {

namespace {

// Every character of each set is in the BMP, so code units are enough.
template<bool (*isSpace)(char16_t)>
QString strip(QStringView text, bool left, bool right)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    if (left)
        while (begin < end && isSpace(text[begin].unicode()))
            ++begin;
    // On text that is all white space the first loop has already met end, so the length stays
    // zero, not negative.
    if (right)
        while (end > begin && isSpace(text[end - 1].unicode()))
            --end;
    return text.sliced(begin, end - begin).toString();
}

constexpr bool trimUnit(char16_t c)
{
    return isTrimSpace(c);
}

// Needed because isPythonSpace takes char32_t, which does not fit the template's function pointer
// type.
constexpr bool pythonUnit(char16_t c)
{
    return isPythonSpace(c);
}

} // namespace

QString trim(QStringView text)
{
    return strip<trimUnit>(text, true, true);
}

QString trimLeft(QStringView text)
{
    return strip<trimUnit>(text, true, false);
}

QString trimRight(QStringView text)
{
    return strip<trimUnit>(text, false, true);
}

QString pythonStrip(QStringView text)
{
    return strip<pythonUnit>(text, true, true);
}

QString pythonLeftStrip(QStringView text)
{
    return strip<pythonUnit>(text, true, false);
}

QString pythonRightStrip(QStringView text)
{
    return strip<pythonUnit>(text, false, true);
}

} // namespace tolvi::text
