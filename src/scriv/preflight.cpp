/*
 * Writes findings as diagnostic text and answers queries on details and reports. Names are read
 * from tables by the enumerator's position, so every table must keep its enum's order. Reports
 * filter on the severity that an issue derives from its code.
 */
#include "preflight.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvi::scriv {

// Warning has position 1, which gives "PreflightSeverity.warning".
QString toString(PreflightSeverity severity)
{
    return u"PreflightSeverity."_s + preflightSeverityNames[int(severity)].toString();
}

QString toString(PreflightCode code)
{
    return u"PreflightCode."_s + preflightCodes[int(code)].name.toString();
}

QString toString(LockAssessment assessment)
{
    return u"LockAssessment."_s + lockAssessmentNames[int(assessment)].toString();
}

QString toString(ScrivLayout layout)
{
    return u"ScrivLayout."_s + scrivLayouts[int(layout)].name.toString();
}

QString toString(ScrivxProblem problem)
{
    return u"ScrivxProblem."_s + scrivxProblems[int(problem)].name.toString();
}

void PreflightDetail::insert(const QString &key, PreflightValue value)
{
    // The early return matters: the value has been moved from, and falling through would append
    // the key a second time.
    for (Entry &e : m_entries) {
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    }
    m_entries.append({key, std::move(value)});
}

const PreflightValue *PreflightDetail::value(QStringView key) const
{
    for (const Entry &e : m_entries) {
        if (e.first == key)
            return &e.second;
    }
    return nullptr;
}

QStringList PreflightDetail::keys() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out.append(e.first);
    return out;
}

QString PreflightIssue::toString() const
{
    // Uses the bare table names, without the enum prefix of the free toString functions:
    // "warning/userLock: " and then the message.
    return preflightSeverityNames[int(severity())].toString() + u'/' + preflightCodes[int(code)].name.toString()
        + u": "_s + message;
}

QList<PreflightIssue> PreflightReport::ofSeverity(PreflightSeverity severity) const
{
    QList<PreflightIssue> out;
    for (const PreflightIssue &issue : m_issues) {
        if (issue.severity() == severity)
            out.append(issue);
    }
    return out;
}

// True for an empty report too, and for one with just warnings and infos.
bool PreflightReport::ok() const
{
    return std::none_of(m_issues.begin(), m_issues.end(),
                        [](const PreflightIssue &i) { return i.severity() == PreflightSeverity::Blocker; });
}

QString PreflightReport::toString() const
{
    if (m_issues.isEmpty())
        return QStringLiteral("PreflightReport(clean)");
    QStringList parts;
    for (const PreflightIssue &issue : m_issues)
        parts.append(issue.toString());
    // The separator goes only between issues, so two issues A and B give "PreflightReport(", then
    // "  A" and "  B)" on lines of their own.
    return u"PreflightReport(\n  "_s + parts.join(u"\n  ") + u')';
}

} // namespace tolvi::scriv
