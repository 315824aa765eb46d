/*
 * Indexes the lexicon text by the offsets of its lines and tabs and looks words up by binary
 * search, so entries are cut out of the text only when asked for. The constructor makes one pass
 * over the lines and then checks the order; if the words do not strictly ascend, it builds a map
 * and drops the offsets. contains() and text() ask the map if there is one and the offsets
 * otherwise, and phones() parses what text() finds and caches it.
 */
#include "pronunciation/lexicon.h"

#include "pronunciation/arpabet.h"

#include "normaliser/pyerrors.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

int compareUnits(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return int(a[i].unicode()) - int(b[i].unicode());
    }
    const qsizetype d = a.size() - b.size();
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

Lexicon::Lexicon(QString text) : m_text(std::move(text))
{
    // Offsets are stored as qint32 to halve their size, so a longer text could not be addressed.
    if (m_text.size() > std::numeric_limits<qint32>::max())
        throw normaliser::FormatError(u"the lexicon is too large to index"_s, u"lexicon"_s);
    const QStringView all(m_text);
    std::vector<qint32> starts;
    std::vector<qint32> tabs;
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        // Empty lines are skipped and get no entry.
        if (end > start) {
            // Searching only inside the line keeps a huge tab-less line from
            // costing a scan of the rest of the text.
            const qsizetype tab = all.sliced(start, end - start).indexOf(u'\t');
            if (tab < 0)
                throw normaliser::FormatError(u"lexicon line without a tab at "_s + QString::number(start),
                                              u"lexicon"_s);
            starts.push_back(qint32(start));
            tabs.push_back(qint32(start + tab));
            m_longestWord = std::max(m_longestWord, tab);
        }
        start = end + 1;
    }
    m_lineStarts = starts;
    m_tabs = tabs;

    // find() relies on strictly ascending words in the order of compareUnits(), so a single equal
    // or smaller neighbour is enough to switch to the map.
    for (size_t i = 1; i < m_lineStarts.size(); ++i) {
        if (compareUnits(wordAt(qsizetype(i)), wordAt(qsizetype(i) - 1)) <= 0) {
            QHash<QString, QString> byWord;
            byWord.reserve(qsizetype(m_lineStarts.size()));
            for (size_t j = 0; j < m_lineStarts.size(); ++j)
                byWord.insert(wordAt(qsizetype(j)).toString(), phonesTextAt(qsizetype(j)));
            m_byWord = std::move(byWord);
            // The offsets may go only after the map is filled, because wordAt() and phonesTextAt()
            // read them.
            m_lineStarts.clear();
            m_tabs.clear();
            break;
        }
    }
}

QStringView Lexicon::wordAt(qsizetype entry) const
{
    const qint32 start = m_lineStarts[size_t(entry)];
    return QStringView(m_text).sliced(start, m_tabs[size_t(entry)] - start);
}

QString Lexicon::phonesTextAt(qsizetype entry) const
{
    const qsizetype from = m_tabs[size_t(entry)] + 1;
    qsizetype end = m_text.indexOf(u'\n', from);
    if (end < 0)
        end = m_text.size();
    if (end > from && m_text[end - 1] == u'\r')
        --end;
    return m_text.sliced(from, end - from);
}

qsizetype Lexicon::find(QStringView word) const
{
    qsizetype low = 0;
    qsizetype high = qsizetype(m_lineStarts.size()) - 1;
    while (low <= high) {
        const qsizetype middle = (low + high) / 2;
        const int c = compareUnits(wordAt(middle), word);
        if (c == 0)
            return middle;
        if (c < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

bool Lexicon::contains(QStringView word) const
{
    if (m_byWord)
        return m_byWord->contains(word.toString());
    return find(word) >= 0;
}

std::optional<QString> Lexicon::text(QStringView word) const
{
    if (m_byWord) {
        const auto it = m_byWord->constFind(word.toString());
        if (it == m_byWord->cend())
            return std::nullopt;
        return *it;
    }
    const qsizetype i = find(word);
    if (i < 0)
        return std::nullopt;
    return phonesTextAt(i);
}

std::optional<Phones> Lexicon::phones(const QString &word)
{
    const auto cached = m_phoneCache.constFind(word);
    if (cached != m_phoneCache.cend())
        return *cached;
    const std::optional<QString> written = text(word);
    if (!written)
        return std::nullopt;
    Phones parsed = fromText(*written);
    // The cache is emptied whole rather than entry by entry. The test runs before the insert, so
    // it can hold cacheLimit + 1 words, 20001, before the next new one clears it.
    if (m_phoneCache.size() > cacheLimit)
        m_phoneCache.clear();
    m_phoneCache.insert(word, parsed);
    return parsed;
}

} // namespace tolvi::pronunciation
