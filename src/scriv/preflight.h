/*
 * Defines the findings of opening a package and the report that holds them. A finding's code alone
 * fixes its severity, through a table indexed by the enumerator's position; the finding adds a
 * message, paths and an ordered list of typed details. A report wraps the findings and passes as
 * long as none of them blocks. The enums and their tables run in parallel, so a change to one
 * needs the same change in the other.
 */
#pragma once

#include "orderedtextmap.h"
#include "scrivproject.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <iterator>
#include <optional>
#include <utility>
#include <variant>

namespace tolvi::scriv {

// The values index preflightSeverityNames: Blocker is 0, Warning 1 and Info 2.
enum class PreflightSeverity : unsigned char { Blocker, Warning, Info };

inline constexpr QStringView preflightSeverityNames[] = {u"blocker", u"warning", u"info"};

// The findings of opening a package, in the order of the check table: 0 to 8
// block the opening, 9 to 23 warn, 24 to 27 inform.
enum class PreflightCode : unsigned char {
    // The implicit values double as positions in preflightCodes. A code inserted in the middle
    // shifts all later ones, so its row must go in at the same place in the table.
    ScrivxMissing,
    ZippedProject,
    PreScrivxProject,
    MultipleScrivx,
    ScrivxUnreadable,
    NotAScrivenerProject,
    BinderMissing,
    MobileBinderMissing,
    UnsupportedFormatVersion,
    UserLock,
    SyncConflicts,
    CloudPlaceholders,
    LegacyFormat,
    LayoutMismatch,
    MobileStub,
    PendingMobileChanges,
    EncodingFallback,
    DuplicateIds,
    MissingRootFolder,
    MissingContent,
    MissingMedia,
    UnreadableContent,
    UnknownItemTypes,
    LargeProject,
    Attachments,
    OrphanDataFolders,
    SearchIndexStale,
    // Has to stay last, because the size check after the table counts up to this enumerator.
    UnknownXml,
};

struct PreflightCodeInfo
{
    // Shows which enumerator the row belongs to; severityOf() and the toString functions go by the
    // row's position and do not read it.
    PreflightCode code;
    QStringView name;
    PreflightSeverity severity;
};

inline constexpr PreflightCodeInfo preflightCodes[] = {
    {PreflightCode::ScrivxMissing, u"scrivxMissing", PreflightSeverity::Blocker},
    {PreflightCode::ZippedProject, u"zippedProject", PreflightSeverity::Blocker},
    {PreflightCode::PreScrivxProject, u"preScrivxProject", PreflightSeverity::Blocker},
    {PreflightCode::MultipleScrivx, u"multipleScrivx", PreflightSeverity::Blocker},
    {PreflightCode::ScrivxUnreadable, u"scrivxUnreadable", PreflightSeverity::Blocker},
    {PreflightCode::NotAScrivenerProject, u"notAScrivenerProject", PreflightSeverity::Blocker},
    {PreflightCode::BinderMissing, u"binderMissing", PreflightSeverity::Blocker},
    {PreflightCode::MobileBinderMissing, u"mobileBinderMissing", PreflightSeverity::Blocker},
    {PreflightCode::UnsupportedFormatVersion, u"unsupportedFormatVersion", PreflightSeverity::Blocker},
    {PreflightCode::UserLock, u"userLock", PreflightSeverity::Warning},
    {PreflightCode::SyncConflicts, u"syncConflicts", PreflightSeverity::Warning},
    {PreflightCode::CloudPlaceholders, u"cloudPlaceholders", PreflightSeverity::Warning},
    {PreflightCode::LegacyFormat, u"legacyFormat", PreflightSeverity::Warning},
    {PreflightCode::LayoutMismatch, u"layoutMismatch", PreflightSeverity::Warning},
    {PreflightCode::MobileStub, u"mobileStub", PreflightSeverity::Warning},
    {PreflightCode::PendingMobileChanges, u"pendingMobileChanges", PreflightSeverity::Warning},
    {PreflightCode::EncodingFallback, u"encodingFallback", PreflightSeverity::Warning},
    {PreflightCode::DuplicateIds, u"duplicateIds", PreflightSeverity::Warning},
    {PreflightCode::MissingRootFolder, u"missingRootFolder", PreflightSeverity::Warning},
    {PreflightCode::MissingContent, u"missingContent", PreflightSeverity::Warning},
    {PreflightCode::MissingMedia, u"missingMedia", PreflightSeverity::Warning},
    {PreflightCode::UnreadableContent, u"unreadableContent", PreflightSeverity::Warning},
    {PreflightCode::UnknownItemTypes, u"unknownItemTypes", PreflightSeverity::Warning},
    {PreflightCode::LargeProject, u"largeProject", PreflightSeverity::Warning},
    {PreflightCode::Attachments, u"attachments", PreflightSeverity::Info},
    {PreflightCode::OrphanDataFolders, u"orphanDataFolders", PreflightSeverity::Info},
    {PreflightCode::SearchIndexStale, u"searchIndexStale", PreflightSeverity::Info},
    {PreflightCode::UnknownXml, u"unknownXml", PreflightSeverity::Info},
};
// The last code is 27, so the table must have 28 rows. This catches a row forgotten or added, but
// not two rows swapped.
static_assert(std::size(preflightCodes) == 1 + int(PreflightCode::UnknownXml));

// UserLock is 9, and preflightCodes[9] holds Warning. The index is not checked at run time, so the
// argument must be one of the enumerators.
constexpr PreflightSeverity severityOf(PreflightCode code)
{
    return preflightCodes[int(code)].severity;
}

// How old a lock file left in the package looks.
enum class LockAssessment : unsigned char { LikelyStale, PossiblyOpen };

// Indexed by the value of LockAssessment, so the names keep its order.
inline constexpr QStringView lockAssessmentNames[] = {u"likelyStale", u"possiblyOpen"};

// "PreflightCode.userLock" and the like; diagnostics only.
QString toString(PreflightSeverity severity);
QString toString(PreflightCode code);
QString toString(LockAssessment assessment);
QString toString(ScrivLayout layout);
QString toString(ScrivxProblem problem);

// Counts per text in order of first appearance.
using PreflightCounts = QList<std::pair<QString, qint64>>;

// One value of a finding's detail; monostate is a key without a value.
using PreflightValue =
    std::variant<std::monostate, QString, qint64, QStringList, PreflightCounts, OrderedTextMap, LockAssessment>;

// Text keys to values in insertion order.
class PreflightDetail
{
public:
    using Entry = std::pair<QString, PreflightValue>;

    PreflightDetail() = default;
    // Takes the entries as they are, without the search for a repeated key that insert() does.
    PreflightDetail(std::initializer_list<Entry> entries) : m_entries(entries) {}

    // A repeated key keeps its place and takes the new value.
    void insert(const QString &key, PreflightValue value);
    // Null means the key is absent; a key stored without a value gives a pointer to a monostate.
    // The pointer leads into the entry list, so it must not be kept past a change to the detail or
    // its end.
    const PreflightValue *value(QStringView key) const;
    bool contains(QStringView key) const { return value(key) != nullptr; }
    QStringList keys() const;
    const QList<Entry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // Order counts: the same keys and values inserted in another order compare unequal.
    bool operator==(const PreflightDetail &) const = default;

private:
    // A list keeps the insertion order; each lookup walks it from the front.
    QList<Entry> m_entries;
};

// A finding keeps at most this many paths.
inline constexpr qsizetype maxIssuePaths = 50;

struct PreflightIssue
{
    PreflightCode code;
    QString message;
    QStringList paths;
    PreflightDetail detail;

    // Derived on each call and not stored, so an issue can't carry a severity that disagrees with
    // its code.
    PreflightSeverity severity() const { return severityOf(code); }
    // severity + "/" + code + ": " + message
    QString toString() const;

    bool operator==(const PreflightIssue &) const = default;
};

class PreflightReport
{
public:
    PreflightReport() = default;
    explicit PreflightReport(QList<PreflightIssue> issues) : m_issues(std::move(issues)) {}

    // A reference into the report, valid only while the report lives; ofSeverity() returns copies.
    const QList<PreflightIssue> &issues() const { return m_issues; }
    // Keeps the order the issues have in the report. Each call filters the whole list again, as do
    // blockers() and warnings().
    QList<PreflightIssue> ofSeverity(PreflightSeverity severity) const;
    QList<PreflightIssue> blockers() const { return ofSeverity(PreflightSeverity::Blocker); }
    QList<PreflightIssue> warnings() const { return ofSeverity(PreflightSeverity::Warning); }
    // Tells whether the report has no blocker; warnings do not make it false.
    bool ok() const;

    // "PreflightReport(clean)", or the issues one per line.
    QString toString() const;

    bool operator==(const PreflightReport &) const = default;

private:
    QList<PreflightIssue> m_issues;
};

} // namespace tolvi::scriv
