/*
 * Pins the sentences a user reads about an import and the text forms of the reports behind them.
 * Small builders make issues with a code, paths and details; the wording functions turn these into
 * an optional sentence, or into the warning and blocker lists of a whole report. Further tests
 * hold the enum names, the order of the code table and the JSON form of the import report, so a
 * change to any of these shows up here.
 */
#include "scriv/importwording.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// The message is a recognisable filler: when it turns up in a result, the wording passed the
// issue's message through instead of using its own sentence.
PreflightIssue issue(PreflightCode code, QStringList paths = {}, PreflightDetail detail = {})
{
    return {code, u"The check’s own message."_s, std::move(paths), std::move(detail)};
}

// Works on its own copy. Without a message, the wording of a user lock has to be built from the
// lock detail, which the host cases rely on.
PreflightIssue withoutMessage(PreflightIssue i)
{
    i.message.clear();
    return i;
}

// The paths are distinct and their number is what matters, since the wording counts them.
QStringList paths(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(u"Files/Data/%1/content.rtf"_s.arg(i));
    return out;
}

TEST(ImportWording, CountsHostsAndFolders)
{
    OrderedTextMap lock;
    lock.set(u"host"_s, u"Studio Mac"_s);
    // A host that is present but empty must read like no host at all, not leave a gap after "open
    // on".
    OrderedTextMap noHost;
    noHost.set(u"host"_s, u""_s);
    struct Case
    {
        const char *name;
        PreflightIssue issue;
        // Only the beginning is compared, so the rest of a sentence may change without breaking a
        // case.
        QString starts;
    };
    // A count comes from the totalPaths detail if given, then from the listed paths, and is 1 if
    // there are none: 50 listed paths with a total of 120 read "120 document(s)". A missing folder
    // list names just the folders in it, and without that list all three are named.
    const Case cases[] = {
        {"three paths", issue(PreflightCode::MissingContent, paths(3)), u"3 document(s) had text"_s},
        {"total paths win", issue(PreflightCode::MissingContent, paths(50), {{u"totalPaths"_s, qint64(120)}}),
         u"120 document(s) had text"_s},
        {"no paths count one", issue(PreflightCode::MissingMedia), u"1 PDF, picture or other file(s) are missing"_s},
        {"unreadable", issue(PreflightCode::UnreadableContent, paths(2)), u"2 document file(s) can’t be read"_s},
        {"the check's own lock sentence", issue(PreflightCode::UserLock, {}, {{u"lock"_s, lock}}), u"The check’s own message."_s},
        {"host", withoutMessage(issue(PreflightCode::UserLock, {}, {{u"lock"_s, lock}})),
         u"Scrivener may have this project open on Studio Mac. Tolvi only reads it"_s},
        {"empty host", withoutMessage(issue(PreflightCode::UserLock, {}, {{u"lock"_s, noHost}})),
         u"Scrivener may have this project open. Tolvi only reads it"_s},
        {"no lock detail", withoutMessage(issue(PreflightCode::UserLock)), u"Scrivener may have this project open. Tolvi"_s},
        {"missing folders", issue(PreflightCode::MissingRootFolder, {}, {{u"missing"_s, QStringList{u"Research"_s, u"Trash"_s}}}),
         u"This project has no Research, Trash folder; Tolvi makes an empty one."_s},
        {"no missing list", issue(PreflightCode::MissingRootFolder),
         u"This project has no Draft, Research or Trash folder; Tolvi makes an empty one."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> s = importWording(c.issue);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->startsWith(c.starts)) << s->toStdString();
    }
}

TEST(ImportWording, EveryCodeHasItsSentenceOrNone)
{
    // The codes without a sentence; every other code has one of its own.
    const QList<PreflightCode> unworded = {PreflightCode::LegacyFormat,      PreflightCode::MobileStub,
                                           PreflightCode::UnknownItemTypes,  PreflightCode::Attachments,
                                           PreflightCode::OrphanDataFolders, PreflightCode::SearchIndexStale,
                                           PreflightCode::UnknownXml};
    // Collects the sentences so far, so that two codes sharing one sentence are caught.
    QStringList seen;
    for (const PreflightCodeInfo &info : preflightCodes) {
        SCOPED_TRACE(info.name.toString().toStdString());
        const std::optional<QString> s = importWording(issue(info.code));
        // Checks both directions: a listed code must give no sentence, and a code not in the list
        // must give one. A new code therefore needs a sentence or an entry in the list.
        EXPECT_EQ(!s, unworded.contains(info.code));
        if (s) {
            EXPECT_FALSE(seen.contains(*s));
            EXPECT_TRUE(s->endsWith(u'.'));
            EXPECT_FALSE(s->contains(u'\'')) << "typographic apostrophes only";
            seen.append(*s);
        }
    }
    EXPECT_EQ(*importWording(issue(PreflightCode::ScrivxMissing)),
              u"This folder isn’t a Scrivener project: it has no .scrivx file inside. Choose the folder whose name "
              u"ends in .scriv."_s);
    EXPECT_EQ(*importWording(issue(PreflightCode::LargeProject)),
              u"This is a large project, so importing it will take a while and use more storage."_s);
}

TEST(ImportWording, WarningsAndBlockersOfAReport)
{
    // Three of these four issues have warning severity, yet none has a sentence. The user's list
    // stays empty while the report still counts them, and the report is ok because it holds no
    // blocker.
    const PreflightReport quiet({issue(PreflightCode::LegacyFormat), issue(PreflightCode::MobileStub),
                                 issue(PreflightCode::UnknownItemTypes), issue(PreflightCode::Attachments)});
    EXPECT_EQ(importWarnings(quiet), QStringList());
    EXPECT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.warnings().size(), 3);

    // Mixes an issue without a sentence, two warnings and a blocker. The warning list must hold
    // just the two, in the order of the report, and the blocker must appear only in the blocker
    // list.
    const PreflightReport mixed({issue(PreflightCode::SearchIndexStale), issue(PreflightCode::DuplicateIds),
                                 issue(PreflightCode::EncodingFallback), issue(PreflightCode::ScrivxUnreadable)});
    EXPECT_EQ(importWarnings(mixed),
              (QStringList{*importWording(issue(PreflightCode::DuplicateIds)),
                           *importWording(issue(PreflightCode::EncodingFallback))}));
    EXPECT_FALSE(mixed.ok());
    ASSERT_EQ(mixed.blockers().size(), 1);
    EXPECT_EQ(importBlockers(mixed), QStringList{*importWording(issue(PreflightCode::ScrivxUnreadable))});
}

TEST(ImportWording, TextForms)
{
    EXPECT_EQ(PreflightReport().toString(), u"PreflightReport(clean)"_s);
    // These issues are built directly, as the printed form shows the message itself and a filler
    // would say little.
    const PreflightReport two({{PreflightCode::UserLock, u"Open on Mac."_s, {}, {}},
                               {PreflightCode::UnknownXml, u"Kept."_s, {}, {}}});
    // Each issue takes an indented line of severity, code and message; the closing bracket follows
    // the last message without a line break.
    EXPECT_EQ(two.toString(), u"PreflightReport(\n  warning/userLock: Open on Mac.\n  info/unknownXml: Kept.)"_s);
    EXPECT_EQ(toString(PreflightCode::UserLock), u"PreflightCode.userLock"_s);
    EXPECT_EQ(toString(PreflightSeverity::Info), u"PreflightSeverity.info"_s);
    EXPECT_EQ(toString(LockAssessment::LikelyStale), u"LockAssessment.likelyStale"_s);
    EXPECT_EQ(toString(ScrivLayout::Mobile), u"ScrivLayout.mobile"_s);
    EXPECT_EQ(toString(ScrivxProblem::NoBinder), u"ScrivxProblem.noBinder"_s);
    // The table must follow the enum, so that a code's number is also its index. Severities form
    // three runs: 0 to 8 are blockers, 9 to 23 warnings, the rest information. Adding a code
    // inside the first two runs means moving these limits.
    for (int i = 0; i < int(std::size(preflightCodes)); ++i) {
        EXPECT_EQ(int(preflightCodes[i].code), i);
        EXPECT_EQ(preflightCodes[i].severity,
                  i <= 8 ? PreflightSeverity::Blocker : i <= 23 ? PreflightSeverity::Warning : PreflightSeverity::Info);
    }
}

TEST(ImportReport, JsonKeysInOrder)
{
    ScrivImportReport report;
    report.projectTitle = u"Novel"_s;
    report.words = 1200;
    // This note has no path, while the unreadable one below has; the JSON must leave the key out
    // in the first case and write it in the second.
    report.images.append({u"Chapter 1"_s, u"pictures became placeholders"_s, std::nullopt});
    report.unreadable.append({u"Chapter 2"_s, u"table"_s, u"Files/Data/X/content.rtf"_s});
    report.preflightWarnings = {u"A warning."_s};
    // Comparing the whole compact string fixes the order of the keys and shows that zero counts
    // and empty lists are written too.
    EXPECT_EQ(json::writeCompact(report.toJson()),
              uR"({"projectTitle":"Novel","documents":0,"draftDocuments":0,"draftWords":0,"words":1200,"folders":0,)"
              uR"("researchFiles":[],"skipped":[],"oddParagraphs":[],)"
              uR"("unreadable":[{"title":"Chapter 2","reason":"table","path":"Files/Data/X/content.rtf"}],)"
              uR"("images":[{"title":"Chapter 1","reason":"pictures became placeholders"}],"notesCarried":0,)"
              uR"("documentNotes":0,"objectsLeftOut":0,"snapshotsNotImported":0,"preflightWarnings":["A warning."],)"
              uR"("moved":[],"placeholders":[],"characters":0,"places":0,"planNotes":0})"_s);
    const ImportNote a{u"T"_s, u"r"_s, std::nullopt};
    // An absent path and an empty one are different values, and equality must keep them apart.
    EXPECT_NE(a, (ImportNote{u"T"_s, u"r"_s, u""_s}));
}

} // namespace
