/*
 * Checks which files in a package belong to a binder item, for the layout with one folder per UUID
 * and the one with files named after a numeric ID. Each test builds an index from a list of paths,
 * with no files on disk, resolves items against it and compares the result flattened to strings.
 * The fixtures mix letter case, similar IDs and leftover files, to show that stored spelling is
 * kept and that neighbours' files are not picked up.
 */
#include "scriv/itemfileresolver.h"
#include "scriv/scrivstorage.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Sorts its own copy before building the index, so the fixtures can list paths in whatever order
// reads best.
PackageIndex indexOf(QStringList paths)
{
    sortPackagePaths(paths);
    return PackageIndex(paths);
}

// Empty braces mean an absent UUID or ID, which is not the same as an empty string. Fields not set
// here keep their defaults.
ScrivItem item(std::optional<QString> uuid, std::optional<QString> id, const QString &type,
               std::optional<QString> ext = std::nullopt)
{
    ScrivItem out;
    out.uuid = std::move(uuid);
    out.idAttribute = std::move(id);
    out.type = ScrivItemType{type};
    out.fileExtension = std::move(ext);
    return out;
}

// Every reference as its text form, in field order; "-" for absent media.
QStringList describe(const std::optional<ScrivItemFiles> &f)
{
    if (!f)
        return {u"<no files>"_s};
    // Always seven entries: folder, content, notes, synopsis, comments, media, snapshots. A
    // reference to an absent file prints its expected path with " (missing)", so a case also
    // checks where the resolver looked. Snapshots are joined by commas, and none gives an empty
    // string.
    return {f->folder.value_or(u"<no folder>"_s), f->content.toString(), f->notes.toString(),
            f->synopsis.toString(), f->comments.toString(), f->media ? f->media->toString() : u"-"_s,
            f->snapshots.join(u',')};
}

TEST(ItemFileResolver, DataLayout)
{
    // The data folder is abc-1 while its snapshot folder is ABC-1, so one item has to match both
    // spellings. P2 holds only text, styles and comments, which must not be mistaken for an
    // attachment. T1 has a picture beside its text.
    const PackageIndex index = indexOf({
        u"Files/Data/abc-1/content.rtf"_s, u"Files/Data/abc-1/synopsis.txt"_s, u"Files/Data/abc-1/notes.rtf"_s,
        u"Files/Data/P1/content.pdf"_s, u"Files/Data/P1/content.rtf"_s,
        u"Files/Data/P2/content.rtf"_s, u"Files/Data/P2/content.styles"_s, u"Files/Data/P2/Content.Comments"_s,
        u"Files/Data/T1/Content.RTF"_s, u"Files/Data/T1/content.png"_s,
        u"Snapshots/ABC-1.snapshots/1.rtf"_s, u"Snapshots/ABC-1.snapshots/2.rtf"_s,
    });
    const ItemFileResolver resolver(index, ScrivLayout::Data);
    struct Case
    {
        const char *name;
        ScrivItem item;
        // In the order that describe gives, or its single "no files" entry.
        QStringList expected;
    };
    // Paths that exist come back in their stored case, such as Content.RTF, and missing ones in
    // the standard lower case. Media depends on type and extension together: P2 as a PDF with
    // extension pdf reports content.pdf as missing, but as an image with extension RTF it has
    // none. T1 is a text item, so its content.png counts only when the item names that extension.
    const Case cases[] = {
        {"folder stored in lower case for an upper-case UUID", item(u"ABC-1"_s, {}, u"Text"_s),
         {u"Files/Data/abc-1"_s, u"Files/Data/abc-1/content.rtf"_s, u"Files/Data/abc-1/notes.rtf"_s,
          u"Files/Data/abc-1/synopsis.txt"_s, u"Files/Data/abc-1/content.comments (missing)"_s, u"-"_s,
          u"Snapshots/ABC-1.snapshots/1.rtf,Snapshots/ABC-1.snapshots/2.rtf"_s}},
        {"PDF found without an extension", item(u"P1"_s, {}, u"PDF"_s),
         {u"Files/Data/P1"_s, u"Files/Data/P1/content.rtf"_s, u"Files/Data/P1/notes.rtf (missing)"_s,
          u"Files/Data/P1/synopsis.txt (missing)"_s, u"Files/Data/P1/content.comments (missing)"_s,
          u"Files/Data/P1/content.pdf"_s, u""_s}},
        {"extension given but file absent", item(u"P2"_s, {}, u"PDF"_s, u"pdf"_s),
         {u"Files/Data/P2"_s, u"Files/Data/P2/content.rtf"_s, u"Files/Data/P2/notes.rtf (missing)"_s,
          u"Files/Data/P2/synopsis.txt (missing)"_s, u"Files/Data/P2/Content.Comments"_s,
          u"Files/Data/P2/content.pdf (missing)"_s, u""_s}},
        {"attachment with only rtf, styles and comments has no media", item(u"P2"_s, {}, u"Image"_s, u"RTF"_s),
         {u"Files/Data/P2"_s, u"Files/Data/P2/content.rtf"_s, u"Files/Data/P2/notes.rtf (missing)"_s,
          u"Files/Data/P2/synopsis.txt (missing)"_s, u"Files/Data/P2/Content.Comments"_s, u"-"_s, u""_s}},
        {"stored-case content, text item takes no media", item(u"T1"_s, {}, u"Text"_s),
         {u"Files/Data/T1"_s, u"Files/Data/T1/Content.RTF"_s, u"Files/Data/T1/notes.rtf (missing)"_s,
          u"Files/Data/T1/synopsis.txt (missing)"_s, u"Files/Data/T1/content.comments (missing)"_s, u"-"_s, u""_s}},
        {"text item with an extension", item(u"T1"_s, {}, u"Text"_s, u"png"_s),
         {u"Files/Data/T1"_s, u"Files/Data/T1/Content.RTF"_s, u"Files/Data/T1/notes.rtf (missing)"_s,
          u"Files/Data/T1/synopsis.txt (missing)"_s, u"Files/Data/T1/content.comments (missing)"_s,
          u"Files/Data/T1/content.png"_s, u""_s}},
        {"no folder on disk", item(u"NONE"_s, {}, u"Text"_s),
         {u"Files/Data/NONE"_s, u"Files/Data/NONE/content.rtf (missing)"_s, u"Files/Data/NONE/notes.rtf (missing)"_s,
          u"Files/Data/NONE/synopsis.txt (missing)"_s, u"Files/Data/NONE/content.comments (missing)"_s, u"-"_s,
          u""_s}},
        {"ID but no UUID", item({}, u"12"_s, u"Text"_s), {u"<no files>"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(resolver.resolve(c.item)), c.expected);
    }
    // The mobile layout works like the data layout below another root, so checking one content
    // path is enough; entry 1 of the description is the content.
    const PackageIndex mobileIndex = indexOf({u"Mobile/Data/M1/content.rtf"_s});
    const ItemFileResolver mobile(mobileIndex, ScrivLayout::Mobile);
    EXPECT_EQ(describe(mobile.resolve(item(u"M1"_s, {}, u"Text"_s)))[1], u"Mobile/Data/M1/content.rtf"_s);
}

TEST(ItemFileResolver, DocsLayout)
{
    // 12 is a prefix of 123, so matching by the start of a name would give item 12 the picture
    // 123.jpg. Item 7 keeps its text inside an rtfd folder, and 8 and 9 have links files, with a
    // real picture only for 8.
    const PackageIndex index = indexOf({
        u"Files/Docs/12.rtf"_s, u"Files/Docs/12_notes.rtf"_s, u"Files/Docs/12_synopsis.txt"_s,
        u"Files/Docs/12.comments"_s, u"Files/Docs/123.rtf"_s, u"Files/Docs/123.jpg"_s,
        u"Files/Docs/7.rtfd/TXT.rtf"_s, u"Files/Docs/8.links"_s, u"Files/Docs/8.JPG"_s, u"Files/Docs/9.links"_s,
        u"Snapshots/12.snapshots/a.rtf"_s,
    });
    const ItemFileResolver resolver(index, ScrivLayout::Docs);
    struct Case
    {
        const char *name;
        ScrivItem item;
        QStringList expected;
    };
    // Files are found by ID here, so the folder entry is empty throughout, and snapshots too are
    // filed under the ID. An image without a fitting file, like 12 or 9, has no media rather than
    // a missing one. The last case mirrors the data layout: there an ID without a UUID finds
    // nothing, here a UUID without an ID.
    const Case cases[] = {
        {"four files, not those of 123", item(u"U"_s, u"12"_s, u"Image"_s),
         {u"<no folder>"_s, u"Files/Docs/12.rtf"_s, u"Files/Docs/12_notes.rtf"_s, u"Files/Docs/12_synopsis.txt"_s,
          u"Files/Docs/12.comments"_s, u"-"_s, u"Snapshots/12.snapshots/a.rtf"_s}},
        {"rtfd text", item({}, u"7"_s, u"Text"_s),
         {u"<no folder>"_s, u"Files/Docs/7.rtfd/TXT.rtf"_s, u"Files/Docs/7_notes.rtf (missing)"_s,
          u"Files/Docs/7_synopsis.txt (missing)"_s, u"Files/Docs/7.comments (missing)"_s, u"-"_s, u""_s}},
        {"links file is never media", item({}, u"8"_s, u"Image"_s),
         {u"<no folder>"_s, u"Files/Docs/8.rtf (missing)"_s, u"Files/Docs/8_notes.rtf (missing)"_s,
          u"Files/Docs/8_synopsis.txt (missing)"_s, u"Files/Docs/8.comments (missing)"_s, u"Files/Docs/8.JPG"_s,
          u""_s}},
        {"only a links file", item({}, u"9"_s, u"Other"_s),
         {u"<no folder>"_s, u"Files/Docs/9.rtf (missing)"_s, u"Files/Docs/9_notes.rtf (missing)"_s,
          u"Files/Docs/9_synopsis.txt (missing)"_s, u"Files/Docs/9.comments (missing)"_s, u"-"_s, u""_s}},
        {"attachment of 123", item({}, u"123"_s, u"Image"_s),
         {u"<no folder>"_s, u"Files/Docs/123.rtf"_s, u"Files/Docs/123_notes.rtf (missing)"_s,
          u"Files/Docs/123_synopsis.txt (missing)"_s, u"Files/Docs/123.comments (missing)"_s,
          u"Files/Docs/123.jpg"_s, u""_s}},
        {"UUID but no ID", item(u"U"_s, {}, u"Text"_s), {u"<no files>"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(resolver.resolve(c.item)), c.expected);
    }
}

} // namespace
