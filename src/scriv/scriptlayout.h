#pragma once

#include "format/paragraphkind.h"

#include <QString>
#include <iosfwd>

#include <optional>
#include <utility>

namespace tolvi::scriv {

enum class ScriptStyle : unsigned char { Screenplay, StagePlay };

// The indentation, spacing and alignment that mark a script element, in twips.
struct ParagraphLayout
{
    int li = 0; // left indent
    int ri = 0; // right indent, may be negative
    int sb = 0; // space before
    int fi = 0; // first-line indent, may be negative
    char16_t align = u'l'; // l, r, c or j

    // This layout after the fragment's \pard, \li, \ri, \sb, \fi and \ql/\qr/\qc/\qj
    // words in order (bytes read as Latin-1). A number that does not fit an int counts as 0.
    ParagraphLayout apply(QStringView rtfFragment) const;

    bool operator==(const ParagraphLayout &) const = default;
};

// The kind of a script paragraph from its text, layout and the previous imported paragraph's kind.
format::ParagraphKind scriptKind(QStringView text, const ParagraphLayout &layout, ScriptStyle style,
                                 std::optional<format::ParagraphKind> previous);

// A stage-play line "NAME<tab>speech": (name, speech), or none.
std::optional<std::pair<QString, QString>> nameAndLine(QStringView text);

// Trimmed, without one trailing colon and the spaces before it.
QString withoutNameColon(QStringView text);

// Diagnostics only: "ScriptStyle.screenplay".
std::ostream &operator<<(std::ostream &os, ScriptStyle style);

} // namespace tolvi::scriv
