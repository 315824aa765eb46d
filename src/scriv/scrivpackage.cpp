/*
 * Opens a Scrivener project for reading and reports what stands in the way or deserves a warning.
 * PackageOpener works through phases in slices: it lists the files, parses the binder, reads
 * synopses, rebuilds the items with their files attached, then runs the checks. Findings gather in
 * m_issues; a blocking one ends the run and withholds the package. The resulting ScrivPackage
 * shares the storage and keeps the stats taken at listing time, so that its later reads can be
 * held against the state of the files that was first seen.
 */
#include "scrivpackage.h"
#include "packageopener_p.h"

#include "decodetext.h"
#include "itemfileresolver.h"
#include "scrivlockinfo.h"
#include "scrivxparser.h"
#include "spandocument.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvi::scriv {

namespace {

// A project is called large once it goes over either limit; reaching one exactly is not enough.
// The byte limit is 500.0 in the MB that the message shows (524288000 / 1048576).
constexpr qint64 largeItemCount = 5000;
constexpr qint64 largeByteCount = 524288000;

QStringView lastSegment(QStringView path)
{
    // Without a "/" lastIndexOf gives -1, so the whole path comes back.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString plural(qsizetype count, QStringView one, QStringView many)
{
    return QString::number(count) + u' ' + (count == 1 ? one : many).toString();
}

// The package's files begin with one RTF test each; a zip entry or a large
// file is read only as far as the test needs.
bool readsAsRtf(const ScrivStorage &storage, const QString &path)
{
    qsizetype want = 64;
    for (;;) {
        // A file that cannot be read gives false and so ends up among the unreadable ones.
        const std::optional<QByteArray> bytes = storage.readPrefix(path, want);
        if (!bytes)
            return false;
        // Decided once something other than the skipped white space shows up
        // with five bytes after it, or once the file ended within the prefix.
        qsizetype at = bytes->startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (at < bytes->size()) {
            const char c = bytes->at(at);
            if (c != 9 && c != 10 && c != 13 && c != 32)
                break;
            ++at;
        }
        if (bytes->size() < want || bytes->size() - at >= 5)
            return looksLikeRtf(*bytes);
        // The prefix grows from 64 to 256 to 1024 bytes and so on, so only a file that opens with
        // a long run of white space is read further.
        want *= 4;
    }
}

// Gives the trimmed text of the root's child `first` and, through secondOut, that of `second`. An
// absent element gives an empty string, while absent bytes or broken XML give nullopt and leave
// secondOut untouched, so a caller may rely on secondOut only when a text came back.
std::optional<QString> settingsRoot(const std::optional<QByteArray> &bytes, QStringView first, QStringView second,
                                    std::optional<QString> *secondOut)
{
    if (!bytes)
        return std::nullopt;
    try {
        const SpanDocument doc = SpanDocument::parse(QString::fromUtf8(*bytes));
        const SpanElement &root = doc.root();
        const SpanElement *a = root.child(first);
        QString text = a ? text::trim(a->text()) : QString();
        if (secondOut) {
            const SpanElement *b = root.child(second);
            *secondOut = b ? text::trim(b->text()) : QString();
        }
        return text;
    } catch (const SpanXmlException &) {
        return std::nullopt;
    }
}

} // namespace

// Keeps at most maxIssuePaths paths in an issue and then records the full number as "totalPaths".
// Callers work their counts into the message beforehand, so the text still gives the full number
// after the cut.
void PackageOpener::add(PreflightCode code, const QString &message, QStringList paths, PreflightDetail detail)
{
    const qsizetype total = paths.size();
    if (total > maxIssuePaths) {
        paths = paths.first(maxIssuePaths);
        detail.insert(u"totalPaths"_s, qint64(total));
    }
    m_issues.append({code, message, std::move(paths), std::move(detail)});
}

// Adds the issue and ends the run: the Done phase makes advance() stop, and m_blocked makes
// result() withhold the package. The caller still has to return false itself.
void PackageOpener::block(PreflightCode code, const QString &message, QStringList paths, PreflightDetail detail)
{
    add(code, message, std::move(paths), std::move(detail));
    m_blocked = true;
    m_phase = Phase::Done;
}

// The package is null until attachDone() has built m_project, and stays null after a block. The
// report holds the issues found so far, so it is complete only once advance() has returned false.
ScrivOpenResult PackageOpener::result() const
{
    ScrivOpenResult out{PreflightReport(m_issues), nullptr};
    if (!m_blocked && m_project)
        out.package = std::make_shared<const ScrivPackage>(m_storage, m_index, *m_project, m_seen);
    return out;
}

// Charges one read to the budget of the current advance() call, whether or not the read succeeds.
std::optional<QByteArray> PackageOpener::readItemFile(const QString &path)
{
    --m_budget;
    return m_storage->read(path);
}

// Finds and parses the binder and settles the layout. Each return of false follows a block(). On
// true, m_parsed and m_resolver are set and every item stands in m_order, which the Synopses phase
// builds on.
bool PackageOpener::begin()
{
    // Each file's stat is taken as its folder is listed: what the reads
    // later check the file against, and the sizes of the whole.
    ScrivListing listing = m_storage->listWithStats();
    m_seen = std::move(listing.stats);
    // ScrivPackage::seen() takes the position of a path in the index as the position of its stat
    // in m_seen, so both must come from the same listing and keep the same order.
    m_index = PackageIndex(std::move(listing.paths));
    const QStringList &paths = m_index.paths();
    QStringList topLevel;
    QStringList binderFiles;
    for (const QString &p : paths) {
        if (p.contains(u'/'))
            continue;
        topLevel.append(p);
        if (p.toLower().endsWith(u".scrivx"))
            binderFiles.append(p);
    }

    // Conflict copies and cloud placeholders are only noted and do not stop the opening. A
    // conflict copy of the binder itself, such as "Novel (conflicted copy).scrivx" beside
    // "Novel.scrivx", also counts as a second binder file and blocks further down.
    QStringList conflicts;
    QStringList placeholders;
    for (const QString &p : paths) {
        if (isSyncConflictName(lastSegment(p)))
            conflicts.append(p);
        if (p.toLower().endsWith(u".icloud"))
            placeholders.append(p);
    }
    if (!conflicts.isEmpty())
        add(PreflightCode::SyncConflicts,
            u"This project contains "_s + plural(conflicts.size(), u"sync conflict copy", u"sync conflict copies")
                + u". Resolve them in desktop Scrivener and your sync app first; Tolvi opens it read-only until then."_s,
            conflicts);
    if (!placeholders.isEmpty())
        add(PreflightCode::CloudPlaceholders,
            QString::number(placeholders.size())
                + u" file(s) are cloud placeholders that have not been downloaded yet. Make the folder available "
                  u"offline, then reopen."_s,
            placeholders);

    if (binderFiles.isEmpty()) {
        QStringList zips;
        for (const QString &p : topLevel) {
            if (p.toLower().endsWith(u".zip"))
                zips.append(p);
        }
        // Without a .scrivx file the most telling cause is looked for first: an old
        // binder.scrivproj goes before a zip, so an old project that happens to hold a zip is
        // still reported as an old project.
        if (m_index.contains(u"binder.scrivproj"_s)) {
            block(PreflightCode::PreScrivxProject,
                  u"This is a Scrivener 1.0 project (binder.scrivproj). Open it once in a current Scrivener to upgrade "
                  u"it."_s,
                  {u"binder.scrivproj"_s});
        } else if (!zips.isEmpty()) {
            block(PreflightCode::ZippedProject,
                  u"This folder holds a zipped project or backup. Unzip it, then open the .scriv folder."_s, zips);
        } else {
            // The recovery copies are only named in the report and change its message; neither is
            // read in place of the binder.
            QStringList recovery;
            for (const QString &p : {u"Files/binder.backup"_s, u"Files/binder.autosave"_s}) {
                if (const std::optional<QString> stored = m_index.resolve(p))
                    recovery.append(*stored);
            }
            block(PreflightCode::ScrivxMissing,
                  recovery.isEmpty()
                      ? u"No .scrivx file: this folder is not a Scrivener project, or its binder file is missing."_s
                      : u"The binder file (.scrivx) is missing. Scrivener's own recovery copies exist; restore the "
                        u"project in desktop Scrivener (File ▸ Back Up ▸ Restore) rather than here."_s,
                  recovery);
        }
        return false;
    }
    // With several binder files there is no rule for choosing one, so the writer has to decide.
    if (binderFiles.size() > 1) {
        block(PreflightCode::MultipleScrivx,
              u"This project has "_s + QString::number(binderFiles.size())
                  + u" binder files (.scrivx), usually a sync conflict copy. Keep the right one in desktop Scrivener, "
                    u"then reopen."_s,
              binderFiles);
        return false;
    }

    m_binderFile = binderFiles.first();
    // Looked at before it is read, and read no further than the cap, should
    // its size have been misstated or grown.
    const auto binderTooLarge = [&] {
        block(PreflightCode::ScrivxUnreadable,
              u"The binder file "_s + m_binderFile + u" is larger than "_s
                  + QString::number(maxBinderFileBytes / (1024 * 1024))
                  + u" MB, more than Tolvi reads. Open the project in desktop Scrivener first."_s,
              {m_binderFile});
        return false;
    };
    if (const std::optional<ScrivFileStat> st = m_storage->stat(m_binderFile); st && st->size > maxBinderFileBytes)
        return binderTooLarge();
    // One byte more than the cap is asked for: a file of exactly the cap passes, while a larger
    // one shows itself by the extra byte. This also covers a file for which stat gave nothing.
    std::optional<QByteArray> binderBytes = m_storage->readPrefix(m_binderFile, maxBinderFileBytes + 1);
    if (binderBytes && binderBytes->size() > maxBinderFileBytes)
        return binderTooLarge();
    // A file that vanished since the listing reads as empty, which no parser takes.
    const DecodedText binderText = decodeText(std::move(binderBytes).value_or(QByteArray()));
    binderBytes.reset();
    if (binderText.fellBack)
        add(PreflightCode::EncodingFallback,
            u"The binder file is not valid UTF-8; it was read as Latin-1, so some titles may look wrong."_s,
            {m_binderFile});
    std::shared_ptr<const SpanDocument> binderDoc;
    try {
        binderDoc = ScrivxParser::parseDocument(binderText.text);
    } catch (const ScrivxException &e) {
        block(PreflightCode::ScrivxUnreadable,
              u"The binder file is damaged ("_s + e.message() + u"). Open the project in desktop Scrivener first."_s,
              {m_binderFile});
        return false;
    }
    // Well-formed XML is not enough: the root element's name is compared exactly, case included.
    const QString rootName = binderDoc->root().name();
    if (rootName != u"ScrivenerProject") {
        block(PreflightCode::NotAScrivenerProject,
              u"The .scrivx file is XML but not a Scrivener project (<"_s + rootName + u">)."_s, {m_binderFile});
        return false;
    }

    // Which folder really holds files is weighed against the version further down, as the two can
    // disagree.
    const bool hasData = !m_index.filesUnder(u"Files/Data"_s).isEmpty();
    const bool hasDocs = !m_index.filesUnder(u"Files/Docs"_s).isEmpty();
    std::shared_ptr<const SpanDocument> document = binderDoc;
    std::shared_ptr<const SpanDocument> stubDocument;
    QString binderPath = m_binderFile;

    // For a stub the version attribute is not examined. The document from Mobile/binder.mob
    // becomes the binder, and the stub goes to the parser beside it.
    if (ScrivxParser::isMobileStub(*binderDoc)) {
        // If the index does not have the file, the usual path is still used, both for the read and
        // for naming the file in the message.
        const QString mobilePath = m_index.resolve(u"Mobile/binder.mob"_s).value_or(u"Mobile/binder.mob"_s);
        const std::optional<QByteArray> bytes = m_storage->read(mobilePath);
        std::shared_ptr<const SpanDocument> mobileDoc;
        if (bytes) {
            try {
                mobileDoc = ScrivxParser::parseDocument(decodeText(*bytes).text);
                // XML with another root is dropped like a damaged file, so the message says
                // "unreadable"; "missing" is kept for a read that gave no bytes.
                if (mobileDoc->root().name() != u"ScrivenerProject")
                    mobileDoc.reset();
            } catch (const ScrivxException &) {
                mobileDoc.reset();
            }
        }
        if (!mobileDoc) {
            block(PreflightCode::MobileBinderMissing,
                  u"This project was created on iOS and its binder (Mobile/binder.mob) is "_s
                      + (bytes ? u"unreadable"_s : u"missing"_s)
                      + u". Let Scrivener for iOS finish syncing, or open it on the desktop first."_s,
                  {mobilePath});
            return false;
        }
        add(PreflightCode::MobileStub,
            u"This project was created on iOS and has not been opened on the desktop yet. Tolvi reads it, but will "
            u"not change it."_s,
            {mobilePath});
        m_layout = ScrivLayout::Mobile;
        document = mobileDoc;
        binderPath = mobilePath;
        stubDocument = binderDoc;
    } else {
        const std::optional<QString> attribute = binderDoc->root().attr(u"Version");
        static const QRegularExpression versionRe = text::ecmaRegex(u"^(\\d+)\\.(\\d+)$");
        // The version must be two runs of digits around one dot: "2.0" gives major 2, while "2"
        // and "2.0.1" do not match. A first number too long for qint64 leaves numeric false and is
        // refused like an unknown version.
        const QRegularExpressionMatch m = versionRe.match(text::withoutLoneSurrogates(attribute.value_or(QString())));
        bool numeric = false;
        const qint64 major = m.hasMatch() ? m.captured(1).toLongLong(&numeric) : 0;
        if (!numeric || (major != 1 && major != 2)) {
            // The detail tells an absent attribute (monostate) from one with an unsupported text,
            // which is passed on as written.
            if (!attribute)
                block(PreflightCode::UnsupportedFormatVersion,
                      u"The binder file has no format version, so Tolvi cannot tell how to read it."_s, {m_binderFile},
                      {{u"version"_s, std::monostate{}}});
            else
                block(PreflightCode::UnsupportedFormatVersion,
                      u"This project uses Scrivener file format "_s + *attribute + u", which Tolvi does not know yet."_s,
                      {m_binderFile}, {{u"version"_s, *attribute}});
            return false;
        }
        if (major == 2) {
            m_layout = ScrivLayout::Data;
            // The version decides the layout unless files are found only in the other layout's
            // folder. With files in both folders, or in neither, the version stands. The branch
            // for major 1 mirrors this.
            if (!hasData && hasDocs) {
                add(PreflightCode::LayoutMismatch,
                    u"The binder says Scrivener 3, but the files are in the Scrivener 2 layout (Files/Docs)."_s,
                    {m_binderFile});
                m_layout = ScrivLayout::Docs;
            }
        } else {
            add(PreflightCode::LegacyFormat,
                u"This project is in the Scrivener 1/2 format (version "_s + *attribute
                    + u"). Tolvi can read and import it; to use it as a connected project, open it once in Scrivener "
                      u"3 to upgrade it."_s,
                {m_binderFile}, {{u"version"_s, *attribute}});
            m_layout = ScrivLayout::Docs;
            if (!hasDocs && hasData) {
                add(PreflightCode::LayoutMismatch,
                    u"The binder says Scrivener 1/2, but the files are in the Scrivener 3 layout (Files/Data)."_s,
                    {m_binderFile});
                m_layout = ScrivLayout::Data;
            }
        }
    }

    // The version text is optional: if the file cannot be read, the parser is given nullopt and
    // the opening goes on.
    std::optional<QString> versionText;
    const QString versionPath = m_index.resolve(u"Files/version.txt"_s).value_or(u"Files/version.txt"_s);
    if (const std::optional<QByteArray> bytes = m_storage->read(versionPath))
        versionText = text::trim(decodeText(*bytes).text);

    try {
        m_parsed = ScrivxParser::parse(document, binderPath, m_layout, stubDocument, versionText);
    } catch (const ScrivxException &e) {
        block(PreflightCode::BinderMissing, u"The binder file has no binder ("_s + e.message() + u")."_s, {binderPath});
        return false;
    }

    // The resolver is made only now because it needs the final layout, which the folders found may
    // have changed from what the version says.
    m_resolver.emplace(m_index, m_layout);
    for (const ScrivItemPtr &item : m_parsed->items())
        collect(item);
    return true;
}

// Walks depth first, each parent before its children, and resolves every item's files. m_order and
// the keys of m_attached are raw pointers into the tree that m_parsed holds, so they are valid
// only as long as m_parsed is.
void PackageOpener::collect(const ScrivItemPtr &item)
{
    m_order.append(item.get());
    m_attached.insert(item.get(), {m_resolver->resolve(*item), std::nullopt});
    for (const ScrivItemPtr &child : item->children)
        collect(child);
}

// Copies an item with its files and synopsis attached. The children are copied first, because the
// parent's copy takes the finished list.
ScrivItemPtr PackageOpener::rebuilt(const ScrivItemPtr &item) const
{
    QList<ScrivItemPtr> children;
    children.reserve(item->children.size());
    for (const ScrivItemPtr &child : item->children)
        children.append(rebuilt(child));
    const Attached &a = m_attached[item.get()];
    return item->withFiles(a.files, a.synopsis, std::move(children));
}

// Turns the parsed project into the final one, whose items carry their files and synopses. It
// needs m_parsed and m_attached filled and empties them, so it can run only once for each parse.
void PackageOpener::attachDone()
{
    ScrivProject::Fields fields = m_parsed->fields();
    fields.items.clear();
    for (const ScrivItemPtr &item : m_parsed->items())
        fields.items.append(rebuilt(item));
    m_project.emplace(std::move(fields));
    // m_attached and m_order point into the items released here, so they are emptied along with
    // them. m_items is taken from the new project, whose items live on.
    m_parsed.reset();
    m_attached.clear();
    m_order.clear();
    m_items = m_project->allItems();
}

void PackageOpener::lockCheck()
{
    const std::optional<QString> lockPath = m_index.resolve(u"Files/user.lock"_s);
    if (!lockPath)
        return;
    // A lock file that cannot be read counts as empty text: the lock is still reported, with
    // "another computer" as its host.
    const ScrivLockInfo lock = ScrivLockInfo::parse(decodeText(m_storage->read(*lockPath).value_or(QByteArray())).text);
    const QString host = lock.host().value_or(u"another computer"_s);
    const std::optional<QString> projectName = lock.projectName();
    // Only a lock that names another project is taken for a leftover: a lock for
    // "/Work/Novel.scriv" met while m_name is "Novel copy.scriv" gives LikelyStale. The same name,
    // or no name in the lock, gives PossiblyOpen. The comparison is case-sensitive.
    const LockAssessment assessment =
        projectName && *projectName != m_name ? LockAssessment::LikelyStale : LockAssessment::PossiblyOpen;
    const QString message = assessment == LockAssessment::LikelyStale
        ? u"Scrivener left a lock from \""_s + lock.projectPath().value_or(QString()) + u"\" on "_s + host
            + u". This copy has a different name, so the lock is probably left over from a copy or a crash. Tolvi "
              u"opens it read-only and never removes the lock."_s
        : u"Open on "_s + host
            + u" (or left over from a crash). Scrivener writes no time or process into its lock, so Tolvi cannot tell "
              u"which. Close the project in Scrivener on "_s
            + host + u" and let sync finish; Tolvi opens it read-only meanwhile and never removes the lock."_s;
    add(PreflightCode::UserLock, message, {*lockPath}, {{u"assessment"_s, assessment}, {u"lock"_s, lock.values()}});
}

void PackageOpener::mobileCheck()
{
    // In the Mobile layout the binder was itself read from the Mobile folder, so files there are
    // no sign of unmerged changes.
    if (m_layout == ScrivLayout::Mobile)
        return;
    const bool mobileFiles = !m_index.filesUnder(u"Mobile"_s).isEmpty();
    const std::optional<QString> desktopMobile = m_index.resolve(u"Files/binder.mob"_s);
    bool newer = false;
    if (desktopMobile) {
        const std::optional<ScrivFileStat> mob = m_storage->stat(*desktopMobile);
        const std::optional<ScrivFileStat> binder = m_storage->stat(m_binderFile);
        // Counts as newer only if both stats are known and the time is strictly later; equal times
        // do not count.
        newer = mob && binder && mob->modified > binder->modified;
    }
    if (!mobileFiles && !newer)
        return;
    QStringList paths;
    if (mobileFiles)
        paths.append(u"Mobile/"_s);
    // Files/binder.mob is listed whenever it exists, even if the files under Mobile/ alone raised
    // the issue.
    if (desktopMobile)
        paths.append(*desktopMobile);
    add(PreflightCode::PendingMobileChanges,
        u"This project has changes from Scrivener for iOS that the desktop has not merged yet. Open it in desktop "
        u"Scrivener first; until then Tolvi shows it without those changes, read-only."_s,
        paths);
}

// Runs the checks that need the finished item list but none of the document texts. It relies on
// m_project and m_items, so it has to come after attachDone(). What it finds is reported without
// blocking.
void PackageOpener::checksBeforeContents()
{
    lockCheck();
    mobileCheck();

    QHash<QString, qint64> idCounts;
    QStringList idOrder;
    for (const ScrivItemPtr &item : m_items) {
        // Ids are compared in upper case, so two that differ only in case count as repeated. A
        // QHash has no fixed order, hence idOrder, which keeps the ids by first appearance for the
        // report.
        const QString id = item->id().toUpper();
        if (idCounts[id]++ == 0)
            idOrder.append(id);
    }
    QStringList repeated;
    for (const QString &id : idOrder) {
        if (idCounts[id] > 1)
            repeated.append(id);
    }
    if (!repeated.isEmpty())
        add(PreflightCode::DuplicateIds,
            QString::number(repeated.size()) + u" binder item id(s) appear more than once."_s, {},
            {{u"ids"_s, repeated}});

    QStringList missing;
    const std::pair<QStringView, QStringView> roots[] = {
        {u"DraftFolder", u"Draft"}, {u"ResearchFolder", u"Research"}, {u"TrashFolder", u"Trash"}};
    for (const auto &[type, label] : roots) {
        if (!m_project->_rootOfType(ScrivItemType{type.toString()}))
            missing.append(label.toString());
    }
    if (!missing.isEmpty())
        add(PreflightCode::MissingRootFolder, u"The binder has no "_s + missing.join(u", ") + u" folder."_s, {},
            {{u"missing"_s, missing}});

    PreflightCounts unknown;
    PreflightCounts attachments;
    QStringList missingMedia;
    // Counts in a list of pairs, so that the types keep the order in which they first appear: A,
    // B, A gives A 2, B 1. The linear search suits the short list of distinct types.
    const auto count = [](PreflightCounts &counts, const QString &key) {
        for (auto &[k, n] : counts) {
            if (k == key) {
                ++n;
                return;
            }
        }
        counts.append({key, 1});
    };
    qint64 attachmentCount = 0;
    for (const ScrivItemPtr &item : m_items) {
        if (!item->type.isKnown())
            count(unknown, item->type.type);
        if (item->type.isAttachment()) {
            count(attachments, item->type.type);
            ++attachmentCount;
            // Only an item with a media reference whose file does not exist is listed; an
            // attachment without a reference is counted but not reported as missing.
            if (item->files && item->files->media && !item->files->media->exists)
                missingMedia.append(item->files->media->path);
        }
    }
    if (!unknown.isEmpty()) {
        QStringList names;
        for (const auto &entry : unknown)
            names.append(entry.first);
        add(PreflightCode::UnknownItemTypes,
            u"Some binder items have types Tolvi does not know ("_s + names.join(u", ")
                + u"). They are shown as plain items and kept exactly as they are."_s,
            {}, {{u"types"_s, unknown}});
    }
    if (!attachments.isEmpty())
        add(PreflightCode::Attachments,
            QString::number(attachmentCount)
                + u" PDF, image, web or other file item(s) are carried as research attachments: viewable, not "
                  u"editable."_s,
            {}, {{u"types"_s, attachments}});
    if (!missingMedia.isEmpty())
        add(PreflightCode::MissingMedia,
            QString::number(missingMedia.size()) + u" attachment file(s) are missing; sync may not have finished."_s,
            missingMedia);

    searchIndexChecks();
}

// Uses Scrivener's search index as a hint to texts that have gone missing. An index that is
// absent, cannot be read or is not well-formed ends the check without an issue, since nothing else
// depends on it.
void PackageOpener::searchIndexChecks()
{
    const std::optional<QString> indexPath = m_index.resolve(
        m_layout == ScrivLayout::Mobile ? u"Mobile/search.indexes"_s : u"Files/search.indexes"_s);
    if (!indexPath)
        return;
    const std::optional<QByteArray> bytes = m_storage->read(*indexPath);
    if (!bytes)
        return;
    std::optional<SpanDocument> doc;
    try {
        doc.emplace(SpanDocument::parse(decodeText(*bytes).text));
    } catch (const SpanXmlException &) {
        return;
    }
    const std::optional<ScrivFileStat> indexStat = m_storage->stat(*indexPath);
    const std::optional<ScrivFileStat> binderStat = m_storage->stat(m_project->binderPath());
    // Without both stats the age cannot be judged and nothing is reported. A stale index is still
    // used for the check below.
    if (indexStat && binderStat && indexStat->modified < binderStat->modified)
        add(PreflightCode::SearchIndexStale,
            u"Scrivener's search index is older than the binder; it is only used as a hint."_s, {*indexPath});

    QStringList missing;
    if (const SpanElement *documents = doc->root().child(u"Documents")) {
        const auto &byId = m_project->_byId();
        for (const SpanElement *d : documents->childrenNamed(u"Document")) {
            const std::optional<QString> id = d->attr(u"ID");
            if (!id)
                continue;
            // Only an entry with some text besides white space shows that the item once had
            // content; an item that was always empty may well have no file.
            const SpanElement *textElement = d->child(u"Text");
            if (!textElement || text::trim(textElement->text()).isEmpty())
                continue;
            const auto it = byId.constFind(id->toUpper());
            if (it == byId.constEnd())
                continue;
            const ScrivItem &item = *it->item;
            if (item.type.isAttachment() || !item.files || item.files->content.exists)
                continue;
            // A placeholder for this content file has already been reported by begin() among the
            // cloud placeholders, so it is not reported again as missing.
            if (item.files->folder && m_index.contains(*item.files->folder + u"/.content.rtf.icloud"_s))
                continue;
            missing.append(item.files->content.path);
        }
    }
    if (!missing.isEmpty())
        add(PreflightCode::MissingContent,
            QString::number(missing.size())
                + u" document(s) had text when Scrivener last indexed them, but their files are missing. Sync "
                  u"probably has not finished; wait for it, then reopen."_s,
            missing);
}

// Runs once the Contents phase has tried every file, because only then is m_unreadable complete.
void PackageOpener::checksAfterContents()
{
    if (!m_unreadable.isEmpty())
        add(PreflightCode::UnreadableContent,
            QString::number(m_unreadable.size())
                + u" document file(s) are not readable RTF (empty, cut short, or not downloaded)."_s,
            m_unreadable);

    // Data folders are matched to items by uuid, with both sides in upper case. The Docs layout is
    // left out of this check.
    if (m_layout != ScrivLayout::Docs) {
        QSet<QString> uuids;
        for (const ScrivItemPtr &item : m_items) {
            if (item->uuid)
                uuids.insert(item->uuid->toUpper());
        }
        QStringList orphans;
        const QStringList candidates =
            m_index.directChildDirs(m_layout == ScrivLayout::Mobile ? u"Mobile/Data"_s : u"Files/Data"_s);
        for (const QString &folder : candidates) {
            if (!uuids.contains(lastSegment(folder).toString().toUpper()))
                orphans.append(folder);
        }
        if (!orphans.isEmpty())
            add(PreflightCode::OrphanDataFolders,
                QString::number(orphans.size()) + u" data folder(s) belong to no binder item and are ignored."_s,
                orphans);
    }

    QStringList rootElements;
    for (const SpanElement *e : m_project->unknownElements())
        rootElements.append(e->name());
    QSet<QString> itemSet;
    for (const ScrivItemPtr &item : m_items) {
        for (const SpanElement *e : item->unknownElements())
            itemSet.insert(e->name());
        // The prefix keeps an unknown metadata element apart from an unknown item element of the
        // same name. The set holds each name once, however many items carry it.
        for (const SpanElement *e : item->unknownMetaData())
            itemSet.insert(u"MetaData/"_s + e->name());
    }
    QStringList itemElements(itemSet.begin(), itemSet.end());
    // A QSet is iterated in no fixed order; sorting gives the same report each time.
    std::sort(itemElements.begin(), itemElements.end());
    QStringList rootAttributes;
    for (const SpanAttribute &a : m_project->unknownAttributes())
        rootAttributes.append(a.name);
    if (!rootElements.isEmpty() || !itemElements.isEmpty() || !rootAttributes.isEmpty())
        add(PreflightCode::UnknownXml,
            u"The binder file has elements Tolvi does not know; they are kept exactly as written."_s, {},
            {{u"rootElements"_s, rootElements},
             {u"itemElements"_s, itemElements},
             {u"rootAttributes"_s, rootAttributes}});
}

// Does one slice of the opening and returns true while there is more to do; false means finished
// or blocked, and result() tells which. Each turn of the loop takes one step of the current phase.
// The budget limits only the reads of item files: begin() and the two groups of checks run whole
// within a single step.
bool PackageOpener::advance()
{
    // Set afresh on each call, so reads left over from one slice do not carry into the next.
    m_budget = readsPerSlice;
    while (m_budget > 0) {
        switch (m_phase) {
        case Phase::Begin:
            if (!begin())
                return false;
            m_phase = Phase::Synopses;
            break;
        case Phase::Synopses:
            if (m_next < m_order.size()) {
                // m_next moves on even for an item without a synopsis, which costs no budget. If
                // the read fails, the synopsis stays unset and the opening goes on.
                Attached &a = m_attached[m_order[m_next++]];
                if (a.files && a.files->synopsis.exists) {
                    if (const std::optional<QByteArray> bytes = readItemFile(a.files->synopsis.path))
                        a.synopsis = decodeText(*bytes).text;
                }
                break;
            }
            // attachDone() releases m_parsed and must not run again, so the phase changes in the
            // same step.
            attachDone();
            m_phase = Phase::Checks;
            break;
        case Phase::Checks:
            checksBeforeContents();
            m_phase = Phase::Contents;
            break;
        case Phase::Contents:
            // Content then notes of each item, in order.
            if (m_contentStep < 2 * m_items.size()) {
                // Even steps take the content and odd steps the notes: step 4 is the content of
                // item 2, and step 5 its notes.
                const ScrivItem &item = *m_items[m_contentStep / 2];
                const bool notes = m_contentStep % 2 == 1;
                // Advanced before the early breaks below, since otherwise an item without files
                // would hold the loop at the same step for ever.
                ++m_contentStep;
                if (!item.files)
                    break;
                const ScrivFileRef &ref = notes ? item.files->notes : item.files->content;
                if (!ref.exists)
                    break;
                // One unit for each file tested, even if readsAsRtf() has to read several prefixes
                // of it.
                --m_budget;
                if (!readsAsRtf(*m_storage, ref.path))
                    m_unreadable.append(ref.path);
                break;
            }
            checksAfterContents();
            m_phase = Phase::Sizes;
            break;
        case Phase::Sizes:
            // Adds up the sizes taken at listing time without going back to the storage. A
            // negative size marks a file without a stat, as in ScrivPackage::seen(), and must not
            // lower the sum.
            for (const ScrivFileStat &st : std::as_const(m_seen))
                if (st.size > 0)
                    m_bytes += st.size;
            if (m_items.size() > largeItemCount || m_bytes > largeByteCount)
                add(PreflightCode::LargeProject,
                    u"This is a large project ("_s + QString::number(m_items.size()) + u" items, "_s
                        + QString::number(double(m_bytes) / 1048576.0, 'f', 1)
                        + u" MB). Opening and importing will take longer and use more storage."_s,
                    {}, {{u"items"_s, qint64(m_items.size())}, {u"bytes"_s, m_bytes}});
            m_phase = Phase::Done;
            return false;
        case Phase::Done:
            return false;
        }
    }
    // The budget is spent but the phase is not Done, so the caller has to call again; m_phase,
    // m_next and m_contentStep hold the place.
    return true;
}

// True if "{\rtf" follows an optional UTF-8 byte order mark and any white space. This looks only
// at the start and does not show that the rest of the document is whole.
bool looksLikeRtf(QByteArrayView bytes)
{
    qsizetype at = bytes.size() >= 3 && bytes.first(3) == QByteArrayView("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c != 9 && c != 10 && c != 13 && c != 32)
            break;
        ++at;
    }
    // The length is tested first, so that sliced() stays within the bytes; empty or shorter input
    // gives false.
    return bytes.size() - at >= 5 && bytes.sliced(at, 5) == QByteArrayView("{\\rtf");
}

// Expects a bare file name, not a path, as a folder's name could match too. The third pattern
// needs eight digits, a hyphen and six digits, as in "a.sync-conflict-12345678-123456.rtf".
bool isSyncConflictName(QStringView name)
{
    static const QRegularExpression patterns[] = {
        text::ecmaRegex(u"conflicted copy", u"i"),
        text::ecmaRegex(u"\\[conflict\\]", u"i"),
        text::ecmaRegex(u"\\.sync-conflict-\\d{8}-\\d{6}", u"i"),
    };
    // QRegularExpression needs well-formed UTF-16, so lone surrogates are dealt with before
    // matching.
    const QString safe = text::withoutLoneSurrogates(name);
    return std::any_of(std::begin(patterns), std::end(patterns),
                       [&](const QRegularExpression &re) { return re.match(safe).hasMatch(); });
}

std::optional<ScrivTemplateInfo> ScrivPackage::templateInfo() const
{
    std::optional<QString> category;
    const std::optional<QString> title =
        settingsRoot(seenBytes(u"Settings/templateinfo.xml"_s), u"Title", u"Category", &category);
    // Whenever a title came back, settingsRoot() has also set the category, so both can be
    // dereferenced. One filled field is enough; the info is absent only if both are empty.
    if (!title || (title->isEmpty() && category->isEmpty()))
        return std::nullopt;
    return ScrivTemplateInfo{*title, *category};
}

std::optional<QString> ScrivPackage::scriptFormatName() const
{
    // With a null secondOut the empty second name is not looked up.
    std::optional<QString> name = settingsRoot(seenBytes(u"Settings/scriptformat.xml"_s), u"Name", {}, nullptr);
    if (name && name->isEmpty())
        return std::nullopt;
    return name;
}

std::optional<ScrivFileStat> ScrivPackage::seen(const QString &path) const
{
    const std::optional<qsizetype> at = m_index.positionOf(path);
    // There is no stat to give if the path is not in the index, if the list of stats does not
    // reach its position, or if the size is negative.
    if (!at || *at >= m_seen.size() || m_seen[*at].size < 0)
        return std::nullopt;
    return m_seen[*at];
}

// Reads a file that an item refers to. If a stat was taken at listing time the read is held
// against it; without one the file is read as it now stands, which is where this differs from
// seenBytes().
std::optional<QByteArray> ScrivPackage::bytes(const std::optional<ScrivFileRef> &ref) const
{
    if (!ref || !ref->exists)
        return std::nullopt;
    if (const std::optional<ScrivFileStat> st = seen(ref->path))
        return m_storage->readUnchanged(ref->path, *st);
    return m_storage->read(ref->path);
}

std::optional<QByteArray> ScrivPackage::seenBytes(const QString &path) const
{
    // A package without any stats reads directly. Once it has stats, a path without one gives
    // nullopt instead of an unchecked read, so a file that was not there at listing time is not
    // picked up later.
    if (m_seen.isEmpty())
        return m_storage->read(path);
    if (const std::optional<ScrivFileStat> st = seen(path))
        return m_storage->readUnchanged(path, *st);
    return std::nullopt;
}

// This and the two readers below give nullopt both for an item without resolved files and for a
// file that does not exist, so callers cannot tell the two cases apart from the result.
std::optional<QByteArray> ScrivPackage::contentBytes(const ScrivItem &item) const
{
    return item.files ? bytes(item.files->content) : std::nullopt;
}

std::optional<QByteArray> ScrivPackage::notesBytes(const ScrivItem &item) const
{
    return item.files ? bytes(item.files->notes) : std::nullopt;
}

std::optional<QByteArray> ScrivPackage::commentsBytes(const ScrivItem &item) const
{
    return item.files ? bytes(item.files->comments) : std::nullopt;
}

} // namespace tolvi::scriv
