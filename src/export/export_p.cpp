/*
 * Holds the shared patterns, each built on first use and then kept in a function-local static.
 */
#include "export_p.h"

#include "common/text/ecmaregex.h"

namespace tolvi::exporting::detail {

const QRegularExpression &sceneHeadingPrefix()
{
    static const QRegularExpression re = text::ecmaRegex(u"^(?:INT|EXT|EST|INT\\.?/EXT|I/E)[. ]", u"i");
    return re;
}

const QRegularExpression &sceneBreakLine()
{
    static const QRegularExpression re = text::ecmaRegex(
        u"^(?:\u2042|#|\\*(?:\\s*\\*){2,}|-(?:\\s*-){2,}|_(?:\\s*_){2,}|~(?:\\s*~){2,})$");
    return re;
}

bool matches(const QRegularExpression &re, QStringView text)
{
    return re.match(text).hasMatch();
}

bool isAllCaps(const QString &text)
{
    static const QRegularExpression parens = text::ecmaRegex(u"\\(.*?\\)");
    QString rest = text;
    // "ANNA (whispering)" passes because the brackets go first; "123" fails because changing its
    // case changes nothing.
    rest.replace(parens, QString());
    return rest.toUpper() == rest && rest.toLower() != rest;
}

} // namespace tolvi::exporting::detail
