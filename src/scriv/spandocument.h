#pragma once

#include "scrivformaterror.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace tolvi::scriv {

class SpanElement;
class SpanText;

// One node of a span-keeping XML tree. Offsets are UTF-16 code units into the
// parsed text: `start` is the node's first character, `stop` one past its last.
class SpanNode
{
public:
    enum class Kind : unsigned char { Element, Text, Opaque };

    virtual ~SpanNode() = default;
    SpanNode(const SpanNode &) = delete;
    SpanNode &operator=(const SpanNode &) = delete;

    Kind kind() const { return m_kind; }
    int start() const { return m_start; }
    int stop() const { return m_stop; }

    // Null when the node is of another kind.
    const SpanElement *asElement() const;
    const SpanText *asText() const;

protected:
    SpanNode(Kind kind, int start, int stop) : m_kind(kind), m_start(start), m_stop(stop) {}

private:
    friend class SpanParser;
    Kind m_kind;
    int m_start;
    int m_stop;
};

struct SpanAttribute
{
    QString name;  // the qualified name as written
    QString value; // references decoded; tabs, CR and LF kept as written

    bool operator==(const SpanAttribute &) const = default;
};

// Character data (references decoded) or the content of a CDATA section
// (undecoded). Line ends are kept as written: CR and CR LF are not turned
// into LF.
class SpanText final : public SpanNode
{
public:
    SpanText(int start, int stop, QString text) : SpanNode(Kind::Text, start, stop), m_text(std::move(text)) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// A comment, processing instruction, XML declaration or document type
// declaration: kept as its span only, never interpreted.
class SpanOpaque final : public SpanNode
{
public:
    SpanOpaque(int start, int stop) : SpanNode(Kind::Opaque, start, stop) {}
};

// An element: `start` is the "<" of its start tag, `stop` the end of its end
// tag (or of the tag itself for "<x/>"). Names are compared exactly; every
// lookup by name takes the first match. Nothing here throws.
class SpanElement final : public SpanNode
{
public:
    SpanElement(int start, QString name, QList<SpanAttribute> attributes);

    const QString &name() const { return m_name; }
    // In source order; a repeated name is present twice.
    const QList<SpanAttribute> &attributes() const { return m_attributes; }
    // Elements, texts and opaque nodes in document order.
    const std::vector<std::unique_ptr<SpanNode>> &children() const { return m_children; }

    // The value of the first attribute with that name.
    std::optional<QString> attr(QStringView name) const;
    // The first child element with that name (grandchildren are not searched).
    const SpanElement *child(QStringView name) const;
    // text() of child(name); absent without such a child, empty for an empty one.
    std::optional<QString> childText(QStringView name) const;
    // The child elements in document order.
    QList<const SpanElement *> elements() const;
    // The child elements with that name, in document order.
    QList<const SpanElement *> childrenNamed(QStringView name) const;
    // Every text below the element at any depth, in document order, untrimmed.
    QString text() const;

    // "SpanElement(<name> start..stop)", for diagnostics.
    QString toString() const;

private:
    friend class SpanParser;
    QString m_name;
    QList<SpanAttribute> m_attributes;
    std::vector<std::unique_ptr<SpanNode>> m_children;
};

// The one failure of the reader: a message and, where the failure has a place,
// the offset (UTF-16 code units) at which it was found.
class SpanXmlException : public ScrivFormatError
{
public:
    SpanXmlException(QString message, std::optional<int> offset);

    const QString &message() const { return m_message; }
    std::optional<int> offset() const { return m_offset; }
    // "SpanXmlException: " + message, then " at " + offset when there is one.
    QString toString() const;
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::optional<int> m_offset;
    QByteArray m_utf8;
};

// Every syntax error the tokenizer reports, with its message (%1 is the name
// involved, where there is one). The offsets are documented at each row.
enum class SpanSyntax : unsigned char {
    TextOutsideRoot,      // at the start of the text
    MoreThanOneRoot,      // at the second root's "<"
    NoRoot,               // no offset
    UnexpectedClosingTag, // at "</"
    MismatchedClosingTag, // at "</"; %1 the open name, %2 the found one
    MissingClosingTag,    // at the end of the input
    TooDeep,              // at the "<" of the start tag past the limit
    BadCharacter,         // at the character; %1 its code point in hex
    BadElementName,       // where the name should begin
    BadAttributeName,     // where the name should begin; %1 the element
    MissingSpace,         // where white space, ">" or "/>" was expected; %1 the element
    UnclosedStartTag,     // at the tag's "<"; %1 the element
    AttributeWithoutValue, // at the attribute's name; %1 the attribute
    LessThanInAttribute,  // at the "<"; %1 the attribute
    UnclosedAttribute,    // at the opening quote; %1 the attribute
    UnclosedEndTag,       // at "</"; %1 the element
    UnterminatedComment,  // at "<!--"
    HyphensInComment,     // at the "--" (or the "-" before "-->")
    UnterminatedCData,    // at "<![CDATA["
    CDataEndInText,       // at the "]]>"
    BadPiTarget,          // where the target should begin
    UnterminatedPi,       // at "<?"
    ReservedPiTarget,     // at "<?"
    BadXmlDeclaration,    // at "<?"
    UnterminatedDoctype,  // at "<!DOCTYPE"
    MisplacedDoctype,     // at "<!DOCTYPE"
    BadMarkup,            // at "<!"
};

struct SpanSyntaxInfo
{
    SpanSyntax syntax;
    const char16_t *message;
};

inline constexpr SpanSyntaxInfo spanSyntaxErrors[] = {
    {SpanSyntax::TextOutsideRoot, u"Text outside the root element"},
    {SpanSyntax::MoreThanOneRoot, u"More than one root element"},
    {SpanSyntax::NoRoot, u"No root element"},
    {SpanSyntax::UnexpectedClosingTag, u"Unexpected closing tag </%1>"},
    {SpanSyntax::MismatchedClosingTag, u"Expected </%1>, but found </%2>"},
    {SpanSyntax::MissingClosingTag, u"Missing closing tag </%1>"},
    {SpanSyntax::TooDeep, u"Elements are nested more than 1000 levels deep"},
    {SpanSyntax::BadCharacter, u"The character U+%1 is not allowed in XML"},
    {SpanSyntax::BadElementName, u"Expected an element name after \u201C<\u201D"},
    {SpanSyntax::BadAttributeName, u"Expected an attribute name in the start tag <%1"},
    {SpanSyntax::MissingSpace, u"Expected white space, \u201C>\u201D or \u201C/>\u201D in the start tag <%1"},
    {SpanSyntax::UnclosedStartTag, u"The start tag <%1 is not closed"},
    {SpanSyntax::AttributeWithoutValue, u"The attribute %1 has no quoted value"},
    {SpanSyntax::LessThanInAttribute, u"\u201C<\u201D inside the value of the attribute %1"},
    {SpanSyntax::UnclosedAttribute, u"The value of the attribute %1 is not closed"},
    {SpanSyntax::UnclosedEndTag, u"The end tag </%1 is not closed"},
    {SpanSyntax::UnterminatedComment, u"A comment is not closed"},
    {SpanSyntax::HyphensInComment, u"\u201C--\u201D inside a comment"},
    {SpanSyntax::UnterminatedCData, u"A CDATA section is not closed"},
    {SpanSyntax::CDataEndInText, u"\u201C]]>\u201D in text"},
    {SpanSyntax::BadPiTarget, u"Expected a name after \u201C<?\u201D"},
    {SpanSyntax::UnterminatedPi, u"A processing instruction is not closed"},
    {SpanSyntax::ReservedPiTarget, u"A processing instruction named xml other than the XML declaration at the start"},
    {SpanSyntax::BadXmlDeclaration, u"The XML declaration is malformed"},
    {SpanSyntax::UnterminatedDoctype, u"The document type declaration is not closed"},
    {SpanSyntax::MisplacedDoctype, u"A document type declaration after the first element or a second one"},
    {SpanSyntax::BadMarkup, u"\u201C<!\u201D begins no comment, CDATA section or document type declaration"},
};
static_assert(std::size(spanSyntaxErrors) == 1 + int(SpanSyntax::BadMarkup));

// How deep elements may nest; the start tag past it fails with TooDeep, so
// every walk over a parsed tree stays within a fixed depth.
inline constexpr int spanMaxDepth = 1000;

// A parsed XML text: its root element, and nothing of what stands around it
// (declaration, comments, processing instructions, document type declaration,
// white space), which is accepted but not kept.
//
// Tokenized by hand: the stock reader refuses undeclared entities, expands
// entities a document type declaration defines and rewrites line ends and
// attribute white space, and the spans must stay exact. The five predefined
// entities and character references (decimal, "&#x" or "&#X" hexadecimal, up
// to U+10FFFF and not a surrogate or zero) are decoded; every other reference,
// and an "&" that starts none, is kept as written. A document type
// declaration, internal subset included, is skipped as an opaque span.
class SpanDocument
{
public:
    // Throws SpanXmlException.
    static SpanDocument parse(QStringView text);

    const SpanElement &root() const { return *m_root; }

private:
    explicit SpanDocument(std::unique_ptr<SpanElement> root) : m_root(std::move(root)) {}
    std::unique_ptr<SpanElement> m_root;
};

} // namespace tolvi::scriv
