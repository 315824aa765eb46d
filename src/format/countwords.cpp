#include "countwords.h"

#include <QChar>

#include <array>

namespace tolvi::format {

namespace {

constexpr bool isAsciiLetterOrNumber(char32_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isLetterOrNumber(char32_t c)
{
    // Most text is ASCII, where only the letters and digits have these
    // categories: the category lookup was most of a long scene's count.
    if (c < 0x80)
        return isAsciiLetterOrNumber(c);
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

enum AsciiKind : unsigned char { separator, wordCharacter, joiner };

// Each ASCII character's part in a word, looked up without a branch: a long
// scene's count is one pass over every character of it.
constexpr auto asciiKinds = [] {
    std::array<unsigned char, 128> kinds{};
    for (char16_t c = 0; c < 128; ++c) {
        if (isAsciiLetterOrNumber(c))
            kinds[c] = wordCharacter;
        else if (c == u'\'' || c == u'-')
            kinds[c] = joiner;
    }
    return kinds;
}();

} // namespace

// Walked by code point rather than matched with QRegularExpression: PCRE2
// refuses a subject with a lone surrogate outright, where the ECMAScript
// pattern treats it as one more separator. The greedy pattern's matches are
// exactly the maximal stretches that begin with a letter or number, so counting
// those starts gives the match count.
int countWords(QStringView text)
{
    int words = 0;
    bool inWord = false;
    const qsizetype n = text.size();
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < n;) {
        char32_t c = units[i];
        if (c < 0x80) {
            const unsigned char kind = asciiKinds[c];
            const bool wordHere = kind == wordCharacter;
            words += int(wordHere && !inWord);
            inWord = wordHere || (inWord && kind == joiner);
            ++i;
            continue;
        }
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            width = 2;
        }
        if (isLetterOrNumber(c)) {
            if (!inWord)
                ++words;
            inWord = true;
        } else if (c != u'\'' && c != u'\u2019' && c != u'-') {
            inWord = false;
        }
        i += width;
    }
    return words;
}

} // namespace tolvi::format
