#include "ids.h"

#include <QRandomGenerator>

#include <array>

namespace tolvi::format {

QString newId(int digits)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    QString id;
    if (digits <= 0)
        return id;
    id.reserve(digits);
    // The system generator is process-wide and reads the kernel's source
    // (getrandom), so ids are not predictable from earlier ones.
    QRandomGenerator *random = QRandomGenerator::system();
    std::array<quint32, 8> words;
    int left = 0;
    quint32 word = 0;
    size_t next = words.size();
    for (int i = 0; i < digits; ++i) {
        if (left == 0) {
            if (next == words.size()) {
                random->fillRange(words.data(), words.size());
                next = 0;
            }
            word = words[next++];
            left = 4;
        }
        id.append(QChar(hex[word & 0x0f]));
        word >>= 8;
        --left;
    }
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
