#pragma once

#include "exportmodel.h"

#include <QList>
#include <QString>

#include <iosfwd>
#include <optional>

namespace tolvi::exporting {

// One document an importer found: the heading that started it (or the file's
// name) and its blocks. level is the heading level or section depth that
// started it, 1 when nothing did.
struct ImportedDocument
{
    QString title;
    QList<ExportBlock> blocks;
    int level = 1;

    bool operator==(const ImportedDocument &) const = default;
};

// «ImportedDocument("title", level 1, [blocks])»
QString debugText(const ImportedDocument &document);
std::ostream &operator<<(std::ostream &out, const ImportedDocument &document);

// Cuts a stream of blocks into documents at each heading. Readers append to
// `blocks` directly and add a scene break only when `blocks` is not empty, so
// no document starts with one; trailing scene breaks are dropped here.
class ImportBuilder
{
public:
    explicit ImportBuilder(QString fallbackTitle) : m_fallbackTitle(std::move(fallbackTitle)) {}

    QList<ExportBlock> blocks;

    void startDocument(const QString &title, int level);
    bool currentIsEmpty() const { return blocks.isEmpty(); }
    bool hasTitle() const { return m_title.has_value(); }
    // Call once, at the end.
    QList<ImportedDocument> build();

private:
    void flush();

    QString m_fallbackTitle;
    QList<ImportedDocument> m_documents;
    std::optional<QString> m_title;
    int m_level = 1;
};

} // namespace tolvi::exporting
