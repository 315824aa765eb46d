#include "ids.h"

#include <QRandomGenerator>

#include <iterator>

namespace tolvi::format {

namespace {

// Bytes of the system's secure source, fetched a batch at a time: an import
// draws hundreds of thousands of ids, and one kernel call for each was a
// measurable part of it. Each thread keeps its own batch; every byte is used
// once. (Tolvi starts other programs only through exec, so no forked copy of
// a batch ever draws the same ids.)
class RandomBytes
{
public:
    quint8 next()
    {
        if (m_next == sizeof m_words) {
            // The system generator is process-wide and reads the kernel's
            // source (getrandom), so ids are not predictable from earlier ones.
            QRandomGenerator::system()->fillRange(m_words, std::size(m_words));
            m_next = 0;
        }
        return reinterpret_cast<const quint8 *>(m_words)[m_next++];
    }

private:
    quint32 m_words[256];
    size_t m_next = sizeof m_words;
};

} // namespace

QString newId(int digits)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    QString id;
    if (digits <= 0)
        return id;
    id.resize(digits);
    thread_local RandomBytes random;
    for (QChar &c : id)
        c = QChar(hex[random.next() & 0x0f]);
    return id;
}

QString newParagraphId(const QSet<QString> &existing)
{
    return newParagraphId(existing, [] { return newId(6); });
}

QString newParagraphId(const QSet<QString> &existing, const std::function<QString()> &draw)
{
    QString id;
    do {
        id = draw();
    } while (existing.contains(id));
    return id;
}

} // namespace tolvi::format
