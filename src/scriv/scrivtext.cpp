#include "scriv/scrivtext.h"

namespace tolvi::scriv {

QString withoutLoneSurrogates(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *o = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            *o++ = c;
            *o++ = text[++i];
        } else if (c.isSurrogate()) {
            *o++ = QChar(0xFFFD);
        } else {
            *o++ = c;
        }
    }
    return out;
}

} // namespace tolvi::scriv
