/*
 * Gathers blocks under the latest heading and files them as one document when the next heading or
 * the end of input arrives; flush does the filing in both cases and resets the state.
 */
#include "importbuilder.h"

#include "common/text/whitespace.h"

#include <ostream>

namespace tolvi::exporting {

QString debugText(const ImportedDocument &document)
{
    return QStringLiteral("ImportedDocument(\"%1\", level %2, %3)")
        .arg(document.title)
        .arg(document.level)
        .arg(debugText(document.blocks));
}

std::ostream &operator<<(std::ostream &out, const ImportedDocument &document)
{
    return out << debugText(document).toStdString();
}

void ImportBuilder::startDocument(const QString &title, int level)
{
    flush();
    const QString t = text::trim(title);
    m_title = t.isEmpty() ? m_fallbackTitle : t;
    m_level = level;
}

void ImportBuilder::flush()
{
    while (!blocks.isEmpty() && isSceneBreak(blocks.last()))
        blocks.removeLast();
    // A heading without blocks still makes a document; blocks before any heading get the fallback
    // title and level 1.
    if (m_title || !blocks.isEmpty())
        m_documents.append({m_title.value_or(m_fallbackTitle), blocks, m_title ? m_level : 1});
    blocks.clear();
    m_title.reset();
}

QList<ImportedDocument> ImportBuilder::build()
{
    flush();
    return m_documents;
}

} // namespace tolvi::exporting
