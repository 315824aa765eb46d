#pragma once

#include "paragraph.h"

#include <QList>
#include <QSet>
#include <QString>

#include <iosfwd>

class QDebug;

namespace tolvi::format {

// The stored text of one document. An empty document is valid and also stands
// for a document whose file does not exist.
class DocumentText
{
public:
    DocumentText() = default;
    explicit DocumentText(QList<Paragraph> paragraphs);

    const QList<Paragraph> &paragraphs() const { return m_paragraphs; }
    bool isEmpty() const { return m_paragraphs.isEmpty(); }

    // Paragraphs joined with U+000A; line breaks inside a paragraph stay U+2028.
    QString plainText() const;
    int wordCount() const;
    QSet<QString> ids() const;

    // Both throw std::out_of_range for an index outside the document.
    DocumentText replaceParagraph(qsizetype index, const Paragraph &paragraph) const;
    // Splits at a UTF-16 offset into the paragraph's plain text. The first part
    // keeps the id and kind; the second gets a fresh id that no paragraph of this
    // document has, and turns a heading into body text.
    DocumentText splitParagraph(qsizetype index, qsizetype offset) const;

    bool operator==(const DocumentText &other) const = default;

private:
    void checkIndex(qsizetype index) const;

    QList<Paragraph> m_paragraphs;
};

size_t qHash(const DocumentText &document, size_t seed = 0) noexcept;

// "DocumentText([Paragraph(...), ...])"
QString debugText(const DocumentText &document);
QDebug operator<<(QDebug debug, const DocumentText &document);
std::ostream &operator<<(std::ostream &out, const DocumentText &document);

} // namespace tolvi::format
