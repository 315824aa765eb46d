/*
 * Reads and writes a codex entry as text: "key: value" lines between two "---" markers, then a
 * body handled by MarkdownCodec. decode() first gathers the front matter into a map with line
 * numbers and then picks out the fields, so the order of keys in a file does not matter, while
 * encode() writes them in a fixed order. quoted() and unquoted() are the two halves of one
 * escaping scheme, and parseAliases() relies on it too. A separate helper picks a palette colour
 * from those already in use.
 */
#include "codexentry.h"

#include "codectext_p.h"
#include "common/errors.h"
#include "markdowncodec.h"

#include <QHash>
#include <QMap>

#include <iterator>

using namespace Qt::StringLiterals;

namespace tolvi::format {

namespace {

QString quoted(const QString &v)
{
    QString s = v;
    // Backslashes go first; otherwise the ones added for quotes would be doubled as well. The text
    // a"b becomes "a\"b".
    s.replace(u"\\"_s, u"\\\\"_s);
    s.replace(u"\""_s, u"\\\""_s);
    return u'"' + s + u'"';
}

QString unquoted(QStringView v)
{
    const QStringView t = detail::trimmed(v);
    // The size check stops a lone quote from counting as both ends. Text without both outer quotes
    // comes back trimmed, with its backslashes untouched.
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"')) {
        QString s = t.mid(1, t.size() - 2).toString();
        s.replace(u"\\\""_s, u"\""_s);
        s.replace(u"\\\\"_s, u"\\"_s);
        return s;
    }
    return t.toString();
}

// Items from left to right: a quoted item ("…" with backslash pairs inside),
// or else a bare one (from a character that is neither comma nor white space
// up to the next comma). Matched by hand: a lone surrogate must not stop it.
QStringList parseAliases(const QString &value)
{
    QStringView rest = value;
    // For "[" alone nothing is left after mid(1), and chopping one more character would be out of
    // range.
    if (rest.startsWith(u'['))
        rest = rest.mid(1).chopped(rest.size() >= 2 ? 1 : 0);
    QStringList out;
    qsizetype p = 0;
    while (p < rest.size()) {
        if (rest[p] == u'"') {
            // A backslash carries the scan over the next character, so \" does not close the item.
            // An item that never closes is read again below as a bare one: "abc, d yields "abc
            // with its quote, and then d.
            qsizetype j = p + 1;
            bool closed = false;
            while (j < rest.size()) {
                if (rest[j] == u'"') {
                    closed = true;
                    break;
                }
                if (rest[j] == u'\\' && j + 1 >= rest.size())
                    break;
                j += rest[j] == u'\\' ? 2 : 1;
            }
            if (closed) {
                const QString a = unquoted(rest.mid(p, j + 1 - p));
                if (!a.isEmpty())
                    out.append(a);
                p = j + 1;
                continue;
            }
        }
        if (rest[p] == u',' || detail::isPatternSpace(rest[p].unicode())) {
            ++p;
            continue;
        }
        qsizetype j = p;
        // Only a comma ends a bare item, so [Ann Lee, "B, C"] gives Ann Lee and B, C. The first
        // character is no comma here, so `p` always moves forward.
        while (j < rest.size() && rest[j] != u',')
            ++j;
        const QString a = detail::trimmed(rest.mid(p, j - p)).toString();
        if (!a.isEmpty())
            out.append(a);
        p = j;
    }
    return out;
}

// Keeps the line in the file beside the text, so a bad value found after the scan can still be
// reported at its place.
struct FrontValue
{
    QString value;
    int line = 0;
};

} // namespace

QString CodexEntry::encode() const
{
    QString out = u"---\n"_s;
    // The id and kind are written without quotes, and decode() takes them as they stand, without
    // unquoting.
    out += u"id: "_s + id + u'\n';
    out += u"kind: "_s + kind + u'\n';
    out += u"name: "_s + quoted(name) + u'\n';
    QStringList qs;
    for (const QString &a : aliases)
        qs.append(quoted(a));
    out += u"aliases: ["_s + qs.join(u", "_s) + u"]\n"_s;
    out += u"keepOutOfAi: "_s + (keepOutOfAi ? u"true"_s : u"false"_s) + u'\n';
    // The alpha byte is dropped and zeros pad to six digits: 0xff00007f is written as "#00007f".
    // decode() sets alpha back to ff.
    if (color)
        out += u"color: \"#"_s + QStringLiteral("%1").arg(*color & 0xffffffu, 6, 16, QLatin1Char('0')) + u"\"\n"_s;
    if (voice)
        out += u"voice: "_s + quoted(*voice) + u'\n';
    if (voiceEngine)
        out += u"voiceEngine: "_s + quoted(*voiceEngine) + u'\n';
    out += u"---\n"_s;
    const QString bodyText = MarkdownCodec::encode(body);
    if (!bodyText.isEmpty())
        out += u'\n' + bodyText;
    return out;
}

CodexEntry CodexEntry::decode(QStringView text, const QString &fileName)
{
    QString normal = text.toString();
    // From here on a line ends in a single line feed, which the searches and offsets below count
    // on.
    normal.replace(u"\r\n"_s, u"\n"_s);

    // "---" and a line feed at the very start, then the front matter up to the
    // first later line that begins with "---".
    if (!normal.startsWith(u"---\n"))
        throw ParseError(fileName, 1, u"Codex entry has no front matter"_s);
    // Starting at 4 skips the opening marker and its line feed, so that line feed cannot be taken
    // for the start of the closing marker.
    const qsizetype close = normal.indexOf(u"\n---"_s, 4);
    if (close < 0)
        throw ParseError(fileName, 1, u"Codex entry has no front matter"_s);
    const QStringView front = QStringView(normal).mid(4, close - 4);
    // For "---\nid: a\n---\nText", `close` is 9, the front matter is the 5 characters from 4, and
    // the body starts at 14. Just one line feed is skipped, so the blank line that encode() adds
    // reaches the Markdown codec.
    qsizetype bodyStart = close + 4;
    if (bodyStart < normal.size() && normal[bodyStart] == u'\n')
        ++bodyStart;
    const QStringView bodyText = QStringView(normal).mid(bodyStart);

    QMap<QString, FrontValue> keys;
    // The front matter begins on the file's second line. Lines without a usable key are counted
    // too, which keeps later numbers right.
    int lineNo = 2;
    for (QStringView line : front.split(u'\n')) {
        // The first colon splits the line, so values may hold more of them. When a key is
        // repeated, the last line wins.
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0) {
            keys.insert(detail::trimmed(line.left(colon)).toString(),
                        FrontValue{detail::trimmed(line.mid(colon + 1)).toString(), lineNo});
        }
        ++lineNo;
    }

    CodexEntry e;
    if (!keys.contains(u"id"_s))
        throw ParseError(fileName, 2, u"Codex entry has no \u201Cid:\u201D line in its front matter"_s);
    e.id = keys.value(u"id"_s).value;
    e.kind = keys.contains(u"kind"_s) ? keys.value(u"kind"_s).value : u"character"_s;
    e.name = keys.contains(u"name"_s) ? unquoted(keys.value(u"name"_s).value) : QString();
    e.aliases = parseAliases(keys.contains(u"aliases"_s) ? keys.value(u"aliases"_s).value : u"[]"_s);
    // Only the exact word true sets this; a missing key gives an empty value and so false.
    e.keepOutOfAi = keys.value(u"keepOutOfAi"_s).value == u"true";
    if (keys.contains(u"voice"_s))
        e.voice = unquoted(keys.value(u"voice"_s).value);
    if (keys.contains(u"voiceEngine"_s))
        e.voiceEngine = unquoted(keys.value(u"voiceEngine"_s).value);
    if (keys.contains(u"color"_s)) {
        const FrontValue c = keys.value(u"color"_s);
        const QString digits = unquoted(c.value).mid(1);
        // The digits are checked by hand because toULongLong would also take forms such as a 0x
        // prefix. Sixteen hex digits fill 64 bits, so the conversion cannot overflow.
        bool ok = !digits.isEmpty() && digits.size() <= 16;
        for (QChar ch : digits)
            ok = ok && ((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F'));
        const quint64 v = ok ? digits.toULongLong(&ok, 16) : 0;
        if (!ok)
            throw ParseError(fileName, c.line,
                             u"the colour \u201C%1\u201D is not a colour such as \"#2b4c7e\""_s.arg(c.value));
        // Keeps the low 24 bits and makes the colour opaque: both "#2b4c7e" and "#ff2b4c7e" give
        // 0xff2b4c7e.
        e.color = quint32(v & 0xffffffu) | 0xff000000u;
    }
    e.body = MarkdownCodec::decode(bodyText);
    return e;
}

size_t qHash(const CodexEntry &entry, size_t seed)
{
    // Changes to other fields, such as the aliases or body, leave the hash as it was.
    return qHashMulti(seed, entry.id, entry.name);
}

quint32 nextCharacterColor(const QList<std::optional<quint32>> &colors)
{
    // One count for each palette colour. Unset colours and those outside the palette are not
    // counted, and the comparison includes the alpha byte.
    int counts[std::size(characterPalette)] = {};
    for (const std::optional<quint32> &c : colors) {
        if (!c)
            continue;
        for (size_t i = 0; i < std::size(characterPalette); ++i) {
            if (characterPalette[i] == *c)
                ++counts[i];
        }
    }
    size_t best = 0;
    for (size_t i = 1; i < std::size(characterPalette); ++i) {
        // The strict comparison gives ties to the earlier colour: counts starting 2, 1, 1 with
        // none lower pick the second, and an empty list picks the first.
        if (counts[i] < counts[best])
            best = i;
    }
    return characterPalette[best];
}

} // namespace tolvi::format
