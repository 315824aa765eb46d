/*
 * Puts preflight findings into the sentences an import shows, and turns the finished import's
 * report into JSON. The sentences are chosen by issue code in one switch, with small helpers
 * reading counts, host names and folder names out of an issue's detail map. A detail that is
 * absent or holds another type never fails; the helper falls back to a default. The warning and
 * blocker lists both go through that switch but treat a code without a sentence differently:
 * warnings drop it, blockers show the issue's own message. Nothing here keeps state between calls.
 */
#include "importwording.h"

using namespace Qt::StringLiterals;

namespace tolvi::scriv {

namespace {

// Keeps the list's order, and an empty list gives an empty array, so the report's note keys are
// present even when there is nothing to tell.
json::Value notesJson(const QList<ImportNote> &notes)
{
    json::Array out;
    out.reserve(notes.size());
    for (const ImportNote &n : notes)
        out.append(n.toJson());
    return out;
}

// "totalPaths" when the list was shortened, else the paths, else one.
qint64 countOf(const PreflightIssue &issue)
{
    // The type is tested before std::get, which would throw on another alternative; a total that
    // isn't a qint64 is passed over and the paths are counted instead.
    if (const PreflightValue *total = issue.detail.value(u"totalPaths"); total && std::holds_alternative<qint64>(*total))
        return std::get<qint64>(*total);
    // An issue without paths still stands for one finding, so the sentence doesn't say "0
    // document(s)". With totalPaths 250 and 20 paths listed the result is 250; with 3 paths and no
    // total it is 3.
    return issue.paths.isEmpty() ? 1 : issue.paths.size();
}

// The result brings its own leading space and no full stop, so it can be spliced straight after
// "open". A host of "studio" gives "open on studio."; with no lock map, no host or an empty one
// the sentence closes as "open."
QString hostPart(const PreflightIssue &issue)
{
    const PreflightValue *lock = issue.detail.value(u"lock");
    if (!lock || !std::holds_alternative<OrderedTextMap>(*lock))
        return {};
    const std::optional<QString> host = std::get<OrderedTextMap>(*lock).value(QStringLiteral("host"));
    return host && !host->isEmpty() ? u" on "_s + *host : QString();
}

// Without a list of names the sentence falls back to naming all three candidates. A list of
// Research and Trash reads "has no Research, Trash folder".
QString missingFolders(const PreflightIssue &issue)
{
    const PreflightValue *missing = issue.detail.value(u"missing");
    if (!missing || !std::holds_alternative<QStringList>(*missing))
        return QStringLiteral("Draft, Research or Trash");
    return std::get<QStringList>(*missing).join(u", ");
}

} // namespace

json::Value ImportNote::toJson() const
{
    json::Object out{{u"title"_s, title}, {u"reason"_s, reason}};
    // Tests whether a path was set, not whether it has text: an empty but present path is still
    // written.
    if (path)
        out.insert(u"path"_s, *path);
    return out;
}

// The keys are spelled out by hand, so a member added to the struct stays out of the JSON until it
// gets a line here.
json::Value ScrivImportReport::toJson() const
{
    // These are plain strings rather than notes, so notesJson can't take them and they are copied
    // one by one.
    json::Array warnings;
    for (const QString &w : preflightWarnings)
        warnings.append(w);
    return json::Object{
        {u"projectTitle"_s, projectTitle},
        {u"documents"_s, documents},
        {u"draftDocuments"_s, draftDocuments},
        {u"draftWords"_s, draftWords},
        {u"words"_s, words},
        {u"folders"_s, folders},
        {u"researchFiles"_s, notesJson(researchFiles)},
        {u"skipped"_s, notesJson(skipped)},
        {u"oddParagraphs"_s, notesJson(oddParagraphs)},
        {u"unreadable"_s, notesJson(unreadable)},
        {u"images"_s, notesJson(images)},
        {u"notesCarried"_s, notesCarried},
        {u"documentNotes"_s, documentNotes},
        {u"objectsLeftOut"_s, objectsLeftOut},
        {u"snapshotsNotImported"_s, snapshotsNotImported},
        {u"preflightWarnings"_s, warnings},
        {u"moved"_s, notesJson(moved)},
        {u"placeholders"_s, notesJson(placeholders)},
        {u"characters"_s, characters},
        {u"places"_s, places},
        {u"planNotes"_s, planNotes},
    };
}

// An absent result is a normal answer and each caller must decide what it means. The switch has no
// default, which lets a compiler warn when a new PreflightCode is left without a case.
std::optional<QString> importWording(const PreflightIssue &issue)
{
    // Worked out once ahead of the switch, though only the missing content, missing media and
    // unreadable content sentences use it. QString::number adds no digit grouping, so 1200 shows
    // as "1200".
    const QString count = QString::number(countOf(issue));
    switch (issue.code) {
    case PreflightCode::ScrivxMissing:
        return u"This folder isn’t a Scrivener project: it has no .scrivx file inside. Choose the folder whose name "
               u"ends in .scriv."_s;
    case PreflightCode::ZippedProject:
        return u"This folder holds a zipped project or a Scrivener backup. Choose the .zip file itself instead, or "
               u"unzip it first."_s;
    case PreflightCode::PreScrivxProject:
        return u"This is a Scrivener 1.0 project. Open it once in a current Scrivener to update it, then import it."_s;
    case PreflightCode::MultipleScrivx:
        return u"This project has more than one .scrivx file, usually a sync conflict copy. Open it in Scrivener to "
               u"keep the right one, then import it."_s;
    case PreflightCode::ScrivxUnreadable:
        return u"The project’s main file (.scrivx) is damaged. Open the project in Scrivener first, which can "
               u"usually repair it."_s;
    case PreflightCode::NotAScrivenerProject:
        return u"The .scrivx file in this folder isn’t a Scrivener project."_s;
    case PreflightCode::BinderMissing:
        return u"The project’s main file has no list of documents in it. Open the project in Scrivener first."_s;
    case PreflightCode::MobileBinderMissing:
        return u"This project was made on an iPhone or iPad and hasn’t finished syncing. Let Scrivener for iOS "
               u"finish, or open it on a computer first."_s;
    case PreflightCode::UnsupportedFormatVersion:
        return u"This project was saved by a version of Scrivener that Tolvi doesn’t know yet."_s;
    case PreflightCode::UserLock:
        // The check alone knows whether the lock was left by another copy;
        // its sentence says so.
        if (!issue.message.isEmpty())
            return issue.message;
        // Reached only when the check left no message; this wording can name the host but not say
        // whose lock it is.
        return u"Scrivener may have this project open"_s + hostPart(issue)
            + u". Tolvi only reads it, but if Scrivener is saving right now the copy could miss the latest changes. "
              u"Close Scrivener first if you can."_s;
    case PreflightCode::SyncConflicts:
        return u"Your sync app left conflict copies inside this project. Tolvi imports the main copy and ignores the "
               u"conflicted ones."_s;
    case PreflightCode::CloudPlaceholders:
        return u"Some files haven’t been downloaded from the cloud yet, so they will be missing from the copy. Make "
               u"the project available offline first for a complete import."_s;
    case PreflightCode::LayoutMismatch:
        return u"This project’s files are laid out unusually. Tolvi reads them where they are; check the imported "
               u"copy."_s;
    case PreflightCode::PendingMobileChanges:
        return u"This project has changes from Scrivener for iOS that a computer hasn’t merged yet. The copy won’t "
               u"include them. Open the project in Scrivener on a computer first for a complete import."_s;
    case PreflightCode::EncodingFallback:
        return u"Some titles were saved in an old character set, so a few letters may look wrong."_s;
    case PreflightCode::DuplicateIds:
        return u"Some items in this project share an id. Each is imported as its own document."_s;
    case PreflightCode::MissingRootFolder:
        return u"This project has no "_s + missingFolders(issue) + u" folder; Tolvi makes an empty one."_s;
    case PreflightCode::MissingContent:
        return count
            + u" document(s) had text when Scrivener last saw them, but their files are missing; sync probably "
              u"hasn’t finished. They will import empty. Wait for sync to finish for a complete import."_s;
    case PreflightCode::MissingMedia:
        return count + u" PDF, picture or other file(s) are missing from the project."_s;
    case PreflightCode::UnreadableContent:
        return count
            + u" document file(s) can’t be read (empty, cut short or not downloaded). They will import with "
              u"whatever text can be read."_s;
    case PreflightCode::LargeProject:
        return u"This is a large project, so importing it will take a while and use more storage."_s;
    // No sentence for these: as warnings they vanish from the list, as blockers they appear with
    // their own message.
    case PreflightCode::LegacyFormat:
    case PreflightCode::MobileStub:
    case PreflightCode::UnknownItemTypes:
    case PreflightCode::Attachments:
    case PreflightCode::OrphanDataFolders:
    case PreflightCode::SearchIndexStale:
    case PreflightCode::UnknownXml:
        return std::nullopt;
    }
    // Every case above returns, so this is reached only by a value outside the listed codes, which
    // is then treated as unworded.
    return std::nullopt;
}

// The result can be shorter than the report's warnings, so positions in the two lists must not be
// matched up.
QStringList importWarnings(const PreflightReport &report)
{
    QStringList out;
    for (const PreflightIssue &issue : report.warnings()) {
        if (std::optional<QString> s = importWording(issue))
            out.append(*s);
    }
    return out;
}

QStringList importBlockers(const PreflightReport &report)
{
    QStringList out;
    // Each blocker adds exactly one entry, since value_or puts the issue's message in place of an
    // absent sentence. A blocker is therefore not lost when its code has no wording.
    for (const PreflightIssue &issue : report.blockers())
        out.append(importWording(issue).value_or(issue.message));
    return out;
}

} // namespace tolvi::scriv
