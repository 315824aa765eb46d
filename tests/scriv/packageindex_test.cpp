/*
 * Checks how package paths are sorted, looked up without regard to case, and grouped into folders.
 * Each index is built from a plain list of paths, so no disk is touched. Sorting comes first
 * because it settles which spelling wins when two paths differ only in case, and the order in
 * which results come back. Folders exist only as prefixes of file paths.
 */
#include "scriv/packageindex.h"
#include "scriv/scrivstorage.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

std::string str(const std::optional<QString> &s) { return s ? s->toStdString() : std::string("<absent>"); }

// The list is taken by value so that it can be sorted in place before the index is built, which
// lets the tests write their paths in any order.
PackageIndex indexOf(QStringList paths)
{
    sortPackagePaths(paths);
    return PackageIndex(paths);
}

TEST(PackageIndex, CaseTwinsResolveToTheFirstInSortedOrder)
{
    // The lower-case twin is given first on purpose. Sorting moves the other ahead of it, as F
    // (0x46) comes before f (0x66), and that one then answers for every spelling.
    const PackageIndex index = indexOf({u"files/data/a/content.rtf"_s, u"Files/Data/A/content.rtf"_s, u"Novel.scrivx"_s});
    struct Case { QString asked; const char *found; };
    const Case cases[] = {
        {u"files/data/a/content.rtf"_s, "Files/Data/A/content.rtf"},
        {u"Files/Data/A/content.rtf"_s, "Files/Data/A/content.rtf"},
        {u"FILES/DATA/A/CONTENT.RTF"_s, "Files/Data/A/content.rtf"},
        {u"novel.SCRIVX"_s, "Novel.scrivx"},
        {u"Files/Data"_s, "<absent>"}, // folders are not entries
        {u"Files/Data/A/content.rtf "_s, "<absent>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked.toStdString());
        EXPECT_EQ(str(index.resolve(c.asked)), c.found);
        EXPECT_EQ(index.contains(c.asked), std::string(c.found) != "<absent>");
    }
    EXPECT_EQ(index.directChildDirs(u"files"_s), QStringList{u"Files/Data"_s});
}

TEST(PackageIndex, LowerCasesBeyondAscii)
{
    // The stored folder Files/İstanbul has 14 units but 15 once lower-cased, so a position found
    // in one form does not fit the other.
    const PackageIndex index = indexOf({u"Files/\u00C9T\u00C9/x.rtf"_s, u"Files/\u0130stanbul/y.rtf"_s});
    EXPECT_EQ(str(index.resolve(u"files/\u00E9t\u00E9/X.RTF"_s)), "Files/\u00C9T\u00C9/x.rtf");
    // Full lower-casing turns "İ" into two units; folder matching still
    // follows the stored spelling.
    EXPECT_EQ(str(index.resolve(u"FILES/\u0130STANBUL/Y.RTF"_s)), "Files/\u0130stanbul/y.rtf");
    EXPECT_EQ(index.directChildDirs(u"files/\u0130stanbul"_s), QStringList());
    EXPECT_EQ(index.directChildDirs(u"FILES"_s), (QStringList{u"Files/\u00C9T\u00C9"_s, u"Files/\u0130stanbul"_s}));
}

TEST(PackageIndex, DirectChildDirsAndFilesUnder)
{
    // Once sorted, Files/Data/BBB lies between Files/Data/AAA and Files/Data/aaa, so the files of
    // one folder matched without case need not be neighbours. Files/Docs.old also comes before
    // Files/Docs/, since the full stop (0x2E) precedes the slash (0x2F).
    const PackageIndex index = indexOf({
        u"Novel.scrivx"_s,
        u"Files/Docs/12.rtf"_s,
        u"Files/Docs/12.rtfd/TXT.rtf"_s,
        u"Files/Docs/12.rtfd/pic.png"_s,
        u"Files/Docs.old/3.rtf"_s,
        u"Files/Data/AAA/content.rtf"_s,
        u"Files/Data/aaa/notes.rtf"_s,
        u"Files/Data/BBB/deep/x/y.txt"_s,
        u"Files/version.txt"_s,
        u"Settings/ui.plist"_s,
    });
    struct Case { const char *name; QString folder; QStringList dirs; QStringList files; };
    // The empty folder name yields the top folders but no files. A match must end at a slash,
    // which keeps Docs.old out of Docs.
    const Case cases[] = {
        {"root", u""_s, {u"Files"_s, u"Settings"_s}, {}},
        {"Files passes over the file in it", u"Files"_s, {u"Files/Data"_s, u"Files/Docs"_s, u"Files/Docs.old"_s},
         {u"Files/Data/AAA/content.rtf"_s, u"Files/Data/BBB/deep/x/y.txt"_s, u"Files/Data/aaa/notes.rtf"_s,
          u"Files/Docs.old/3.rtf"_s, u"Files/Docs/12.rtf"_s, u"Files/Docs/12.rtfd/TXT.rtf"_s,
          u"Files/Docs/12.rtfd/pic.png"_s, u"Files/version.txt"_s}},
        {"Docs is not Docs.old", u"Files/Docs"_s, {u"Files/Docs/12.rtfd"_s},
         {u"Files/Docs/12.rtf"_s, u"Files/Docs/12.rtfd/TXT.rtf"_s, u"Files/Docs/12.rtfd/pic.png"_s}},
        {"case twins give one folder", u"files/data"_s, {u"Files/Data/AAA"_s, u"Files/Data/BBB"_s},
         {u"Files/Data/AAA/content.rtf"_s, u"Files/Data/BBB/deep/x/y.txt"_s, u"Files/Data/aaa/notes.rtf"_s}},
        {"a folder of folders", u"Files/Data/BBB"_s, {u"Files/Data/BBB/deep"_s}, {u"Files/Data/BBB/deep/x/y.txt"_s}},
        {"a file is no folder", u"Novel.scrivx"_s, {}, {}},
        {"missing", u"Nothing"_s, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.directChildDirs(c.folder), c.dirs);
        EXPECT_EQ(index.filesUnder(c.folder), c.files);
    }
    // A name's start, in any case, in the listing's order.
    EXPECT_EQ(index.filesStartingWith(u"files/DOCS/12"_s),
              QStringList({u"Files/Docs/12.rtf"_s, u"Files/Docs/12.rtfd/TXT.rtf"_s, u"Files/Docs/12.rtfd/pic.png"_s}));
    // The prefix may stop inside a folder name, and it skips the BBB entry lying between the two
    // matches.
    EXPECT_EQ(index.filesStartingWith(u"Files/Data/a"_s),
              QStringList({u"Files/Data/AAA/content.rtf"_s, u"Files/Data/aaa/notes.rtf"_s}));
    EXPECT_EQ(index.filesStartingWith(u"Files/Docs/120"_s), QStringList());
}

TEST(PackageIndex, SortsByUtf16CodeUnits)
{
    // By code point U+FF21 comes before an astral character; by code unit
    // (the high surrogate D83D) it comes after.
    QStringList paths = {u"\uFF21"_s, u"\U0001F600"_s, u"b"_s, u"B"_s, u"a/b"_s, u"a.b"_s};
    sortPackagePaths(paths);
    EXPECT_EQ(paths, (QStringList{u"B"_s, u"a.b"_s, u"a/b"_s, u"b"_s, u"\U0001F600"_s, u"\uFF21"_s}));
}

} // namespace
