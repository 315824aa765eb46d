/*
 * Holds a document as an ordered list of paragraphs and derives its text, word count, id set, hash
 * and debug form from them. Edits leave the document as it is and return a new one, after
 * checkIndex has rejected a bad index.
 */
#include "documenttext.h"

#include "ids.h"

#include <QDebug>
#include <QHashFunctions>
#include <QStringList>

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace tolvi::format {

DocumentText::DocumentText(QList<Paragraph> paragraphs)
    : m_paragraphs(std::move(paragraphs))
{
}

QString DocumentText::plainText() const
{
    QStringList texts;
    texts.reserve(m_paragraphs.size());
    for (const Paragraph &paragraph : m_paragraphs)
        texts.append(paragraph.plainText());
    return texts.join(u'\n');
}

int DocumentText::wordCount() const
{
    int words = 0;
    for (const Paragraph &paragraph : m_paragraphs)
        words += paragraph.wordCount();
    return words;
}

QSet<QString> DocumentText::ids() const
{
    // Repeated ids collapse, so the set can be smaller than the paragraph list.
    QSet<QString> ids;
    ids.reserve(m_paragraphs.size());
    for (const Paragraph &paragraph : m_paragraphs)
        ids.insert(paragraph.id());
    return ids;
}

void DocumentText::checkIndex(qsizetype index) const
{
    // An index equal to the size is rejected too, so callers can use the index for element access.
    if (index < 0 || index >= m_paragraphs.size())
        throw std::out_of_range("paragraph index " + std::to_string(index) + " outside a document of "
                                + std::to_string(m_paragraphs.size()) + " paragraphs");
}

DocumentText DocumentText::replaceParagraph(qsizetype index, const Paragraph &paragraph) const
{
    checkIndex(index);
    // The copy shares its data with this document until the assignment below detaches it, so the
    // original keeps its paragraph.
    QList<Paragraph> paragraphs = m_paragraphs;
    paragraphs[index] = paragraph;
    return DocumentText(std::move(paragraphs));
}

DocumentText DocumentText::splitParagraph(qsizetype index, qsizetype offset) const
{
    checkIndex(index);
    const Paragraph &p = m_paragraphs.at(index);
    Paragraph first(p.id(), p.slice(0, offset), p.kind());
    const ParagraphKind secondKind = isHeading(p.kind()) ? ParagraphKind::Body : p.kind();
    // The new id is chosen against the ids of the whole document, including the one the first part
    // keeps.
    Paragraph second(newParagraphId(ids()), p.slice(offset), secondKind);

    QList<Paragraph> paragraphs;
    paragraphs.reserve(m_paragraphs.size() + 1);
    paragraphs.append(m_paragraphs.first(index));
    paragraphs.append(std::move(first));
    paragraphs.append(std::move(second));
    // Splitting index 1 of 3 paragraphs joins first(1), the two parts and sliced(2), giving 4. At
    // the last index this slice is empty.
    paragraphs.append(m_paragraphs.sliced(index + 1));
    return DocumentText(std::move(paragraphs));
}

size_t qHash(const DocumentText &document, size_t seed) noexcept
{
    // Combines the paragraph hashes in order, so the same paragraphs in another order normally
    // hash differently.
    return qHashRange(document.paragraphs().begin(), document.paragraphs().end(), seed);
}

QString debugText(const DocumentText &document)
{
    QStringList parts;
    parts.reserve(document.paragraphs().size());
    for (const Paragraph &paragraph : document.paragraphs())
        parts.append(debugText(paragraph));
    return QStringLiteral("DocumentText([") + parts.join(QStringLiteral(", ")) + QStringLiteral("])");
}

QDebug operator<<(QDebug debug, const DocumentText &document)
{
    // Restores the caller's quoting and spacing settings, which the next line changes.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << debugText(document);
    return debug;
}

std::ostream &operator<<(std::ostream &out, const DocumentText &document)
{
    return out << debugText(document).toStdString();
}

} // namespace tolvi::format
