#pragma once

#include "format/documenttext.h"
#include "scriv/scrivrtfconverter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::scriv {

// Every unpaired surrogate replaced by U+FFFD. The project's files are UTF-8,
// which cannot hold one, so any text the import takes from a package passes
// through here before it is stored: otherwise a file would differ from the text
// that was meant and its verified write would fail.
QString withoutLoneSurrogates(QStringView text);

struct FilledTags
{
    format::DocumentText text;
    QStringList keptTags; // whole tag texts left as written, first appearance first, each once
};

// Scrivener placeholder tags for the project title and the author's name
// replaced run by run; the given text comes back unchanged when none was filled.
FilledTags fillScrivenerTags(const format::DocumentText &text, const std::optional<QString> &author,
                             const QString &projectTitle);

// A title for an untitled item from its first paragraph with visible characters.
std::optional<QString> firstLineTitle(const format::DocumentText &text);

// A content.comments file by upper-cased comment id; bytes that are not
// well-formed XML give the empty map.
QHash<QString, ScrivComment> parseComments(const std::optional<QByteArray> &bytes);

} // namespace tolvi::scriv
