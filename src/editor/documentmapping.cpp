/*
 * Turns stored paragraphs of runs into the editor's attributed nodes and back. On the way in, a
 * paragraph's id becomes its node's id; on the way back, a node with an id of another shape goes
 * through the two-way map, which has to outlive single conversions so that the node keeps its
 * paragraph id. Reading back goes from fromEditor through paragraphAt and its memo to paragraphOf,
 * which settles the kind and the id. A line break inside a paragraph is U+2028 in runs and a
 * newline in nodes, one code unit either way, so offsets agree on both sides.
 */
#include "documentmapping.h"

#include "attributions.h"
#include "common/text/whitespace.h"
#include "format/ids.h"

namespace tolvi::editor {

using format::ParagraphKind;

// Accepts 4 to 12 ASCII digits and lower-case letters: "a1b2" passes, while "abc" is too short and
// "A1b2" has a capital. The id functions here use this test to decide whether a node id can serve
// as a paragraph id unchanged.
bool DocumentMapping::isValidParagraphId(const QString &id)
{
    if (id.size() < 4 || id.size() > 12)
        return false;
    for (QChar c : id) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

// Body gives no block type at all, and kindFor reads that absence back as Body. The two functions
// must stay inverse: a heading name changed here has to change there too.
std::optional<kit::Attribution> DocumentMapping::blockFor(ParagraphKind kind)
{
    switch (kind) {
    case ParagraphKind::Body:
        return std::nullopt;
    case ParagraphKind::Heading1:
        return kit::Attribution::named(QStringLiteral("header1"));
    case ParagraphKind::Heading2:
        return kit::Attribution::named(QStringLiteral("header2"));
    case ParagraphKind::Heading3:
        return kit::Attribution::named(QStringLiteral("header3"));
    default:
        return kit::Attribution::named(format::wireName(kind).toString());
    }
}

ParagraphKind DocumentMapping::kindFor(const std::optional<kit::MetadataValue> &blockType)
{
    // Whatever can't be recognised ends as Body: no value, a value that isn't an attribution, one
    // without a name, or a name found neither above nor in the table.
    if (!blockType)
        return ParagraphKind::Body;
    const auto *a = std::get_if<kit::Attribution>(&*blockType);
    if (!a || !a->isNamed())
        return ParagraphKind::Body;
    const QString name = a->name();
    if (name == u"paragraph")
        return ParagraphKind::Body;
    if (name == u"header1")
        return ParagraphKind::Heading1;
    if (name == u"header2")
        return ParagraphKind::Heading2;
    if (name == u"header3")
        return ParagraphKind::Heading3;
    // Finds the kinds that blockFor's default branch named by their wire name.
    for (const format::ParagraphKindInfo &info : format::paragraphKinds) {
        if (info.wire == name)
            return info.kind;
    }
    return ParagraphKind::Body;
}

kit::AttributedText DocumentMapping::attributedFromRuns(const QList<format::Run> &runs)
{
    QString text;
    for (const format::Run &r : runs)
        text += r.text;
    // Swaps one code unit for one, so the run sizes used below still match the joined text.
    text.replace(QChar(0x2028), QChar(u'\n'));
    kit::AttributedText result(text);
    int start = 0;
    for (const format::Run &r : runs) {
        const int n = int(r.text.size());
        // The end passed to addAttribution is the last unit covered, not one past it: a run of 3
        // starting at 5 covers 5 to 7. An empty run has no last unit and would give an end before
        // its start.
        if (n > 0) {
            if (r.italic)
                result.addAttribution(kit::attributions::italics(), start, start + n - 1);
            if (r.bold)
                result.addAttribution(kit::attributions::bold(), start, start + n - 1);
        }
        start += n;
    }
    return result;
}

QList<format::Run> DocumentMapping::runsFromAttributed(const kit::AttributedText &text)
{
    QList<format::Run> runs;
    if (text.isEmpty())
        return runs;
    const kit::Attribution partial = partialAttribution();
    for (const kit::AttributionStretch &s : text.stretches()) {
        // Partial text is left out here, so it reaches neither the stored runs nor the scene break
        // test in paragraphOf.
        if (s.has(partial))
            continue;
        // A stretch's end is one past its last unit, unlike the end given to addAttribution. It is
        // cut to the text's length, and a stretch with nothing left is skipped.
        const int end = std::min(s.end, text.length());
        if (s.start >= end)
            continue;
        QString piece = text.text().mid(s.start, end - s.start);
        piece.replace(QChar(u'\n'), QChar(0x2028));
        runs.append(format::Run(piece, s.has(kit::attributions::italics()), s.has(kit::attributions::bold())));
    }
    return runs;
}

kit::Node DocumentMapping::node(const format::Paragraph &paragraph) const
{
    // The separator comes from the mapping and not from the paragraph's runs, because paragraphOf
    // stores a scene break without runs.
    if (paragraph.kind() == ParagraphKind::SceneBreak)
        return kit::Node::paragraph(paragraph.id(), kit::AttributedText(m_sceneSeparator),
                                    {{kit::blockTypeKey, kit::Attribution::named(QStringLiteral("sceneBreak"))}});
    QMap<QString, kit::MetadataValue> metadata;
    if (const auto block = blockFor(paragraph.kind()))
        metadata.insert(kit::blockTypeKey, *block);
    return kit::Node::paragraph(paragraph.id(), attributedFromRuns(paragraph.runs()), metadata);
}

kit::Document DocumentMapping::toEditor(const format::DocumentText &text) const
{
    QList<kit::Node> nodes;
    nodes.reserve(text.paragraphs().size());
    for (const format::Paragraph &p : text.paragraphs())
        nodes.append(node(p));
    // An empty text still gets one empty paragraph. fromEditor turns a lone empty Body paragraph
    // back into an empty text, so the round trip adds nothing.
    if (nodes.isEmpty())
        nodes.append(kit::Node::paragraph(format::newParagraphId()));
    return kit::Document(nodes);
}

QString DocumentMapping::mapped(const QString &nodeId, const QSet<QString> &avoid)
{
    // Checked before `avoid`, so a node keeps its first id even when a later caller's set contains
    // it.
    if (const auto known = m_paragraphOf.constFind(nodeId); known != m_paragraphOf.cend())
        return *known;
    // Ids given out before may belong to nodes outside the caller's set, so
    // they are never handed out twice.
    const std::function<QString()> draw = m_drawId ? m_drawId : [] { return format::newParagraphId(); };
    QString id;
    do {
        // Draws until an id is free: with "aaaa" in `avoid`, draws of "aaaa" and "bbbb" give
        // "bbbb". A scripted source must therefore come to a free id at some point.
        id = draw();
    } while (avoid.contains(id) || m_nodeOf.contains(id) || m_newNodeIds.contains(id));
    m_paragraphOf.insert(nodeId, id);
    m_nodeOf.insert(id, nodeId);
    return id;
}

QString DocumentMapping::paragraphIdFor(const QString &nodeId, const QSet<QString> &avoid)
{
    if (isValidParagraphId(nodeId))
        return nodeId;
    return mapped(nodeId, avoid);
}

QSet<QString> DocumentMapping::validIds(const kit::Document &document)
{
    QSet<QString> ids;
    for (const kit::Node &n : document.nodes()) {
        if (isValidParagraphId(n.id))
            ids.insert(n.id);
    }
    return ids;
}

QString DocumentMapping::paragraphIdInDocument(const QString &nodeId, const kit::Document &document)
{
    if (isValidParagraphId(nodeId))
        return nodeId;
    // mapped makes the same lookup, but finding the id here saves walking the whole document for
    // its valid ids.
    if (const auto known = m_paragraphOf.constFind(nodeId); known != m_paragraphOf.cend())
        return *known;
    return mapped(nodeId, validIds(document));
}

QString DocumentMapping::newNodeId(const kit::Document &document)
{
    // Starts from the ids given out earlier, since a node made with one of them need not be in
    // `document` now.
    QSet<QString> avoid = m_newNodeIds;
    for (const kit::Node &n : document.nodes())
        avoid.insert(n.id);
    const std::function<QString()> draw = m_drawId ? m_drawId : [] { return format::newParagraphId(); };
    QString id;
    do {
        id = draw();
    } while (avoid.contains(id) || m_nodeOf.contains(id));
    m_newNodeIds.insert(id);
    return id;
}

QString DocumentMapping::paragraphIdOfNode(const QString &nodeId) const
{
    if (isValidParagraphId(nodeId))
        return nodeId;
    // Creates nothing: a node that has no paragraph id yet gets its own node id back.
    return m_paragraphOf.value(nodeId, nodeId);
}

QString DocumentMapping::nodeIdForParagraph(const QString &paragraphId) const
{
    return m_nodeOf.value(paragraphId, paragraphId);
}

format::Paragraph DocumentMapping::paragraphOf(const kit::Node &n, const QSet<QString> &documentIds)
{
    const QList<format::Run> runs = runsFromAttributed(n.text);
    ParagraphKind kind = kindFor(n.metadataValue(kit::blockTypeKey));
    QString joined;
    for (const format::Run &r : runs)
        joined += r.text;
    const QString trimmed = text::trim(joined);
    // The text decides, not the block type alone. With "#" as separator, a Body node reading "#"
    // becomes a scene break, and a node marked as one but reading "# a" becomes Body.
    if (trimmed == m_sceneSeparator)
        kind = ParagraphKind::SceneBreak;
    else if (kind == ParagraphKind::SceneBreak)
        kind = ParagraphKind::Body;
    const QString id = isValidParagraphId(n.id) ? n.id : mapped(n.id, documentIds);
    return format::Paragraph(id, kind == ParagraphKind::SceneBreak ? QList<format::Run>{} : format::normaliseRuns(runs),
                             kind);
}

format::Paragraph DocumentMapping::paragraphAt(const kit::Document &document, int index,
                                               std::optional<QSet<QString>> *ids)
{
    const kit::Node &n = document.nodeAt(index);
    // A node as it was when last formed gives the same paragraph: its id is
    // kept for it while the mapping lives. A generated node's new id must not
    // equal a valid id that any node carries, so the document's ids are
    // gathered when a node needs one.
    return m_formed.get(index, n.id, n, [&] {
        // Neither case draws a new id, so the set of ids to avoid can be empty.
        if (isValidParagraphId(n.id) || m_paragraphOf.contains(n.id))
            return paragraphOf(n, {});
        std::optional<QSet<QString>> local;
        std::optional<QSet<QString>> &gathered = ids ? *ids : local;
        // Ids drawn later in the same pass needn't be added to this set, because mapped also
        // checks those it has given out.
        if (!gathered)
            gathered = validIds(document);
        return paragraphOf(n, *gathered);
    });
}

format::DocumentText DocumentMapping::fromEditor(const kit::Document &document)
{
    QList<format::Paragraph> paragraphs;
    paragraphs.reserve(document.nodeCount());
    std::optional<QSet<QString>> ids;
    for (int i = 0; i < document.nodeCount(); ++i) {
        if (document.nodeAt(i).holdsText())
            paragraphs.append(paragraphAt(document, i, &ids));
    }
    m_formed.endPass(document);
    // The kind matters: a lone empty heading or a lone scene break also has no text, but is kept.
    if (paragraphs.size() == 1 && paragraphs.first().plainText().isEmpty()
        && paragraphs.first().kind() == ParagraphKind::Body)
        return format::DocumentText();
    return format::DocumentText(paragraphs);
}

} // namespace tolvi::editor
