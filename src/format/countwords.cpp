#include "countwords.h"

#include <QChar>

namespace tolvi::format {

namespace {

bool isLetterOrNumber(char32_t c)
{
    // Most text is ASCII, where only the letters and digits have these
    // categories: the category lookup was most of a long scene's count.
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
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
    for (qsizetype i = 0; i < n;) {
        char32_t c = text[i].unicode();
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
