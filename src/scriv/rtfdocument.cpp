/*
 * Starts the reading of RTF bytes and turns recorded character properties into styles that can be
 * compared and hashed. parse() is parseEach() without a callback; parseEach() sets up an empty
 * document, lets RtfDecoder feed RtfAssembler, and closes with finish(), which treats the last
 * record as complete. Input too large for int offsets skips the decoder but still goes through the
 * assembler, so the caller gets a document with a refusal on it. The stream operators look names
 * up by enum value.
 */
#include "scriv/rtfdocument.h"

#include "scriv_p.h"

#include <QRegularExpression>

#include <climits>
#include <ostream>

namespace tolvi::scriv {

namespace {

// "On" by the rule for \b: no number at the end, or a number other than 0.
bool isOn(const QString &written)
{
    // The digits must close the string: "\b" has none and is on, "\b1" is on, "\b0" is off.
    static const QRegularExpression number(QStringLiteral("-?[0-9]+\\z"));
    const QRegularExpressionMatch m = number.match(written);
    return !m.hasMatch() || m.captured().toLongLong() != 0;
}

std::optional<int> numberAfter(const QMap<QString, QString> &props, const QString &key, QStringView prefix)
{
    const auto it = props.constFind(key);
    if (it == props.cend() || !it->startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    // With the prefix "\fs", "\fs24" leaves "24" and gives 24; a bare "\fs" leaves nothing to
    // convert and counts as absent.
    const int n = QStringView(*it).mid(prefix.size()).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

} // namespace

QString RtfAtom::placeholder() const
{
    return QChar(0x27E6) + atomTag(kind).toString() + u':' + QString::number(id) + QChar(0x27E7);
}

RtfCharStyle RtfCharStyle::fromProperties(const QMap<QString, QString> &props)
{
    RtfCharStyle s;
    auto on = [&](const QString &key) {
        const auto it = props.constFind(key);
        return it != props.cend() && isOn(*it);
    };
    s.bold = on(QStringLiteral("b"));
    s.italic = on(QStringLiteral("i"));
    if (const auto ul = props.constFind(QStringLiteral("ul")); ul != props.cend())
        s.underline = *ul != u"\\ulnone" && *ul != u"\\ul0";
    s.strike = on(QStringLiteral("strike")) || on(QStringLiteral("striked"));
    const QString vpos = props.value(QStringLiteral("vpos"));
    s.superscript = vpos == u"\\super";
    s.subscript = vpos == u"\\sub";
    s.font = numberAfter(props, QStringLiteral("f"), u"\\f");
    s.fontSize = numberAfter(props, QStringLiteral("fs"), u"\\fs");
    s.color = numberAfter(props, QStringLiteral("cf"), u"\\cf");
    return s;
}

size_t qHash(const RtfCharStyle &s, size_t seed) noexcept
{
    auto opt = [](const std::optional<int> &v) { return v ? qint64(*v) : qint64(INT_MIN) - 1; };
    return qHashMulti(seed, s.bold, s.italic, s.underline, s.strike, s.superscript, s.subscript,
                      opt(s.font), opt(s.fontSize), opt(s.color));
}

RtfDocument RtfDocument::parse(const QByteArray &bytes) { return parseEach(bytes, {}); }

RtfDocument RtfDocument::parseEach(const QByteArray &bytes, const EachParagraph &each)
{
    RtfDocument doc;
    RtfAssembler assembler(doc, each);
    if (bytes.size() > INT_MAX - 1) {
        // Offsets are ints; such a file is no text Scrivener writes.
        doc.m_refusal = RtfRefusal{RefusalCode::NotRtf, QStringLiteral("The file is too large to read as RTF.")};
        // Nothing was decoded, so one empty record at depth 0 is put in for the assembler to
        // finish.
        RtfParaRecord only;
        only.startDepth = only.minDepth = only.endDepth = 0;
        doc.m_paras.append(only);
    } else {
        doc.m_bytes = bytes;
        RtfDecoder::run(doc, assembler);
    }
    assembler.finish();
    return doc;
}

std::ostream &operator<<(std::ostream &os, AtomKind kind)
{
    static const char *names[] = {"styleMarker", "inlineNote", "noteMarker", "comment", "documentLink",
                                  "hyperlink", "field", "image", "imageLink", "object"};
    static_assert(std::size(names) == std::size(atomKinds));
    return os << "AtomKind." << names[int(kind)];
}

std::ostream &operator<<(std::ostream &os, RefusalCode code)
{
    static const char *names[] = {"notRtf", "unbalancedBraces", "documentRefused", "crossesGroups",
                                  "placeholderCharacters", "table", "binaryInBody", "unsupportedCodePage"};
    // The count hangs on the last enumerator; a code added after it needs a name here and this
    // assert moved to it.
    static_assert(std::size(names) == 1 + int(RefusalCode::UnsupportedCodePage));
    return os << "RefusalCode." << names[int(code)];
}

std::ostream &operator<<(std::ostream &os, NoteKind kind)
{
    static const char *names[] = {"annotation", "footnote", "preserveFormatting"};
    static_assert(std::size(names) == 1 + int(NoteKind::PreserveFormatting));
    return os << "NoteKind." << names[int(kind)];
}

std::ostream &operator<<(std::ostream &os, const RtfRefusal &refusal)
{
    return os << "RtfRefusal(" << refusal.code << ", " << refusal.message.toStdString() << ')';
}

} // namespace tolvi::scriv
