#pragma once

#include "scriv/codepage.h"
#include "scriv/rtftoken.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <iosfwd>

#include <functional>
#include <iterator>
#include <optional>
#include <variant>

namespace tolvi::scriv {

// Protected items a paragraph can hold; the tag goes into placeholders.
enum class AtomKind : unsigned char {
    StyleMarker,
    InlineNote,
    NoteMarker,
    Comment,
    DocumentLink,
    Hyperlink,
    Field,
    Image,
    ImageLink,
    Object,
};

struct AtomKindInfo
{
    AtomKind kind;
    QStringView tag;
};

inline constexpr AtomKindInfo atomKinds[] = {
    {AtomKind::StyleMarker, u"style"}, {AtomKind::InlineNote, u"note"},
    {AtomKind::NoteMarker, u"mark"},   {AtomKind::Comment, u"cmt"},
    {AtomKind::DocumentLink, u"link"}, {AtomKind::Hyperlink, u"link"},
    {AtomKind::Field, u"field"},       {AtomKind::Image, u"img"},
    {AtomKind::ImageLink, u"img"},     {AtomKind::Object, u"obj"},
};
static_assert(std::size(atomKinds) == 1 + int(AtomKind::Object));

inline QStringView atomTag(AtomKind kind) { return atomKinds[int(kind)].tag; }

enum class RefusalCode : unsigned char {
    NotRtf,
    UnbalancedBraces,
    DocumentRefused,
    CrossesGroups,
    PlaceholderCharacters,
    Table,
    BinaryInBody,
    UnsupportedCodePage,
};

struct RtfRefusal
{
    RefusalCode code = RefusalCode::NotRtf;
    QString message; // one complete sentence for the writer

    bool operator==(const RtfRefusal &) const = default;
};

enum class NoteKind : unsigned char { Annotation, Footnote, PreserveFormatting };

struct NotePart
{
    NoteKind kind = NoteKind::Annotation;
    QString text;
    std::optional<QString> color; // annotations: the braced group after "\color=", as written

    bool operator==(const NotePart &) const = default;
};

struct RtfAtom
{
    int id = 0; // position in the document's atom list
    AtomKind kind = AtomKind::Object;
    int startByte = 0; // where its first character's source begins
    int endByte = 0;   // where its last character's source ends
    QString source;    // marker text, or U+FFFC for an object or field
    QString display;   // a field's visible result; empty otherwise
    std::optional<QString> target;
    QList<NotePart> notes;

    // "⟦tag:id⟧"
    QString placeholder() const;

    bool operator==(const RtfAtom &) const = default;
};

struct RtfCharStyle
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool superscript = false;
    bool subscript = false;
    std::optional<int> font;
    std::optional<int> fontSize; // half-points
    std::optional<int> color;    // colour-table index

    // Read from a character-property map whose values are the control words as written.
    static RtfCharStyle fromProperties(const QMap<QString, QString> &props);

    bool operator==(const RtfCharStyle &) const = default;
};

size_t qHash(const RtfCharStyle &style, size_t seed = 0) noexcept;

struct RtfTextRun
{
    QString text;
    RtfCharStyle style;

    bool operator==(const RtfTextRun &) const = default;
};

struct RtfAtomInline
{
    RtfAtom atom;

    bool operator==(const RtfAtomInline &) const = default;
};

using RtfInline = std::variant<RtfTextRun, RtfAtomInline>;

// The record of one paragraph of the body, with its source byte offsets.
struct RtfParaRecord
{
    int startByte = 0;
    int startDepth = 1;
    int minDepth = 1;
    int firstChar = 0; // counted through the document's characters (see RtfDocument::charBase)
    int endChar = 0;   // past the last character
    int endByte = 0;
    std::optional<int> breakByte; // absent when no break token ended it
    int endDepth = 1;
    bool inTable = false;
    bool hasBinary = false;

    bool operator==(const RtfParaRecord &) const = default;
};

// What an object character (U+FFFC) in the body stands for.
struct RtfObject
{
    AtomKind kind = AtomKind::Object;
    std::optional<QString> target;
    QString display;

    bool operator==(const RtfObject &) const = default;
};

struct RtfParagraph
{
    RtfParaRecord record;
    int index = 0;
    QList<RtfInline> inlines;
    QList<RtfAtom> atoms;
    QString text;  // runs with every atom as its placeholder
    QString plain; // runs with comments, links and fields as their display text
    std::optional<RtfRefusal> refusal;

    bool operator==(const RtfParagraph &) const = default;
};

// One RTF file read into paragraphs of styled runs and protected items.
// parse() never throws: what it cannot read becomes a refusal on the document
// or on a paragraph, and everything readable is still decoded.
class RtfDocument
{
public:
    using EachParagraph = std::function<void(const RtfDocument &doc, const RtfParagraph &paragraph)>;

    static RtfDocument parse(const QByteArray &bytes);
    // The same reading for a caller that needs each paragraph once, in
    // order, read as the file goes: each paragraph is handed to `each` once
    // nothing later in the file can change it, with its characters, their
    // byte ranges and its objects still on the document, and is then
    // dropped. Only the paragraphs that a field or note still open runs over
    // wait together. A paragraph handed on before the document's own refusal
    // is found carries only its own; the document's refusal is known once
    // this returns. The document that comes back has no characters or
    // paragraphs.
    static RtfDocument parseEach(const QByteArray &bytes, const EachParagraph &each);

    const QByteArray &bytes() const { return m_bytes; }
    const std::optional<RtfRefusal> &refusal() const { return m_refusal; }
    // The decoded body text, one UTF-16 code unit per entry, with the source
    // byte range and style index of each. A paragraph record counts its
    // characters through the whole document; these hold them from
    // charBase() on (from the first when the document was parsed whole).
    const QString &chars() const { return m_chars; }
    int charBase() const { return m_charBase; }
    const QList<int> &charStart() const { return m_charStart; }
    const QList<int> &charEnd() const { return m_charEnd; }
    const QList<int> &charStyleIndex() const { return m_charStyleIndex; }
    const QList<QMap<QString, QString>> &styles() const { return m_styles; }
    const QHash<int, RtfObject> &objects() const { return m_objects; }
    const QList<RtfParaRecord> &paras() const { return m_paras; }
    const CodePage &codePage() const { return *m_codePage; }
    int codePageNumber() const { return m_codePageNumber; }
    const QHash<int, int> &fontCharsets() const { return m_fontCharsets; }
    const QList<RtfAtom> &atoms() const { return m_atoms; }
    // Always at least one.
    const QList<RtfParagraph> &paragraphs() const { return m_paragraphs; }

private:
    friend class RtfDecoder;
    friend class RtfAssembler;

    QByteArray m_bytes;
    std::optional<RtfRefusal> m_refusal;
    QString m_chars;
    int m_charBase = 0;
    QList<int> m_charStart;
    QList<int> m_charEnd;
    QList<int> m_charStyleIndex;
    QList<QMap<QString, QString>> m_styles;
    QHash<int, RtfObject> m_objects;
    QList<RtfParaRecord> m_paras;
    const CodePage *m_codePage = &CodePage::cp1252;
    int m_codePageNumber = 1252;
    int m_baseUc = 1;
    QHash<int, int> m_fontCharsets;
    QList<RtfAtom> m_atoms;
    QList<RtfParagraph> m_paragraphs;
};

// Diagnostics only: "AtomKind.styleMarker", "RtfRefusal(RefusalCode.table, ...)" and so on.
std::ostream &operator<<(std::ostream &os, AtomKind kind);
std::ostream &operator<<(std::ostream &os, RefusalCode code);
std::ostream &operator<<(std::ostream &os, NoteKind kind);
std::ostream &operator<<(std::ostream &os, const RtfRefusal &refusal);

} // namespace tolvi::scriv
