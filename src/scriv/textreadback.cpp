#include "scriv/textreadback.h"

#include "common/text/whitespace.h"
#include "format/projectfolder.h"

#include <algorithm>

namespace tolvi::scriv {

namespace {

// The plain text of a document's paragraphs joined by line feeds, matched
// against pieces in order without being built whole.
class JoinedPlainText
{
public:
    explicit JoinedPlainText(const QList<format::Paragraph> &paragraphs) : m_paragraphs(paragraphs)
    {
        if (!m_paragraphs.isEmpty())
            m_current = m_paragraphs.first().plainText();
    }

    // Whether the text goes on with `piece`; it is then past it.
    bool take(QStringView piece)
    {
        qsizetype i = 0;
        while (i < piece.size()) {
            if (m_at < m_current.size()) {
                const qsizetype n = std::min(m_current.size() - m_at, piece.size() - i);
                if (QStringView(m_current).mid(m_at, n) != piece.mid(i, n))
                    return false;
                m_at += n;
                i += n;
            } else if (m_index + 1 < m_paragraphs.size() && piece[i] == u'\n') {
                ++i;
                m_current = m_paragraphs[++m_index].plainText();
                m_at = 0;
            } else {
                return false;
            }
        }
        return true;
    }

    bool atEnd() const { return m_index + 1 >= m_paragraphs.size() && m_at == m_current.size(); }

private:
    const QList<format::Paragraph> &m_paragraphs;
    qsizetype m_index = 0;
    QString m_current;
    qsizetype m_at = 0;
};

constexpr qsizetype pieceSize = 1 << 20;

} // namespace

qsizetype readBackPieceEnd(QStringView encoded, qsizetype from, qsizetype size)
{
    qsizetype i = from + size;
    while (i < encoded.size()) {
        i = encoded.indexOf(u"\n\n", i);
        if (i < 0)
            break;
        // After a line that is not blank, so that the whole text's reading
        // starts a blank line here too, and not inside spaces it already took.
        if (i > from && !text::isRegexSpace(encoded[i - 1].unicode()))
            return i;
        ++i;
    }
    return encoded.size();
}

bool readsBackAs(const QString &path, QStringView encoded, const format::DocumentText &meant, bool sameCount)
{
    JoinedPlainText expected(meant.paragraphs());
    qsizetype count = 0;
    for (qsizetype from = 0; from < encoded.size();) {
        const qsizetype to = readBackPieceEnd(encoded, from, pieceSize);
        const format::DocumentText back = format::ProjectFolder::decodeText(path, encoded.mid(from, to - from));
        for (const format::Paragraph &p : back.paragraphs()) {
            if (count++ > 0 && !expected.take(u"\n"))
                return false;
            if (!expected.take(p.plainText()))
                return false;
        }
        from = to;
    }
    return expected.atEnd() && (!sameCount || count == meant.paragraphs().size());
}

} // namespace tolvi::scriv
