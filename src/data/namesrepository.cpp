/*
 * Builds the name list afresh on each call. Codex names, title words and manual terms go into one
 * set, so a name found in several places appears once, and the set leaves as a sorted list. The
 * session tells which project is meant and is asked again once the codex read has been awaited,
 * since the project may close in between. Manual terms are rows of name_terms held by project id
 * and term, and the statements here bind that id before they suspend.
 */
#include "namesrepository.h"

#include "common/text/whitespace.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace tolvi::data {

namespace {

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
QString lit(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// Statement arguments, built outside the coroutine bodies for the same reason.
template<typename... T>
QVariantList args(const T &...values)
{
    QVariantList list;
    (list.append(QVariant::fromValue(values)), ...);
    return list;
}

// Letter classes and look-arounds rather than \b, which is ASCII-only in this
// engine's mode and would cut "José" after "Jos"; the last character must be
// a letter so that "Jones' House" gives "Jones".
const QRegularExpression &titleWordPattern()
{
    // The pattern wants a capital and a closing letter, so a match has at least two letters.
    // Hyphens and apostrophes may stand inside: "O'Neil" is one word. The look-arounds refuse part
    // of a longer word: "iPhone" does not give "Phone", and "Anna2" gives nothing.
    static const QRegularExpression re(
        QStringLiteral(u"(?<![\\p{L}\\p{N}_])\\p{Lu}[\\p{L}\u2019'\\-]*\\p{L}(?![\\p{L}\\p{N}_])"));
    return re;
}

const QSet<QString> &stopWords()
{
    static const QSet<QString> words{
        QStringLiteral("Chapter"), QStringLiteral("Scene"), QStringLiteral("Part"), QStringLiteral("Act"),
        QStringLiteral("Section"), QStringLiteral("Sequence"), QStringLiteral("Draft"), QStringLiteral("The"),
        QStringLiteral("A"), QStringLiteral("An")};
    return words;
}

// Capitals sort before small letters, so "Zoe" comes ahead of "anna", whatever the locale.
QStringList sortedByCodeUnits(QStringList list)
{
    // QString's operator< compares UTF-16 code units.
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// Only references are kept, so all three objects must outlive this one and its suspended
// coroutines.
NamesRepository::NamesRepository(AppDatabase &db, ProjectSession &session, PlanRepository &plan)
    : m_db(db), m_session(session), m_plan(plan)
{
}

QStringList NamesRepository::titleWords(const QString &title)
{
    QStringList words;
    QRegularExpressionMatchIterator it = titleWordPattern().globalMatch(title);
    while (it.hasNext()) {
        const QString word = it.next().captured();
        // The comparison is exact: "Chapter Two: Anna" gives "Two" and "Anna", while "THE" is
        // kept. A word that occurs twice is listed twice.
        if (!stopWords().contains(word))
            words << word;
    }
    return words;
}

QCoro::Task<QStringList> NamesRepository::all()
{
    if (!m_session.current())
        co_return QStringList();
    QSet<QString> names;
    auto codexTask = m_plan.codex();
    const QList<format::CodexEntry> codex = co_await std::move(codexTask);
    for (const format::CodexEntry &entry : codex) {
        names.insert(entry.name);
        for (const QString &alias : entry.aliases)
            names.insert(alias);
    }
    if (!m_session.current())
        co_return QStringList();   // closed while the codex was read
    const format::Structure structure = m_session.current()->structure;
    for (const format::FlatNode &flat : structure.flatten(structure.draft().id)) {
        for (const QString &word : titleWords(flat.node.title))
            names.insert(word);
    }
    // The session is not needed after this await: what follows works on values already copied.
    auto manualTermsTask = manual();
    const QStringList manualTerms = co_await std::move(manualTermsTask);
    for (const QString &term : manualTerms)
        names.insert(term);

    QStringList result;
    for (const QString &name : std::as_const(names)) {
        // Trimming serves the test alone. Names go out as written, so " Anna" and "Anna" are two
        // entries.
        if (!text::trim(name).isEmpty())
            result << name;
    }
    co_return sortedByCodeUnits(std::move(result));
}

QCoro::Task<QStringList> NamesRepository::manual()
{
    if (!m_session.current())
        co_return QStringList();
    auto rowsTask = m_db.customStatement(
        lit("SELECT term FROM name_terms WHERE project_id = ? AND source = 'manual' AND enabled = 1"),
        args(m_session.current()->id()));
    const db::ResultSet rows = co_await std::move(rowsTask);
    QStringList terms;
    for (const QVariantList &row : rows.rows)
        terms << row.first().toString();
    co_return sortedByCodeUnits(std::move(terms));
}

QCoro::Task<void> NamesRepository::addManual(QString term)
{
    const QString trimmed = text::trim(term);
    if (!m_session.current() || trimmed.isEmpty())
        co_return;
    // The upsert needs a unique key over project_id and term; without one the database refuses the
    // statement. Adding a term twice leaves one row.
    auto awaited = m_db.customStatement(
        lit("INSERT INTO name_terms (project_id, term, source, enabled) VALUES (?, ?, 'manual', 1) "
            "ON CONFLICT(project_id, term) DO UPDATE SET source = excluded.source, enabled = excluded.enabled"),
        args(m_session.current()->id(), trimmed));
    co_await std::move(awaited);
}

QCoro::Task<void> NamesRepository::removeManual(QString term)
{
    if (!m_session.current())
        co_return;
    // The term is not trimmed here as it is in addManual: " Anna" does not remove the row "Anna".
    // Pass a term as manual() returned it.
    auto awaited = m_db.customStatement(lit("DELETE FROM name_terms WHERE project_id = ? AND term = ?"),
                                        args(m_session.current()->id(), term));
    co_await std::move(awaited);
}

} // namespace tolvi::data
