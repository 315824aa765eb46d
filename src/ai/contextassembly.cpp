/*
 * Turns the answers of a ProjectContextSource into the ordered list of blocks for one target
 * paragraph. assemble() awaits one question after another and appends a block for each answer that
 * holds something. The synopses and the nearby paragraphs serve twice: as blocks of their own and
 * as the text in which codex names are looked for. An exception from the source ends the assembly,
 * and no partial list is returned.
 */
#include "ai/contextassembly.h"

namespace tolvi::ai {

namespace {

// Texts and blocks are made out here: GCC 12 cannot compile QStringLiteral
// or braced lists inside a coroutine body.
ContextBlock block(ContextKind kind, const char16_t *label, QString text)
{
    return ContextBlock{kind, QString::fromUtf16(label), std::move(text)};
}

ContextBlock labelled(ContextKind kind, QString label, QString text)
{
    return ContextBlock{kind, std::move(label), std::move(text)};
}

// The synopsis lines, the paragraphs before and the target, on their own
// lines, as name detection reads them.
QString nearbyText(const QStringList &synopses, const QStringList &before, const QString &target)
{
    // The newlines keep the last word of one piece from running into the first word of the next,
    // which could hide a name or make a false one.
    return synopses.join(u'\n') + u'\n' + before.join(u'\n') + u'\n' + target;
}

QList<NamedEntry> keptIn(const QList<NamedEntry> &entries)
{
    QList<NamedEntry> kept;
    for (const NamedEntry &entry : entries)
        if (!entry.keepOutOfAi)
            kept.append(entry);
    return kept;
}

} // namespace

QCoro::Task<QList<ContextBlock>> DefaultContextAssembler::assemble(QString docId, QString familyName,
                                                                   QString paragraphId, int recentCount)
{
    QList<ContextBlock> blocks;
    // Every awaited task is named first: GCC 12 destroys the temporaries of
    // a co_await expression twice when the awaited task throws.
    auto humanisingTask = m_source.humanisingBlock(familyName);
    const std::optional<QString> humanising = co_await humanisingTask;
    if (humanising)
        blocks.append(block(ContextKind::Humanising, u"Writing rules", *humanising));

    auto styleTask = m_source.styleReference();
    const std::optional<QString> style = co_await styleTask;
    if (style)
        blocks.append(block(ContextKind::StyleReference, u"Style reference", *style));

    auto premiseTask = m_source.premise();
    const std::optional<QString> premise = co_await premiseTask;
    if (premise)
        blocks.append(block(ContextKind::Premise, u"Premise", *premise));

    auto synopsesTask = m_source.synopses(docId);
    const QStringList synopses = co_await synopsesTask;
    if (!synopses.isEmpty())
        blocks.append(block(ContextKind::Synopses, u"Synopses", synopses.join(u'\n')));

    auto notesTask = m_source.planNotes();
    const QList<std::pair<QString, QString>> notes = co_await notesTask;
    // Each note becomes its own block under its title, unlike the synopses, which are joined into
    // one.
    for (const auto &[title, text] : notes)
        blocks.append(labelled(ContextKind::PlanNotes, title, text));

    auto mapTask = m_source.mindMap();
    const std::optional<QString> map = co_await mapTask;
    if (map)
        blocks.append(block(ContextKind::MindMap, u"Mind map", *map));

    // Read here because name detection needs both, though their blocks are appended after the
    // codex ones.
    auto beforeTask = m_source.paragraphsBefore(docId, paragraphId, recentCount);
    const QStringList before = co_await beforeTask;
    auto targetTask = m_source.paragraph(docId, paragraphId);
    const QString target = co_await targetTask;

    auto codexTask = m_source.codex();
    // Filtered before detection, so an entry kept out of AI is neither matched nor has its text
    // read.
    const QList<NamedEntry> entries = keptIn(co_await codexTask);
    const QList<NamedEntry> mentioned = detectNames(nearbyText(synopses, before, target), entries);
    for (const NamedEntry &entry : mentioned) {
        auto textTask = m_source.codexText(entry.id);
        const QString text = co_await textTask;
        blocks.append(labelled(ContextKind::Codex, entry.name, text));
    }

    if (!before.isEmpty())
        blocks.append(block(ContextKind::RecentParagraphs, u"Recent paragraphs", before.join(QStringView(u"\n\n"))));
    // Appended without a test: the list ends with a target block even when the paragraph was not
    // found and its text is empty.
    blocks.append(block(ContextKind::Target, u"This paragraph", target));
    co_return blocks;
}

} // namespace tolvi::ai
