#include "ai/paraid.h"

#include "ai/values/hash.h"

#include "common/text/ecmaregex.h"

#include <QRegularExpression>

namespace tolvi::ai {

QString paragraphHash(QStringView text) { return fnv1a32Hex(text).left(6); }

std::optional<ParaId> ParaId::tryParse(QStringView text)
{
    static const QRegularExpression re = text::ecmaRegex(u"^\\s*p?(\\d+)(?:#([0-9a-fA-F]{6}))?\\s*$");
    const QRegularExpressionMatch m = re.match(text::withoutLoneSurrogates(text));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int index = m.capturedView(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return ParaId{index, m.captured(2).toLower()};
}

bool ParaId::matches(QStringView paragraphText) const
{
    return hash.isEmpty() || paragraphHash(paragraphText) == hash;
}

QString ParaId::toString() const
{
    QString out = u'p' + QString::number(index);
    if (!hash.isEmpty())
        out += u'#' + hash;
    return out;
}

QStringList aiParagraphs(const format::DocumentText &document)
{
    QStringList texts;
    texts.reserve(document.paragraphs().size());
    for (const format::Paragraph &p : document.paragraphs())
        texts.append(p.plainText());
    return texts;
}

} // namespace tolvi::ai
