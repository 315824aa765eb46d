#pragma once

#include "format/documenttext.h"
#include "format/paragraphkind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tolvi::exporting {

// How one script element is laid out in Scrivener's RTF. Lengths in twips.
struct ScriptElementLayout
{
    QString name;
    int indent = 0;
    int firstIndent = 0;
    int spaceBefore = 0;
    std::optional<int> rightIndent;
    int lineHeight = 0;
    char alignment = 'l';   // 'l' or 'r'
    bool allCaps = false;
    bool bold = false;
    bool italic = false;
    bool keepWithNext = false;
    bool parenthetical = false;
    QList<int> tabs;
};

struct ScriptFormat
{
    QString name;
    QString font;
    // In the format's own order.
    QList<ScriptElementLayout> elements;

    // Nothing when the format has no element of that name.
    const ScriptElementLayout *element(const QString &name) const;
};

const ScriptFormat &screenplayFormat();
const ScriptFormat &stagePlayUsFormat();

// Stored documents as the RTF a Scrivener 3 package keeps: prose for every
// document but a script project's draft, script for those. The output is
// 7-bit ASCII; everything from U+0080 up is a Unicode escape.
class ScrivRtfWriter
{
public:
    static QString prose(const format::DocumentText &document);
    // Throws StateError when the format lacks an element elementFor names.
    static QString script(const format::DocumentText &document, const ScriptFormat &format);

    static QString escape(const QString &text);
    // Any format other than the stage play is read as the screenplay.
    static QString elementFor(format::ParagraphKind kind, const ScriptFormat &format);

    static QString document(const QStringList &paragraphs, const std::optional<QString> &scriptFont);
    static QString runs(const QList<format::Run> &runs, int fontIndex, bool bold = false, bool italic = false);
    static QString layout(const ScriptElementLayout &layout);
};

} // namespace tolvi::exporting
