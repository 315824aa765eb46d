// The span reader against two outside readers over fixture binders, generated
// binders and mutated copies of both: xmllint decides what is well-formed, and
// QXmlStreamReader (used here only) what the names, attributes and texts are.
#include "scriv/decodetext.h"
#include "scriv/spandocument.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// What xmllint refuses and we accept, on purpose: references we keep as
// written (unknown entities, "&" without a name or ";", character references
// to characters XML does not allow or past U+10FFFF, "&#X") and repeated
// attributes (a lookup takes the first).
const QRegularExpression leniencies(uR"(Entity '[^']*' not defined|xmlParseEntityRef: no name|EntityRef: expecting ';'|)"
                                    uR"(xmlParseCharRef: invalid xmlChar value|xmlParseCharRef: character reference out of bounds|)"
                                    uR"(CharRef: invalid (decimal|hexadecimal) value|Attribute \S+ redefined)"_s);

// The verdict of one xmllint run. The errors are kept apart from the exit code, since a refusal
// counts as expected only when each of its messages matches leniencies.
struct Outside
{
    bool accepted;
    QStringList errors; // xmllint's "parser error" lines
};

// Runs the xmllint found on the PATH and blocks for up to 20 seconds. The --noout option
// suppresses the parsed tree, so the answer lies in the exit code and in standard error.
Outside xmllint(const QString &file)
{
    QProcess p;
    p.start(u"xmllint"_s, {u"--noout"_s, file});
    EXPECT_TRUE(p.waitForFinished(20000));
    Outside out{p.exitCode() == 0, {}};
    for (const QString &line : QString::fromUtf8(p.readAllStandardError()).split(u'\n')) {
        // The marker is 15 characters long, so "sample.xml:3: parser error : Attribute ID
        // redefined" is stored as "Attribute ID redefined". Source excerpts and caret lines lack
        // the marker and are dropped.
        const qsizetype at = line.indexOf(u"parser error : ");
        if (at >= 0)
            out.errors.append(line.mid(at + 15));
    }
    return out;
}

// Start tags with their attributes, end tags and merged texts inside the root.
QStringList qtEvents(const QString &text, bool *ok)
{
    QXmlStreamReader r(text);
    // With namespaces off, a prefix stays part of the plain name and needs no declaration.
    r.setNamespaceProcessing(false);
    QStringList out;
    QString pending;
    int depth = 0;
    // Text is held back until the next tag, because one stretch may arrive as several tokens. Both
    // event lists must merge it the same way to be comparable.
    const auto flush = [&] {
        if (!pending.isEmpty())
            out.append(u"T "_s + pending);
        pending.clear();
    };
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            flush();
            QString s = u"S "_s + r.qualifiedName().toString();
            for (const QXmlStreamAttribute &a : r.attributes())
                s += u' ' + a.qualifiedName().toString() + u'=' + a.value().toString();
            out.append(s);
            ++depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            flush();
            out.append(u"E"_s);
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Line breaks before and after the root are dropped here; ourEvents starts at the root
            // element and has no counterpart for them.
            if (depth > 0)
                pending += r.text();
            break;
        // Comments and processing instructions pass without a flush, so "a<!-- x -->b" becomes the
        // single entry "T ab".
        default:
            break;
        }
    }
    *ok = !r.hasError();
    return out;
}

// Walks the tree depth first and writes the same "S", "T" and "E" entries as qtEvents. The pending
// text is shared through the recursion: a child's first flush writes out what its parent had
// gathered before it.
void ourEvents(const SpanElement &e, QStringList &out, QString &pending)
{
    const auto flush = [&] {
        if (!pending.isEmpty())
            out.append(u"T "_s + pending);
        pending.clear();
    };
    flush();
    QString s = u"S "_s + e.name();
    for (const SpanAttribute &a : e.attributes())
        s += u' ' + a.name + u'=' + a.value;
    out.append(s);
    // Children that are neither text nor element are passed over without a flush, which merges the
    // texts around them just as qtEvents does.
    for (const auto &child : e.children()) {
        if (const SpanText *t = child->asText())
            pending += t->text();
        else if (const SpanElement *c = child->asElement())
            ourEvents(*c, out, pending);
    }
    // Text after the last child belongs before this element's own end entry. It also leaves
    // pending empty for the caller.
    flush();
    out.append(u"E"_s);
}

// --- the corpus ------------------------------------------------------------

class Generator
{
public:
    // A fixed seed repeats the same sequence, so a failing sample can be found again by its name.
    explicit Generator(quint32 seed) : m_random(seed) {}

    // Builds a project with 2 to 7 top items and three keywords. The root's attribute is written
    // in double quotes, so attrText is told to escape that kind.
    QString binder()
    {
        QString s = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Version=\"2.0\" Identifier=\""_s +
                    attrText(u'"') + u"\">\n<Binder>\n"_s;
        const int items = 2 + int(m_random.bounded(6));
        for (int i = 0; i < items; ++i)
            s += item(0);
        s += u"</Binder>\n<Keywords>"_s;
        for (int i = 0; i < 3; ++i)
            s += u"<Keyword ID='%1'><Title>%2</Title></Keyword>"_s.arg(i).arg(text());
        s += u"</Keywords>\n</ScrivenerProject>\n"_s;
        return s;
    }

    // Hands out the generator itself, not a copy: mutate continues the same sequence, so an added
    // or removed draw changes the samples that follow.
    QRandomGenerator &random() { return m_random; }

private:
    QString pick(const QStringList &list) { return list[int(m_random.bounded(int(list.size())))]; }

    // Joins none to five pieces. Neighbours can form something new: "]]" followed by ">" gives
    // "]]>", which XML forbids in text, so a generated binder need not be well-formed.
    QString text()
    {
        static const QStringList pieces = {
            u"Rain"_s, u" on the "_s, u"harbour"_s, u"&amp;"_s, u"&lt;"_s, u"&gt;"_s, u"&quot;"_s, u"&apos;"_s,
            u"&#233;"_s, u"&#x1F600;"_s, u"\u00E9t\u00E9"_s, u"\u6F22\u5B57"_s, u"\U0001F600"_s, u"'"_s, u"\""_s,
            u">"_s, u"  "_s, u"]]"_s, u"\n"_s,
        };
        QString s;
        const int n = int(m_random.bounded(6));
        for (int i = 0; i < n; ++i)
            s += pick(pieces);
        return s;
    }

    // Makes text fit for an attribute: line feeds become spaces, which keeps the value comparable
    // with Qt, and the enclosing quote becomes an entity so that it can't end the value early. The
    // other kind of quote stays as it is.
    QString attrText(QChar quote)
    {
        QString s = text();
        s.replace(u'\n', u' ');
        s.replace(quote, quote == u'"' ? u"&quot;"_s : u"&apos;"_s);
        return s;
    }

    // One item and, by recursion, its children. Only items at depth 0 to 5 may have children, and
    // one in three does, so nesting ends at seven levels at most.
    QString item(int depth)
    {
        const QChar q = m_random.bounded(2) ? u'"' : u'\'';
        // The quote is filled in first and replaces every %1; the random text goes in last, so
        // nothing inside it is taken for a place marker.
        QString s = u"<BinderItem UUID=%1%2%1 Type=%1Text%1 Created=%1%3%1>"_s.arg(q).arg(m_random.generate(), 0, 16).arg(attrText(q));
        s += u"<Title>"_s + text() + u"</Title>"_s;
        switch (m_random.bounded(4)) {
        case 0:
            s += u"<!-- "_s + u"note"_s.repeated(int(m_random.bounded(3))) + u" -->"_s;
            break;
        case 1:
            // Breaking "]]" apart keeps the random text from closing the section early when ">"
            // follows. Inside CDATA the added "<b>&amp;" is plain text, not a tag and a reference.
            s += u"<Synopsis><![CDATA["_s + text().replace(u"]]"_s, u"] ]"_s) + u"<b>&amp;]]></Synopsis>"_s;
            break;
        case 2:
            s += u"<MetaData><LabelID>%1</LabelID><IncludeInCompile>Yes</IncludeInCompile></MetaData>"_s.arg(m_random.bounded(9));
            break;
        default:
            s += u"<?scrivener keep?><Empty/>"_s;
        }
        if (depth < 6 && m_random.bounded(3) == 0) {
            s += u"<Children>"_s;
            const int n = 1 + int(m_random.bounded(3));
            for (int i = 0; i < n; ++i)
                s += item(depth + 1);
            s += u"</Children>"_s;
        }
        return s + u"</BinderItem>\n"_s;
    }

    QRandomGenerator m_random;
};

// One to three random edits after the XML declaration, so that every copy
// stays UTF-8 as declared.
QString mutate(const QString &text, QRandomGenerator &random)
{
    // Mostly XML's own delimiters, which break or shift the markup, along with references that
    // reach the leniencies, such as an unknown entity and a number past U+10FFFF.
    static const QStringList inserts = {u"<"_s, u">"_s, u"&"_s, u";"_s, u"\""_s, u"'"_s, u"/"_s, u"="_s, u"!"_s,
                                        u"?"_s, u"-"_s, u"["_s, u"]"_s, u"x"_s, u" "_s, u"#"_s, u"&zz;"_s,
                                        u"&#99999999;"_s, u"&#X41;"_s, u"]]>"_s, u"<!--"_s, u"-->"_s};
    QString s = text;
    // The first position after the declaration. The text is expected to have one and to go on
    // after it, or the draw below has no range.
    const qsizetype from = s.indexOf(u"?>") + 2;
    const int edits = 1 + int(random.bounded(3));
    for (int e = 0; e < edits; ++e) {
        // The size is read anew for each edit, since the edit before may have made the text longer
        // or shorter.
        const qsizetype at = from + qsizetype(random.bounded(int(s.size() - from)));
        switch (random.bounded(4)) {
        case 0:
            // Half of a surrogate pair is left alone: removing it would strand the other half,
            // which has no UTF-8 form. The other edits guard their ends for the same reason.
            if (!s[at].isSurrogate())
                s.remove(at, 1);
            break;
        case 1:
            if (!s[at].isLowSurrogate())
                s.insert(at, inserts[int(random.bounded(int(inserts.size())))]);
            break;
        case 2: {
            // Repeat an attribute of some start tag.
            static const QRegularExpression attribute(uR"( [A-Za-z]+=("[^"]*"|'[^']*'))"_s);
            // Searches from the chosen place onwards. The match includes its leading space, so
            // inserting it at its own end turns ID="3" into ID="3" ID="3", a repeated attribute.
            const QRegularExpressionMatch m = attribute.match(s, at);
            if (m.hasMatch())
                s.insert(m.capturedEnd(), m.captured());
            break;
        }
        default: {
            // Removes one to eight UTF-16 units, cut short at the end of the text.
            const qsizetype length = qMin<qsizetype>(1 + random.bounded(8), s.size() - at);
            if (!s[at].isLowSurrogate() && !s[at + length - 1].isHighSurrogate())
                s.remove(at, length);
        }
        }
    }
    return s;
}

struct Sample
{
    QString name;
    QString text;
};

// Five fixtures in two line-end forms, one with a DTD and 40 generated binders make 51 samples;
// eight mutants of each bring the total to 459.
QList<Sample> corpus()
{
    QList<Sample> out;
    const QString dir = tolvi::test::fixture(u"scriv/binders"_s);
    for (const QString &file : {u"v3.scrivx"_s, u"v2.scrivx"_s, u"unknown.scrivx"_s, u"mobile/Novel.scrivx"_s,
                                u"mobile/Mobile/binder.mob"_s}) {
        const QString text = decodeText(tolvi::test::readFixture(u"scriv/binders/"_s + file)).text;
        out.append({file, text});
        QString crlf = text;
        out.append({file + u" with CR LF"_s, crlf.replace(u'\n', u"\r\n"_s)});
    }
    // Relies on v3.scrivx being first in the list. The subset's comment holds "]>", so a reader
    // that ends the subset at the first such pair goes wrong.
    QString dtd = out[0].text;
    dtd.insert(dtd.indexOf(u"<ScrivenerProject"),
               u"<!DOCTYPE ScrivenerProject [\n<!ENTITY harbour \"the harbour\">\n<!-- ]> inside -->\n"
               "<!ATTLIST Label Color CDATA \"0 0 0\">\n]>\n"_s);
    out.append({u"v3 with an internal subset"_s, dtd});
    Generator generator(26);
    for (int i = 0; i < 40; ++i)
        out.append({u"generated %1"_s.arg(i), generator.binder()});
    // Fixed before the loop, which appends to the same list; otherwise mutants would be mutated in
    // turn and the loop would not end.
    const qsizetype whole = out.size();
    for (qsizetype i = 0; i < whole; ++i) {
        for (int m = 0; m < 8; ++m)
            out.append({out[i].name + u", mutant %1"_s.arg(m), mutate(out[i].text, generator.random())});
    }
    return out;
}

bool comparableWithQt(const QString &text)
{
    // A DTD may declare entities and default attributes, and XML turns carriage returns into line
    // feeds, so such samples are checked for acceptance only.
    if (text.contains(u"<!DOCTYPE") || text.contains(u'\r'))
        return false;
    // Attribute values with tabs or line breaks are normalised by the stock reader.
    static const QRegularExpression spacedValue(uR"(=\s*("[^"<]*[\t\n][^"<]*"|'[^'<]*[\t\n][^'<]*'))"_s);
    // The pattern runs over the whole text, so a lookalike outside a tag also excludes the sample.
    // That costs a comparison but can't cause a false failure.
    return !spacedValue.match(text).hasMatch();
}

// Each sample goes through xmllint and our parser. What xmllint accepts we must accept; what it
// refuses we may accept only for a listed leniency; what both accept is compared event by event
// with Qt where that is possible.
TEST(SpanOutside, AgreesWithXmllintAndTheStockReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int bothAccept = 0, compared = 0, bothRefuse = 0;
    QMap<QString, int> lenient;
    for (const Sample &sample : corpus()) {
        SCOPED_TRACE(sample.name.toStdString());
        const QString file = dir.filePath(u"sample.xml"_s);
        {
            // The inner scope closes the file, and so writes it out, before xmllint opens it.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(sample.text.toUtf8());
        }
        const Outside outside = xmllint(file);
        std::optional<SpanDocument> ours;
        QString why;
        try {
            // Goes through UTF-8 and decodeText again, so our reader starts from the same bytes
            // that xmllint was given.
            ours = SpanDocument::parse(decodeText(sample.text.toUtf8()).text);
        } catch (const SpanXmlException &e) {
            why = e.toString();
        }
        if (outside.accepted) {
            EXPECT_TRUE(ours) << "xmllint accepts, we refuse: " << why.toStdString() << "\n" << sample.text.toStdString();
        }
        if (!ours) {
            bothRefuse += outside.accepted ? 0 : 1;
            continue;
        }
        if (!outside.accepted) {
            // Without a message the loop below would check nothing and the sample would pass
            // unexplained.
            ASSERT_FALSE(outside.errors.isEmpty()) << sample.text.toStdString();
            for (const QString &error : outside.errors) {
                const QRegularExpressionMatch m = leniencies.match(error);
                EXPECT_TRUE(m.hasMatch()) << "we accept what xmllint refuses for " << error.toStdString() << "\n"
                                          << sample.text.toStdString();
                // Counts messages, not samples: a file with two unknown entities adds two to
                // "reference kept".
                if (m.hasMatch())
                    ++lenient[m.captured().startsWith(u"Attribute") ? u"repeated attribute"_s : u"reference kept"_s];
            }
            continue;
        }
        ++bothAccept;
        if (!comparableWithQt(sample.text))
            continue;
        bool qtOk = false;
        const QStringList theirs = qtEvents(sample.text, &qtOk);
        // A text that Qt refuses although xmllint accepts it has no full event list to compare
        // with, so it is left out.
        if (!qtOk)
            continue;
        QStringList mine;
        QString pending;
        ourEvents(ours->root(), mine, pending);
        EXPECT_EQ(mine, theirs);
        ++compared;
    }
    // The corpus reaches every side: agreement, refusal, and each leniency.
    EXPECT_GT(bothAccept, 60);
    // These floors keep the test from passing emptily, for instance if comparableWithQt began to
    // exclude nearly everything.
    EXPECT_GT(compared, 50);
    EXPECT_GT(bothRefuse, 100);
    // Two keys mean that both kinds, repeated attributes and kept references, turned up at least
    // once.
    EXPECT_EQ(lenient.size(), 2);
    std::string seen;
    for (auto it = lenient.cbegin(); it != lenient.cend(); ++it)
        seen += it.key().toStdString() + ": " + std::to_string(it.value()) + "; ";
    std::printf("accepted by both %d (compared with the stock reader %d), refused by both %d; leniencies: %s\n",
                bothAccept, compared, bothRefuse, seen.c_str());
}

} // namespace
