/*
 * Renders the plan notes, codex and outline as one text brief for the model. projectBrief reads
 * the codex when the plan is wanted, collect turns it with the folder and structure into
 * BriefParts, and sizedBrief has writeBrief render those parts again with shorter texts until the
 * result fits. Nodes and entries marked keepOutOfAi are dropped in collect, so the rendering steps
 * don't see them.
 */
#include "ai/projectbrief.h"

#include "ai/aiservice.h"
#include "ai/stylenotes.h"

#include "common/text/whitespace.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace tolvi::ai {

namespace {

// The ellipsis comes on top of the length, so a text cut to 300 can be 301 characters long.
// Whitespace before the cut is trimmed, so the mark sits against the last word.
QString cut(const QString &text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    return text::trimRight(QStringView(text).left(length)) + QStringLiteral("…");
}

// Trimming makes a document of blank paragraphs come out empty, which is what collect tests to
// leave a note out.
QString joinedText(const format::DocumentText &document)
{
    QStringList lines;
    for (const format::Paragraph &p : document.paragraphs())
        lines.append(p.plainText());
    return text::trim(lines.join(u'\n'));
}

struct Group
{
    QStringView kind;
    QStringView heading;
};

// The order here is the order of the sections in the brief. An entry whose kind has no row is not
// written, so a new codex kind needs one.
constexpr Group groups[] = {
    {u"character", u"Characters"},
    {u"place", u"Places"},
    {u"object", u"Items"},
    {u"thread", u"Story threads"},
};

// Collected out here: GCC 12 cannot compile braced lists inside a coroutine
// body.
BriefParts collect(const format::ProjectFolder &folder, const format::Structure &structure,
                   QList<format::CodexEntry> codex, bool includePlan)
{
    BriefParts parts;
    if (includePlan) {
        // Style notes are gathered first so that the loop below can pass them over by id.
        QSet<QString> style;
        for (const format::PlanNoteRef &note : styleNotes(folder))
            style.insert(note.id);
        for (const format::PlanNoteRef &note : folder.readNotesIndex()) {
            if (style.contains(note.id))
                continue;
            const QString text = joinedText(folder.readText(note.file));
            if (!text.isEmpty())
                parts.notes.append({note.title, text});
        }
        // The codex came by value, so sorting leaves the caller's list alone. Names that differ
        // only in case count as equal and keep the order they came in.
        std::stable_sort(codex.begin(), codex.end(), [](const format::CodexEntry &a, const format::CodexEntry &b) {
            return a.name.toLower() < b.name.toLower();
        });
        for (const format::CodexEntry &entry : codex) {
            if (entry.keepOutOfAi)
                continue;
            // An entry Ann with the id c1 and the alias Annie becomes "Ann (also Annie) [c1]".
            QString heading = entry.name;
            if (!entry.aliases.isEmpty())
                heading += QStringLiteral(" (also ") + entry.aliases.join(QStringLiteral(", ")) + QLatin1Char(')');
            heading += QStringLiteral(" [") + entry.id + QLatin1Char(']');
            parts.entries.append({entry.kind, heading, joinedText(entry.body)});
        }
    }
    const format::BinderNode *draft = nullptr;
    for (const format::BinderNode &root : structure.roots())
        if (root.kind == format::NodeKind::DraftRoot)
            draft = &root;
    // Without a draft root the outline stays empty, but notes and entries already collected still
    // count.
    if (!draft)
        return parts;
    // Depth first, parents first, without recursion, so a deep binder
    // cannot run out of stack; a node kept out takes everything under it.
    std::vector<std::pair<const format::BinderNode *, int>> stack;
    // Children go on in reverse so that the first is popped first. With children A and B, A comes
    // off, its own children land above B, and so A's whole subtree is listed before B.
    for (auto it = draft->children.crbegin(); it != draft->children.crend(); ++it)
        stack.emplace_back(&*it, 0);
    while (!stack.empty()) {
        // The pair is copied, not referenced, because pop_back destroys the element on the stack.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->keepOutOfAi)
            continue;
        parts.outline.append({depth, node->title + QStringLiteral(" [") + node->id + QLatin1Char(']'),
                              text::trim(node->synopsis)});
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it)
            stack.emplace_back(&*it, depth + 1);
    }
    return parts;
}

} // namespace

QString writeBrief(const BriefParts &parts, qsizetype cutLength)
{
    QString out;
    for (const BriefParts::Note &note : parts.notes)
        out += QStringLiteral("## Plan note: ") + note.title + u'\n' + cut(note.text, cutLength) + QStringLiteral("\n\n");
    // The entries are scanned once per group, so they come out grouped by kind while keeping their
    // order within each group.
    for (const Group &group : groups) {
        bool headed = false;
        for (const BriefParts::Entry &entry : parts.entries) {
            if (entry.kind != group.kind)
                continue;
            // The heading waits for the first matching entry, so a group with none leaves no empty
            // section.
            if (!headed) {
                out += QStringLiteral("## ") + group.heading.toString() + u'\n';
                headed = true;
            }
            out += QStringLiteral("### ") + entry.heading + u'\n'
                + (entry.body.isEmpty() ? QStringLiteral("(no description yet)") : cut(entry.body, cutLength))
                + QStringLiteral("\n\n");
        }
    }
    if (!parts.outline.isEmpty()) {
        out += QStringLiteral("## The book: chapters and scenes, with their synopses\n");
        for (const BriefParts::OutlineNode &node : parts.outline) {
            // Two spaces per level: a node at depth 2 is indented by four.
            out += QString(node.depth * 2, u' ') + QStringLiteral("- ") + node.heading;
            out += node.synopsis.isEmpty() ? QStringLiteral(" (no synopsis)")
                                           : QStringLiteral(": ") + cut(node.synopsis, cutLength);
            out += u'\n';
        }
    }
    // Removes the blank lines after the last section; with no parts at all the result is empty,
    // which sizedBrief turns into none.
    return text::trim(out);
}

std::optional<QString> sizedBrief(const BriefParts &parts)
{
    // This length is far above briefLimit, so a text long enough to be cut here makes the brief
    // too long anyway and leads to a shorter pass.
    QString brief = writeBrief(parts, 1073741824);
    // Each pass starts again from the parts, so cuts don't pile up. If the brief is 500000
    // characters uncut, 260000 at 1200 and 200000 at 600, the third check stops the loop and 300
    // is not tried.
    for (const qsizetype length : {1200, 600, 300}) {
        if (brief.size() <= briefLimit)
            break;
        brief = writeBrief(parts, length);
    }
    if (brief.isEmpty())
        return std::nullopt;
    return brief;
}

QCoro::Task<std::optional<QString>> AiService::projectBrief(Scope scope)
{
    if (!m_session.current())
        co_return std::nullopt;
    m_session.folder(); // "No project open"
    // Taken before the wait, because the service may be destroyed while the codex is being read.
    // It has to be tested after the wait before a member is touched.
    const Lifetime::Alive alive = m_lifetime.alive();
    QList<format::CodexEntry> codex;
    if (scope.includePlan) {
        auto reading = m_plan.codex();
        codex = co_await reading;
        if (!alive)
            co_return std::nullopt;
    }
    // The project may have closed during the wait. Nothing suspends between this check and the use
    // of the folder and structure below.
    if (!m_session.current())
        co_return std::nullopt;
    co_return sizedBrief(collect(m_session.folder(), m_session.current()->structure, std::move(codex), scope.includePlan));
}

} // namespace tolvi::ai
