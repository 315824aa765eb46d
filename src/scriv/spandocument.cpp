/*
 * Parses XML text into a tree whose nodes remember where they start and stop in the source,
 * counted in UTF-16 units. SpanDocument::parse checks the size and runs a SpanParser, which first
 * rejects forbidden characters and then walks the text once with a shared position. Open elements
 * wait on a stack and join their parent, or become the root, when their end tag is read. A syntax
 * error leaves through fail as a SpanXmlException, so a caller gets a whole tree or none.
 * References that are not decoded stay in the text as written.
 */
#include "spandocument.h"

#include "common/text/whitespace.h"

#include <QRegularExpression>

#include <limits>

namespace tolvi::scriv {

namespace {

QString syntaxMessage(SpanSyntax syntax)
{
    // The enum value is the row number, so the table must keep the enum's order.
    return QString::fromUtf16(spanSyntaxErrors[int(syntax)].message);
}

// Fills the message's placeholders and throws. Offsets count from the start of the whole text; an
// error that has no one place, such as a missing root, passes none.
[[noreturn]] void fail(SpanSyntax syntax, std::optional<qsizetype> offset, const QString &a = {}, const QString &b = {})
{
    QString message = syntaxMessage(syntax);
    // Tested first because a message with two placeholders also contains "%1". Both are filled in
    // one call, so a "%2" inside the first argument is not taken for a placeholder.
    if (message.contains(u"%2"))
        message = message.arg(a, b);
    else if (message.contains(u"%1"))
        message = message.arg(a);
    throw SpanXmlException(message, offset ? std::optional<int>(int(*offset)) : std::nullopt);
}

// XML's S production; the reader's own white-space set is only for the
// "text outside the root" check.
bool isXmlSpace(char16_t c)
{
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
}

// Takes a whole code point, so a surrogate pair must be joined before the call. The ranges leave
// gaps on purpose: 0xD7 and 0xF7, the multiplication and division signs, cannot start a name.
bool isNameStart(char32_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF)
        || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D)
        || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF)
        || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, hyphen and full stop may follow but not start a name: "a-1" is one, "-a" is not.
bool isNameChar(char32_t c)
{
    if (isNameStart(c))
        return true;
    return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F)
        || (c >= 0x203F && c <= 0x2040);
}

// The first character XML 1.0 does not allow, or -1.
qsizetype firstBadCharacter(QStringView s, char32_t *bad)
{
    const qsizetype n = s.size();
    const char16_t *u = s.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        // The common case, tested first; it ends below the surrogates, which need a look at their
        // neighbour.
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0xE000 && c <= 0xFFFD))
            continue;
        // A proper pair is stepped over as one character. A high surrogate without its low one, or
        // a low one on its own, falls through and is reported.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            ++i;
            continue;
        }
        *bad = c;
        return i;
    }
    return -1;
}

// Writes code points above 0xFFFF as a surrogate pair: 0x1F600 becomes 0xD83D 0xDE00.
void appendCodePoint(QString &out, char32_t c)
{
    if (c >= 0x10000) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
}

// The length of the reference at s[i] ("&") when it is one we decode, with its
// character(s) appended to out; 0 when it stays as written.
qsizetype decodeReference(QStringView s, qsizetype i, QString &out)
{
    const QStringView rest = s.mid(i);
    const char16_t *r = rest.utf16();
    static constexpr struct
    {
        QStringView name;
        char16_t c;
    } named[] = {{u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&gt;", u'>'}, {u"&lt;", u'<'}, {u"&quot;", u'"'}};
    // The names include the semicolon, so "&lt" without one does not match and stays as written.
    for (const auto &e : named) {
        if (rest.startsWith(e.name)) {
            out += QChar(e.c);
            return e.name.size();
        }
    }
    // The shortest numeric reference, such as "&#9;", has four units, so this test also makes r[1]
    // and r[2] readable.
    if (rest.size() < 4 || r[1] != u'#')
        return 0;
    qsizetype j = 2;
    const bool hex = r[j] == u'x' || r[j] == u'X';
    if (hex)
        ++j;
    const qsizetype digitsAt = j;
    char32_t value = 0;
    bool tooLarge = false;
    for (; j < rest.size(); ++j) {
        const char16_t c = r[j];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        // Once too large, the value is no longer multiplied. It therefore never exceeds 0x10FFFFF
        // and cannot wrap round to an allowed number, however many digits follow.
        if (!tooLarge) {
            value = value * (hex ? 16 : 10) + char32_t(digit);
            tooLarge = value > 0x10FFFF;
        }
    }
    // Refuses a reference with no digits, one cut off by the end of the text and one without a
    // closing semicolon.
    if (j == digitsAt || j >= rest.size() || r[j] != u';')
        return 0;
    // Zero and surrogates would put characters into the text that no UTF-8
    // file can hold; kept as written like a number out of range.
    if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    appendCodePoint(out, value);
    // Counts the semicolon too. For "&#x41;" the digits give 4, then 4 * 16 + 1 = 65, "A"; j stops
    // at 5 and the result is 6, the whole reference.
    return j + 1;
}

// Decodes in a single pass and never rescans its output, so "&amp;lt;" becomes the text "&lt;" and
// not "<".
QString decodeReferences(QStringView raw)
{
    qsizetype amp = raw.indexOf(u'&');
    if (amp < 0)
        return raw.toString();
    QString out;
    out.reserve(raw.size());
    qsizetype from = 0;
    while (amp >= 0) {
        out += raw.mid(from, amp - from);
        const qsizetype length = decodeReference(raw, amp, out);
        if (length == 0) {
            // Only the ampersand is consumed, so a reference right behind it is still found:
            // "&a&lt;" gives "&a<".
            out += u'&';
            from = amp + 1;
        } else {
            from = amp + length;
        }
        amp = raw.indexOf(u'&', from);
    }
    out += raw.mid(from);
    return out;
}

} // namespace

// --- nodes -----------------------------------------------------------------

const SpanElement *SpanNode::asElement() const
{
    // The kind set at construction decides the cast, so a node of another kind gives null and
    // callers can test the result directly.
    return m_kind == Kind::Element ? static_cast<const SpanElement *>(this) : nullptr;
}

const SpanText *SpanNode::asText() const
{
    return m_kind == Kind::Text ? static_cast<const SpanText *>(this) : nullptr;
}

// The stop offset is provisional and equals the start; the parser sets the real one when it has
// read the element's end.
SpanElement::SpanElement(int start, QString name, QList<SpanAttribute> attributes)
    : SpanNode(Kind::Element, start, start), m_name(std::move(name)), m_attributes(std::move(attributes))
{
}

// The first match wins. An attribute written with an empty value gives an empty string, which
// differs from absent.
std::optional<QString> SpanElement::attr(QStringView name) const
{
    for (const SpanAttribute &a : m_attributes) {
        if (a.name == name)
            return a.value;
    }
    return std::nullopt;
}

// Looks at direct children only and returns the first match, still owned by this element.
const SpanElement *SpanElement::child(QStringView name) const
{
    for (const auto &node : m_children) {
        const SpanElement *e = node->asElement();
        if (e && e->name() == name)
            return e;
    }
    return nullptr;
}

// Keeps a missing child apart from an empty one: the first is absent, the second an empty string.
std::optional<QString> SpanElement::childText(QStringView name) const
{
    const SpanElement *e = child(name);
    if (!e)
        return std::nullopt;
    return e->text();
}

// Pointers in document order; they stay owned by this element and are valid no longer than the
// tree.
QList<const SpanElement *> SpanElement::elements() const
{
    QList<const SpanElement *> out;
    for (const auto &node : m_children) {
        if (const SpanElement *e = node->asElement())
            out.append(e);
    }
    return out;
}

QList<const SpanElement *> SpanElement::childrenNamed(QStringView name) const
{
    QList<const SpanElement *> out;
    for (const auto &node : m_children) {
        const SpanElement *e = node->asElement();
        if (e && e->name() == name)
            out.append(e);
    }
    return out;
}

// Joins the text of this element and its descendants in document order; nodes that are neither
// text nor element add nothing. For <a>x<b>y</b>z</a> it gives "xyz".
QString SpanElement::text() const
{
    QString out;
    // An explicit stack of (element, next child) so that deep trees cost heap,
    // not call depth.
    std::vector<std::pair<const SpanElement *, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto &[element, next] = stack.back();
        if (next == element->m_children.size()) {
            stack.pop_back();
            continue;
        }
        // Advances the counter before anything is pushed. emplace_back below may move the stack's
        // storage, after which the references element and next are no longer valid.
        const SpanNode *node = element->m_children[next++].get();
        if (const SpanText *t = node->asText())
            out += t->text();
        else if (const SpanElement *e = node->asElement())
            stack.emplace_back(e, 0);
    }
    return out;
}

QString SpanElement::toString() const
{
    return QStringLiteral("SpanElement(<%1> %2..%3)").arg(m_name).arg(start()).arg(stop());
}

// The base gets a copy of the message before the member takes it by move. m_utf8 is built from
// toString, which reads m_message and m_offset, so both must be declared, and thus initialized,
// before it.
SpanXmlException::SpanXmlException(QString message, std::optional<int> offset)
    : ScrivFormatError(message), m_message(std::move(message)), m_offset(offset), m_utf8(toString().toUtf8())
{
}

QString SpanXmlException::toString() const
{
    QString out = QStringLiteral("SpanXmlException: ") + m_message;
    if (m_offset)
        out += QStringLiteral(" at ") + QString::number(*m_offset);
    return out;
}

// --- the tokenizer and tree builder ----------------------------------------

class SpanParser
{
public:
    // Keeps a view, so the text must outlive the parser. The nodes hold their own strings and do
    // not depend on it afterwards.
    explicit SpanParser(QStringView s) : s(s), u(s.utf16()), n(s.size()) {}

    // Drives the parse: each method called from the loop starts at i and either moves it past what
    // it read or throws, so the loop always makes progress.
    std::unique_ptr<SpanElement> run()
    {
        // Checked over the whole text up front, so the steps below can rely on paired surrogates.
        // The code is shown with at least four hex digits: 0xB becomes "000B".
        char32_t bad = 0;
        if (const qsizetype at = firstBadCharacter(s, &bad); at >= 0)
            fail(SpanSyntax::BadCharacter, at, QString::number(uint(bad), 16).toUpper().rightJustified(4, u'0'));
        while (i < n) {
            if (u[i] != u'<') {
                text();
                continue;
            }
            // The order of tests matters: the general "<!" has to come after the three longer
            // forms that begin with it, and a plain start tag is what remains.
            const QStringView rest = s.mid(i);
            if (rest.startsWith(u"<!--"))
                comment();
            else if (rest.startsWith(u"<![CDATA["))
                cdata();
            else if (rest.startsWith(u"<!DOCTYPE"))
                doctype();
            else if (rest.startsWith(u"<!"))
                fail(SpanSyntax::BadMarkup, i);
            else if (rest.startsWith(u"<?"))
                processingInstruction();
            else if (rest.startsWith(u"</"))
                endTag();
            else
                startTag();
        }
        // An element still open at the end is an error; the message names the innermost one.
        if (!stack.empty())
            fail(SpanSyntax::MissingClosingTag, n, stack.back()->name());
        if (!root)
            fail(SpanSyntax::NoRoot, std::nullopt);
        return std::move(root);
    }

private:
    // The code point at i (a surrogate pair joined) and its length in units.
    char32_t codePointAt(qsizetype at, int *length) const
    {
        const char16_t c = u[at];
        if (QChar::isHighSurrogate(c) && at + 1 < n && QChar::isLowSurrogate(u[at + 1])) {
            *length = 2;
            return QChar::surrogateToUcs4(c, u[at + 1]);
        }
        *length = 1;
        return c;
    }

    // A name at i, or empty (i unchanged) when none starts there.
    QString name()
    {
        const qsizetype from = i;
        int length = 0;
        // The callers treat an empty result as an error of their own kind, so nothing is thrown
        // here.
        if (i >= n || !isNameStart(codePointAt(i, &length)))
            return {};
        i += length;
        while (i < n && isNameChar(codePointAt(i, &length)))
            i += length;
        return s.mid(from, i - from).toString();
    }

    // Tells whether at least one space was there, for the places where the grammar demands a
    // separator.
    bool skipSpace()
    {
        const qsizetype from = i;
        while (i < n && isXmlSpace(u[i]))
            ++i;
        return i > from;
    }

    void add(std::unique_ptr<SpanNode> node)
    {
        // Nodes before or after the root are never exposed, so they are not kept.
        if (!stack.empty())
            stack.back()->m_children.push_back(std::move(node));
    }

    // Hands a completed element to its parent, or makes it the root when none is open. The element
    // must already be off the stack, because stack.back() is taken as the parent.
    void finish(std::unique_ptr<SpanElement> element)
    {
        if (!stack.empty()) {
            stack.back()->m_children.push_back(std::move(element));
        } else if (root) {
            fail(SpanSyntax::MoreThanOneRoot, element->start());
        } else {
            root = std::move(element);
        }
    }

    // Reads up to the next "<" or the end of the text. Outside the root only white space may
    // stand, and it gives no node.
    void text()
    {
        const qsizetype from = i;
        qsizetype to = s.indexOf(u'<', i);
        if (to < 0)
            to = n;
        const QStringView raw = s.mid(from, to - from);
        // Before "::" the name text is looked up as a namespace or type, so the method of the same
        // name does not get in the way.
        if (stack.empty() && !text::trim(raw).isEmpty())
            fail(SpanSyntax::TextOutsideRoot, from);
        // Searched in the raw text, before decoding, so "]]&gt;" is accepted while a literal "]]>"
        // is not.
        if (const qsizetype end = raw.indexOf(u"]]>"); end >= 0)
            fail(SpanSyntax::CDataEndInText, from + end);
        i = to;
        if (!stack.empty())
            add(std::make_unique<SpanText>(int(from), int(to), decodeReferences(raw)));
    }

    void comment()
    {
        const qsizetype from = i;
        // Starts behind the four units of "<!--", so the hyphens that open the comment cannot also
        // close it.
        const qsizetype end = s.indexOf(u"-->", i + 4);
        if (end < 0)
            fail(SpanSyntax::UnterminatedComment, from);
        const QStringView content = s.mid(from + 4, end - from - 4);
        if (const qsizetype dashes = content.indexOf(u"--"); dashes >= 0)
            fail(SpanSyntax::HyphensInComment, from + 4 + dashes);
        // Catches a hyphen right before the end, which the search for "--" cannot see: in
        // "<!--a--->" the content is "a-", and the error points at that last hyphen.
        if (content.endsWith(u'-'))
            fail(SpanSyntax::HyphensInComment, end - 1);
        i = end + 3;
        add(std::make_unique<SpanOpaque>(int(from), int(i)));
    }

    void cdata()
    {
        const qsizetype from = i;
        const qsizetype end = s.indexOf(u"]]>", i + 9);
        if (end < 0)
            fail(SpanSyntax::UnterminatedCData, from);
        i = end + 3;
        // Taken literally, with no references decoded, and stored as the same node type as
        // ordinary text, so SpanElement::text joins both. The span includes the markers.
        add(std::make_unique<SpanText>(int(from), int(i), s.mid(from + 9, end - from - 9).toString()));
    }

    void processingInstruction()
    {
        const qsizetype from = i;
        i += 2;
        const QString target = name();
        if (target.isEmpty())
            fail(SpanSyntax::BadPiTarget, i);
        qsizetype end;
        // A target may be closed at once, as in "<?a?>"; otherwise white space must separate it
        // from its content.
        if (s.mid(i).startsWith(u"?>")) {
            end = i;
        } else {
            if (!skipSpace())
                fail(SpanSyntax::BadPiTarget, from + 2);
            end = s.indexOf(u"?>", i);
            if (end < 0)
                fail(SpanSyntax::UnterminatedPi, from);
        }
        // Compared without case so that "XML" or "Xml" is refused as well; just the lower-case
        // form at the start passes.
        if (target.compare(u"xml", Qt::CaseInsensitive) == 0) {
            // The declaration may follow only a byte-order mark.
            const bool first = from == 0 || (from == 1 && u[0] == u'\uFEFF');
            if (!first || target != u"xml")
                fail(SpanSyntax::ReservedPiTarget, from);
            static const QRegularExpression declaration(QStringLiteral(
                "^[ \\t\\r\\n]+version[ \\t\\r\\n]*=[ \\t\\r\\n]*(\"1\\.[0-9]+\"|'1\\.[0-9]+')"
                "([ \\t\\r\\n]+encoding[ \\t\\r\\n]*=[ \\t\\r\\n]*(\"[A-Za-z][A-Za-z0-9._-]*\"|'[A-Za-z][A-Za-z0-9._-]*'))?"
                "([ \\t\\r\\n]+standalone[ \\t\\r\\n]*=[ \\t\\r\\n]*(\"(yes|no)\"|'(yes|no)'))?[ \\t\\r\\n]*$"));
            // The five units of "<?xml" are cut off, so the pattern begins with the space before
            // version, which is required. In "<?xml?>" nothing is left to match and it fails. The
            // encoding's name is checked for its form only.
            if (!declaration.match(s.mid(from + 5, end - from - 5)).hasMatch())
                fail(SpanSyntax::BadXmlDeclaration, from);
        }
        i = end + 2;
        add(std::make_unique<SpanOpaque>(int(from), int(i)));
    }

    // Skips a quoted literal at i; false when it is not closed.
    bool skipQuoted()
    {
        // u[i] must be the opening quote; the other kind of quote may appear inside the literal.
        const qsizetype close = s.indexOf(u[i], i + 1);
        if (close < 0)
            return false;
        i = close + 1;
        return true;
    }

    void doctype()
    {
        const qsizetype from = i;
        // One doctype, before the root. The flag is needed because the doctype's node is not kept,
        // so nothing else would show that one was read.
        if (root || !stack.empty() || seenDoctype)
            fail(SpanSyntax::MisplacedDoctype, from);
        seenDoctype = true;
        i += 9;
        if (!skipSpace() || name().isEmpty())
            fail(SpanSyntax::UnterminatedDoctype, from);
        // Skipped, never interpreted: entities it declares stay references.
        while (i < n && u[i] != u'>') {
            const char16_t c = u[i];
            // A ">" inside a literal must not end the doctype, so literals are skipped whole; the
            // bracketed part below is skipped for the same reason.
            if (c == u'"' || c == u'\'') {
                if (!skipQuoted())
                    fail(SpanSyntax::UnterminatedDoctype, from);
            } else if (c == u'[') {
                ++i;
                while (i < n && u[i] != u']') {
                    const QStringView rest = s.mid(i);
                    // Comments and instructions are tested before quotes, so an apostrophe in a
                    // comment does not open a literal. A "]" in either, or in a literal, does not
                    // close the brackets: in [<!ENTITY b "]>">] the last one does.
                    if (rest.startsWith(u"<!--")) {
                        const qsizetype end = s.indexOf(u"-->", i + 4);
                        if (end < 0)
                            fail(SpanSyntax::UnterminatedDoctype, from);
                        i = end + 3;
                    } else if (rest.startsWith(u"<?")) {
                        const qsizetype end = s.indexOf(u"?>", i + 2);
                        if (end < 0)
                            fail(SpanSyntax::UnterminatedDoctype, from);
                        i = end + 2;
                    } else if (u[i] == u'"' || u[i] == u'\'') {
                        if (!skipQuoted())
                            fail(SpanSyntax::UnterminatedDoctype, from);
                    } else {
                        ++i;
                    }
                }
                if (i >= n)
                    fail(SpanSyntax::UnterminatedDoctype, from);
                // Steps over the "]"; the outer loop then goes on looking for the closing ">".
                ++i;
            } else {
                ++i;
            }
        }
        if (i >= n)
            fail(SpanSyntax::UnterminatedDoctype, from);
        ++i;
        add(std::make_unique<SpanOpaque>(int(from), int(i)));
    }

    void startTag()
    {
        const qsizetype from = i;
        ++i;
        QString element = name();
        if (element.isEmpty())
            fail(SpanSyntax::BadElementName, i);
        // The stack holds the open ancestors, so this limits nesting, and with it the recursion of
        // code that walks the tree. An element that closes itself is counted too.
        if (stack.size() >= std::size_t(spanMaxDepth))
            fail(SpanSyntax::TooDeep, from);
        QList<SpanAttribute> attributes;
        for (;;) {
            // Remembered because space is needed before an attribute but not before ">" or "/>":
            // <a b="1"> is fine, <a b="1"c="2"> is an error at the c.
            const bool spaced = skipSpace();
            if (i >= n)
                fail(SpanSyntax::UnclosedStartTag, from, element);
            if (u[i] == u'>') {
                ++i;
                // The element stays on the stack while its content is read and joins its parent
                // only at its end tag.
                stack.push_back(std::make_unique<SpanElement>(int(from), std::move(element), std::move(attributes)));
                return;
            }
            if (u[i] == u'/') {
                if (i + 1 >= n)
                    fail(SpanSyntax::UnclosedStartTag, from, element);
                if (u[i + 1] != u'>')
                    fail(SpanSyntax::MissingSpace, i, element);
                // A self-closing element never goes on the stack: it is complete here, with its
                // stop just past the ">".
                i += 2;
                auto done = std::make_unique<SpanElement>(int(from), std::move(element), std::move(attributes));
                done->m_stop = int(i);
                finish(std::move(done));
                return;
            }
            if (!spaced)
                fail(SpanSyntax::MissingSpace, i, element);
            // Kept so that a missing "=" or quote is reported at the attribute's start, not where
            // the reading stopped.
            const qsizetype nameAt = i;
            QString attribute = name();
            if (attribute.isEmpty())
                fail(SpanSyntax::BadAttributeName, i, element);
            skipSpace();
            if (i >= n || u[i] != u'=')
                fail(SpanSyntax::AttributeWithoutValue, nameAt, attribute);
            ++i;
            skipSpace();
            if (i >= n || (u[i] != u'"' && u[i] != u'\''))
                fail(SpanSyntax::AttributeWithoutValue, nameAt, attribute);
            const qsizetype quote = i;
            const char16_t q = u[i];
            ++i;
            const qsizetype valueAt = i;
            // Looks for the closing quote in the raw text and decodes afterwards, so "&quot;"
            // inside a value cannot end it, and "&lt;" passes where a literal "<" is refused.
            while (i < n && u[i] != q) {
                if (u[i] == u'<')
                    fail(SpanSyntax::LessThanInAttribute, i, attribute);
                ++i;
            }
            if (i >= n)
                fail(SpanSyntax::UnclosedAttribute, quote, attribute);
            attributes.append({std::move(attribute), decodeReferences(s.mid(valueAt, i - valueAt))});
            ++i;
        }
    }

    void endTag()
    {
        const qsizetype from = i;
        i += 2;
        const QString element = name();
        if (element.isEmpty())
            fail(SpanSyntax::BadElementName, i);
        // White space is allowed before the ">", as in "</a >", but not between "</" and the name.
        skipSpace();
        if (i >= n || u[i] != u'>')
            fail(SpanSyntax::UnclosedEndTag, from, element);
        ++i;
        if (stack.empty())
            fail(SpanSyntax::UnexpectedClosingTag, from, element);
        // An end tag must close the innermost open element; the message gives the expected name
        // first, then the one found.
        if (stack.back()->name() != element)
            fail(SpanSyntax::MismatchedClosingTag, from, stack.back()->name(), element);
        // Moved out and popped before finish runs, so that the top of the stack is then the
        // parent. The stop lies just past the ">": "<a></a>" spans 0 to 7.
        std::unique_ptr<SpanElement> done = std::move(stack.back());
        stack.pop_back();
        done->m_stop = int(i);
        finish(std::move(done));
    }

    QStringView s;
    const char16_t *u;
    qsizetype n;
    // The next unread unit, shared by all the reading methods.
    qsizetype i = 0;
    // Elements whose end tag has not come yet, outermost first. The stack owns them until finish
    // passes them on.
    std::vector<std::unique_ptr<SpanElement>> stack;
    // Set once, when the outermost element is complete; from then on a doctype or a second element
    // is an error.
    std::unique_ptr<SpanElement> root;
    bool seenDoctype = false;
};

SpanDocument SpanDocument::parse(QStringView text)
{
    // Spans are ints; no binder file comes near this.
    if (text.size() > std::numeric_limits<int>::max() - 1)
        throw SpanXmlException(QStringLiteral("The text is too large to read"), std::nullopt);
    return SpanDocument(SpanParser(text).run());
}

} // namespace tolvi::scriv
