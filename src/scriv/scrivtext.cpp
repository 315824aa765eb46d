/*
 * Prepares Scrivener text around the RTF conversion: it repairs surrogates, fills placeholder
 * tags, derives a title from the first line and reads the comments file. parseComments runs RTF
 * bodies through ScrivRtfConverter, whose own cleaning calls withoutLoneSurrogates. The hash it
 * returns has the upper-cased keys that the converter looks up in its options.
 */
#include "scriv/scrivtext.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "scriv/spandocument.h"

#include <QRegularExpression>
#include <QSet>

namespace tolvi::scriv {

using format::Paragraph;
using format::Run;

// Each unit read gives exactly one unit written, so the output has the input's length and the
// uninitialised buffer is filled to its end.
QString withoutLoneSurrogates(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *o = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            *o++ = c;
            *o++ = text[++i];
        } else if (c.isSurrogate()) {
            *o++ = QChar(0xFFFD);
        } else {
            *o++ = c;
        }
    }
    return out;
}

namespace {

const QRegularExpression &spaceRun()
{
    static const QRegularExpression re = text::ecmaRegex(u"\\s+");
    return re;
}

QStringList words(const QString &text)
{
    return text::trim(text).split(spaceRun(), Qt::SkipEmptyParts);
}

// An empty string and nullopt differ here: the first removes the tag, the second leaves it in the
// text as a kept tag. Author tags without an author are left, and so is a surname tag when the
// author is a single word. With "Jane Q Doe", the forename is "Jane" and the surname "Doe".
std::optional<QString> tagValue(const QString &name, const QStringList &author, const QString &title)
{
    const QString n = name.toLower();
    if (n == u"projecttitle" || n == u"title" || n == u"abbr_title" || n == u"shorttitle")
        return title;
    if ((n == u"fullname" || n == u"author") && !author.isEmpty())
        return author.join(u' ');
    if ((n == u"forename" || n == u"firstname") && !author.isEmpty())
        return author.first();
    if ((n == u"surname" || n == u"lastname") && author.size() >= 2)
        return author.last();
    if (n == u"scrkeepwithnext")
        return QString();
    return std::nullopt;
}

} // namespace

FilledTags fillScrivenerTags(const format::DocumentText &text, const std::optional<QString> &author,
                             const QString &projectTitle)
{
    // The name ends at the first character that is not a letter or underscore; anything from there
    // to ">" belongs to the tag but is ignored.
    static const QRegularExpression tag(QStringLiteral(R"(<\$([A-Za-z_]+)(?:[:#]*[^>]*)?>)"));
    const QStringList authorWords = words(author.value_or(QString()));
    FilledTags out;
    QSet<QString> kept;
    bool filled = false;
    QList<Paragraph> paragraphs;
    paragraphs.reserve(text.paragraphs().size());
    for (const Paragraph &p : text.paragraphs()) {
        if (!p.plainText().contains(u"<$")) {
            paragraphs.append(p);
            continue;
        }
        QList<Run> runs;
        // Tags are matched within one run, so a tag divided between two runs stays as it is and is
        // not listed in keptTags.
        for (const Run &r : p.runs()) {
            QString result;
            qsizetype at = 0;
            auto it = tag.globalMatch(r.text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                // `at` is the end of the last tag. In "By <$author>!" this copies "By ", the value
                // follows, and the "!" is added after the loop.
                result += QStringView(r.text).mid(at, m.capturedStart() - at);
                at = m.capturedEnd();
                if (const auto value = tagValue(m.captured(1), authorWords, projectTitle)) {
                    result += *value;
                    filled = true;
                } else {
                    result += m.capturedView(0);
                    // Each spelling is listed once, in order of first appearance.
                    if (!kept.contains(m.captured(0))) {
                        kept.insert(m.captured(0));
                        out.keptTags.append(m.captured(0));
                    }
                }
            }
            result += QStringView(r.text).mid(at);
            runs.append(r.withText(result));
        }
        paragraphs.append(Paragraph(p.id(), runs, p.kind()));
    }
    out.text = filled ? format::DocumentText(std::move(paragraphs)) : text;
    return out;
}

// Takes the first paragraph that isn't blank; nullopt means there is none.
std::optional<QString> firstLineTitle(const format::DocumentText &text)
{
    for (const Paragraph &p : text.paragraphs()) {
        const QString line = text::trim(p.plainText().replace(spaceRun(), QStringLiteral(" ")));
        if (line.isEmpty())
            continue;
        if (line.size() <= 60)
            return line;
        QString cut = line.left(60);
        const qsizetype space = cut.lastIndexOf(u' ');
        // A word boundary is used only if it leaves more than 30 characters. With the last space
        // at 57 the title is cut there; with it at 12 all 60 are kept, even in mid-word.
        if (space > 30)
            cut = cut.left(space);
        return text::trimRight(cut) + QChar(0x2026);
    }
    return std::nullopt;
}

// Absent, empty or malformed input gives an empty hash, so the text can still be converted without
// its comments.
QHash<QString, ScrivComment> parseComments(const std::optional<QByteArray> &bytes)
{
    QHash<QString, ScrivComment> out;
    if (!bytes || bytes->isEmpty())
        return out;
    std::optional<SpanDocument> doc;
    try {
        doc.emplace(SpanDocument::parse(QString::fromUtf8(*bytes)));
    } catch (const SpanXmlException &) {
        return out;
    }
    // Every element at any depth, in document order, without recursion.
    QList<const SpanElement *> stack{&doc->root()};
    while (!stack.isEmpty()) {
        const SpanElement *e = stack.takeLast();
        const QList<const SpanElement *> kids = e->elements();
        // Pushed in reverse so that the first child is taken next. The order matters for a
        // repeated id, where the later comment replaces the earlier.
        for (qsizetype i = kids.size(); i-- > 0;)
            stack.append(kids[i]);
        if (e->name() != u"Comment")
            continue;
        const std::optional<QString> id = e->attr(u"ID");
        if (!id)
            continue;
        QString body = text::trim(e->text());
        if (body.startsWith(u"{\\rtf")) {
            ScrivConvertOptions options;
            // Only the paragraphs of the result are used below, so a note inside the comment has
            // to be part of their text to be kept.
            options.notesInline = true;
            const ConvertedText converted = ScrivRtfConverter::convert(body.toUtf8(), options);
            QStringList parts;
            for (const ConvertedParagraph &p : converted.paragraphs) {
                QString s;
                for (const Run &r : p.runs)
                    s += r.text;
                parts << s;
            }
            body = text::trim(parts.join(u' '));
        }
        // The key is upper-cased for the lookup, while the comment keeps its id as written.
        // Anything but exactly "Yes" makes it an ordinary comment.
        out.insert(id->toUpper(), ScrivComment{*id, withoutLoneSurrogates(body), e->attr(u"Footnote") == u"Yes"});
    }
    return out;
}

} // namespace tolvi::scriv
