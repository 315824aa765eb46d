/*
 * Checks three values derived from an opened Scrivener project: its project type, its title and
 * the field labels of a sheet. Each test walks a table of inputs and calls one function per row,
 * without reading a package from disk. The title test builds a ScrivPackage by hand from a path
 * list and a layout, and the sheet test builds a document from plain lines through doc().
 */
#include "scriv/scrivmetadata.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace Qt::StringLiterals;
using format::ProjectType;

namespace {

TEST(ScrivMetadata, ProjectType)
{
    struct Case
    {
        const char *name;
        std::optional<ScrivTemplateInfo> info;
        bool script;
        std::optional<QString> format;
        ProjectType expected;
    };
    // The rows pin which input wins. With script items, a filled-in format decides, even against a
    // Short Story title; an empty format counts as none, so the Fiction category then gives Novel.
    // Without script items the format is ignored. A telling title beats the category: Short Story
    // in Fiction is a short story. Script items with nothing else give a screenplay.
    const Case cases[] = {
        {"nothing", std::nullopt, false, std::nullopt, ProjectType::Novel},
        {"miscellaneous", ScrivTemplateInfo{u""_s, u"MISCELLANEOUS"_s}, false, std::nullopt, ProjectType::Nonfiction},
        {"nonfiction", ScrivTemplateInfo{u"Essay"_s, u"Nonfiction"_s}, false, std::nullopt, ProjectType::Nonfiction},
        {"script with BBC format", std::nullopt, true, u"The BBC Radio Scene Format"_s, ProjectType::StagePlay},
        {"script with stage play format", std::nullopt, true, u"Stage Play (UK)"_s, ProjectType::StagePlay},
        {"script with other format", ScrivTemplateInfo{u"Short Story"_s, u"Fiction"_s}, true, u"Screenplay"_s,
         ProjectType::Screenplay},
        {"script, empty format, fiction", ScrivTemplateInfo{u""_s, u"Fiction"_s}, true, u""_s, ProjectType::Novel},
        {"format without script items", ScrivTemplateInfo{u""_s, u"Fiction"_s}, false, u"BBC"_s, ProjectType::Novel},
        {"stage play title", ScrivTemplateInfo{u"Stage Play"_s, u"Fiction"_s}, false, std::nullopt,
         ProjectType::StagePlay},
        {"bbc taped title", ScrivTemplateInfo{u"BBC Taped Drama"_s, u""_s}, false, std::nullopt, ProjectType::StagePlay},
        {"scriptwriting", ScrivTemplateInfo{u"Comic"_s, u"Scriptwriting"_s}, false, std::nullopt,
         ProjectType::Screenplay},
        {"short story before fiction", ScrivTemplateInfo{u"Short Story"_s, u"Fiction"_s}, false, std::nullopt,
         ProjectType::ShortStory},
        {"poem", ScrivTemplateInfo{u"Poetry: Poem Collection"_s, u"Nonfiction"_s}, false, std::nullopt,
         ProjectType::ShortStory},
        {"script items only", std::nullopt, true, std::nullopt, ProjectType::Screenplay},
        {"unknown category", ScrivTemplateInfo{u"Blank"_s, u"Other"_s}, false, std::nullopt, ProjectType::Novel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrivProjectType(c.info, c.script, c.format), c.expected);
    }
}

TEST(ScrivMetadata, ProjectTitle)
{
    struct Case
    {
        const char *name;
        ScrivLayout layout;
        QStringList files;
        QString source;
        QString expected;
    };
    // A binder file at the top of the package gives the title; one inside Backup/ does not. In the
    // Docs layout the name project.scrivx, in either case, says nothing about the book, so the
    // source name is used instead. Only the known endings come off: Vol. 2.scriv.zip becomes Vol.
    // 2, with its inner dot kept. A name that is blank after this gives the fixed fallback.
    const Case cases[] = {
        {"top binder file first", ScrivLayout::Data, {u"Novel.scrivx"_s, u"Backup/Old.scrivx"_s}, u"Other.scriv"_s,
         u"Novel"_s},
        {"no top binder file", ScrivLayout::Data, {u"Backup/Old.scrivx"_s}, u"Draft 3.scriv"_s, u"Draft 3"_s},
        {"binder name trimmed", ScrivLayout::Data, {u" My Book .SCRIVX"_s}, u"x"_s, u"My Book"_s},
        {"Scrivener 3 named project", ScrivLayout::Data, {u"project.scrivx"_s}, u"Moonlit Harbour.scriv"_s,
         u"project"_s},
        {"older layout folder", ScrivLayout::Docs, {u"project.scrivx"_s}, u"Moonlit Harbour.scriv"_s,
         u"Moonlit Harbour"_s},
        {"older layout zip", ScrivLayout::Docs, {u"Project.SCRIVX"_s}, u"Moonlit Harbour.zip"_s, u"Moonlit Harbour"_s},
        {"older layout zipped package", ScrivLayout::Docs, {u"project.scrivx"_s}, u"Vol. 2.scriv.zip"_s,
         u"Vol. 2"_s},
        {"older layout as a path", ScrivLayout::Docs, {u"project.scrivx"_s}, u"C:\\Books\\Harbour.scriv"_s,
         u"Harbour"_s},
        {"older layout, own binder name", ScrivLayout::Docs, {u"Old.scrivx"_s}, u"New.scriv"_s, u"Old"_s},
        {"older layout, folder only .scriv", ScrivLayout::Docs, {u"project.scrivx"_s}, u"  .scriv"_s,
         u"Scrivener project"_s},
        {"older layout, empty folder name", ScrivLayout::Docs, {u"project.scrivx"_s}, u""_s, u"Scrivener project"_s},
        {"nothing at all", ScrivLayout::Data, {}, u""_s, u"Scrivener project"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList paths = c.files;
        // Sorted before the index is built, so a row may list its files in whatever order reads
        // best.
        sortPackagePaths(paths);
        ScrivProject::Fields fields;
        // The one-element document merely fills the field. The storage below is null, so working
        // out a title must not read a file.
        fields.document = std::make_shared<SpanDocument>(SpanDocument::parse(u"<a/>"));
        fields.layout = c.layout;
        const ScrivPackage package(nullptr, PackageIndex(paths), ScrivProject(fields));
        EXPECT_EQ(scrivProjectTitle(package, c.source), c.expected);
    }
}

format::DocumentText doc(const QStringList &lines)
{
    QList<format::Paragraph> paragraphs;
    // The size is taken before the append, so the paragraph ids run p0, p1 and so on, with one run
    // of text in each.
    for (const QString &line : lines)
        paragraphs.append(format::Paragraph(u"p%1"_s.arg(paragraphs.size()), {format::Run(line)}));
    return format::DocumentText(paragraphs);
}

TEST(ScrivMetadata, SheetFields)
{
    // The limit counts the colon: 59 letters and a colon make 60 characters and are accepted, 60
    // letters and a colon make 61 and are not a label.
    const QString sixty = QString(59, u'x') + u':';
    const QString sixtyOne = QString(60, u'y') + u':';
    struct Case
    {
        const char *name;
        QStringList lines;
        QStringList expected;
    };
    // A label is a line that ends in its colon once outer white space is gone, so "Name: Ada"
    // gives nothing. A repeated label is listed once, at its first place.
    const Case cases[] = {
        {"plain", {u"Name:"_s}, {u"Name"_s}},
        {"spaces around", {u"  Name :  "_s}, {u"Name"_s}},
        {"inner white space collapsed", {u"Eye\u00A0\tcolour:"_s}, {u"Eye colour"_s}},
        {"sixty characters", {sixty}, {QString(59, u'x')}},
        {"sixty-one characters", {sixtyOne}, {}},
        {"text after the colon", {u"Name: Ada"_s}, {}},
        {"repeated label", {u"Name:"_s, u"Age:"_s, u"Name:"_s}, {u"Name"_s, u"Age"_s}},
        {"only a colon", {u":"_s, u" : "_s}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheetFields(doc(c.lines)), c.expected);
    }
}

} // namespace
