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

qsizetype readBackPieceEnd(QByteArrayView utf8, qsizetype from, qsizetype size)
{
    for (qsizetype i = from + std::max<qsizetype>(size, 1); i < utf8.size(); ++i) {
        i = utf8.indexOf("\n\n", i);
        if (i < 0)
            break;
        // After a line that is not blank, so that the whole text's reading
        // starts a blank line here too, and not inside spaces it already
        // took. A character of several bytes may be such a space, so none
        // is cut after.
        const char before = utf8[i - 1];
        if ((before & 0x80) == 0 && !text::isRegexSpace(char16_t(before)))
            return i;
    }
    return utf8.size();
}

namespace {

// Reads pieces back in order against the text meant.
class ReadBack
{
public:
    ReadBack(const QString &path, const format::DocumentText &meant) : m_path(path), m_expected(meant.paragraphs()) {}

    bool piece(QStringView encoded)
    {
        const format::DocumentText back = format::ProjectFolder::decodeText(m_path, encoded);
        for (const format::Paragraph &p : back.paragraphs()) {
            if (m_count++ > 0 && !m_expected.take(u"\n"))
                return false;
            if (!m_expected.take(p.plainText()))
                return false;
        }
        return true;
    }

    bool end(const format::DocumentText &meant, bool sameCount) const
    {
        return m_expected.atEnd() && (!sameCount || m_count == meant.paragraphs().size());
    }

private:
    const QString &m_path;
    JoinedPlainText m_expected;
    qsizetype m_count = 0;
};

} // namespace

bool readsBackAs(const QString &path, QByteArrayView utf8, const format::DocumentText &meant, bool sameCount)
{
    ReadBack back(path, meant);
    for (qsizetype from = 0; from < utf8.size();) {
        const qsizetype to = readBackPieceEnd(utf8, from, pieceSize);
        if (!back.piece(QString::fromUtf8(utf8.sliced(from, to - from))))
            return false;
        from = to;
    }
    return back.end(meant, sameCount);
}

QByteArray storedBytes(const QString &path, const format::DocumentText &document)
{
    if (format::ProjectFolder::isFountain(path))
        return format::ProjectFolder::encodeText(path, document).toUtf8();
    // The whole text is each stretch's text, one line feed between: each
    // ends with its last line's line feed, and a blank line parts the two.
    const QList<format::Paragraph> &paragraphs = document.paragraphs();
    // Room for the text and each line's id, so that the bytes seldom move as they grow.
    qsizetype room = 0;
    for (const format::Paragraph &p : paragraphs) {
        for (const format::Run &run : p.runs())
            room += run.text.size();
        room += p.id().size() + 24;
    }
    QByteArray out;
    out.reserve(room + room / 16);
    for (qsizetype from = 0; from < paragraphs.size();) {
        qsizetype to = from;
        qsizetype size = 0;
        while (to < paragraphs.size() && size < pieceSize) {
            for (const format::Run &run : paragraphs[to].runs())
                size += run.text.size();
            ++to;
        }
        if (!out.isEmpty())
            out += '\n';
        out += format::ProjectFolder::encodeText(path, format::DocumentText(paragraphs.mid(from, to - from))).toUtf8();
        from = to;
    }
    return out;
}

} // namespace tolvi::scriv
