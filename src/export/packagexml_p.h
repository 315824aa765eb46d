#pragma once

// Markup helpers shared by the DOCX and EPUB writers, nowhere else.

#include "common/text/utf8.h"
#include "common/text/whitespace.h"
#include "exporttext.h"

#include <QString>
#include <QStringView>

namespace tolvi::exporting::detail {

// <tag attributes>content</tag>, or <tag attributes/> when there is no content.
// `attributes` is written as given, with its leading blank.
inline void element(QString &out, QStringView tag, QStringView attributes, QStringView content)
{
    out += u'<';
    out += tag;
    out += attributes;
    if (content.isEmpty()) {
        out += u"/>";
        return;
    }
    out += u'>';
    out += content;
    out += u"</";
    out += tag;
    out += u'>';
}

inline QString element(QStringView tag, QStringView attributes, QStringView content)
{
    QString out;
    element(out, tag, attributes, content);
    return out;
}

// ` name="escaped value"`
inline QString attribute(QStringView name, QStringView value)
{
    return QLatin1Char(' ') + name.toString() + QLatin1String("=\"") + xmlEscape(value) + QLatin1Char('"');
}

// Nothing a reader would show: empty once the characters XML cannot hold are
// gone and the ends are trimmed.
inline bool isBlankForXml(QStringView text)
{
    return text::trim(stripInvalidXml(text)).isEmpty();
}

inline QByteArray utf8(const QString &text)
{
    return text::encodeUtf8(text);
}

} // namespace tolvi::exporting::detail
