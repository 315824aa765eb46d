/*
 * Gives the export blocks their plain text, their debugging text and their stream output. The
 * variant overloads try one block type after another with std::get_if and treat whatever is left
 * as a scene break. Each stream operator goes through debugText, and the ones for single block
 * types first wrap their argument in an ExportBlock, so the format is written in one place.
 */
#include "exportmodel.h"

#include <QHashFunctions>
#include <QStringList>

#include <ostream>

namespace tolvi::exporting {

// Hashes the same three fields that the defaulted operator== compares, so equal runs get equal
// hashes for the same seed.
size_t qHash(const ExportRun &run, size_t seed) noexcept
{
    return qHashMulti(seed, run.text, run.italic, run.bold);
}

QStringView memberName(ScriptElementKind kind)
{
    // The enumerator's value is the table index. The static_assert in the header checks only the
    // number of rows, so the rows must stay in enumerator order.
    return scriptElementKinds[int(kind)].name;
}

QString plainText(const ExportBlock &block)
{
    if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
        QString out;
        for (const ExportRun &run : p->runs)
            out += run.text;
        return out;
    }
    if (const auto *h = std::get_if<HeadingBlock>(&block))
        return h->text;
    if (const auto *s = std::get_if<ScriptBlock>(&block))
        return s->text;
    return {};
}

QString debugText(const ExportRun &run)
{
    return QStringLiteral("ExportRun(") + QLatin1StringView(run.italic ? "i" : "") + QLatin1StringView(run.bold ? "b" : "")
        + u'"' + run.text + QStringLiteral("\")");
}

QString debugText(ScriptElementKind kind)
{
    return QStringLiteral("ScriptElementKind.") + memberName(kind).toString();
}

QString debugText(const ExportBlock &block)
{
    if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
        QStringList runs;
        for (const ExportRun &run : p->runs)
            runs << debugText(run);
        return QStringLiteral("ParagraphBlock([") + runs.join(QStringLiteral(", ")) + QStringLiteral("])");
    }
    // The text goes in with the last arg call, so a "%1" inside a heading is printed as it stands
    // and not replaced.
    if (const auto *h = std::get_if<HeadingBlock>(&block))
        return QStringLiteral("HeadingBlock(%1, \"%2\")").arg(h->level).arg(h->text);
    if (const auto *s = std::get_if<ScriptBlock>(&block))
        return QStringLiteral("ScriptBlock(") + memberName(s->kind).toString() + QStringLiteral(", \"") + s->text
            + QStringLiteral("\")");
    return QStringLiteral("SceneBreakBlock()");
}

QString debugText(const QList<ExportBlock> &blocks)
{
    QStringList parts;
    for (const ExportBlock &block : blocks)
        parts << debugText(block);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

std::ostream &operator<<(std::ostream &out, const ExportRun &run) { return out << debugText(run).toStdString(); }
std::ostream &operator<<(std::ostream &out, ScriptElementKind kind) { return out << debugText(kind).toStdString(); }
std::ostream &operator<<(std::ostream &out, const ExportBlock &block) { return out << debugText(block).toStdString(); }
// The explicit ExportBlock picks the variant overload; streaming the plain block would call this
// operator again without end.
std::ostream &operator<<(std::ostream &out, const ParagraphBlock &block) { return out << ExportBlock(block); }
std::ostream &operator<<(std::ostream &out, const HeadingBlock &block) { return out << ExportBlock(block); }
std::ostream &operator<<(std::ostream &out, const ScriptBlock &block) { return out << ExportBlock(block); }
std::ostream &operator<<(std::ostream &out, const SceneBreakBlock &block) { return out << ExportBlock(block); }

} // namespace tolvi::exporting
