#pragma once

#include "importbuilder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tolvi::exporting {

// Readers of outside text into documents of export blocks. The text has been
// decoded already (malformed UTF-8 replaced); no text makes them fail, and a
// text with nothing in it gives an empty list. Heading levels of the blocks
// are 1 to 3; line breaks inside a paragraph run are line feeds.
QList<ImportedDocument> importMarkdown(QStringView text, const QString &fallbackTitle);
QList<ImportedDocument> importPlainText(QStringView text, const QString &fallbackTitle);
QList<ImportedDocument> importFountain(QStringView text, const QString &fallbackTitle);

// What a Fountain file holds beside the script that importFountain leaves
// out: its title page's title and author (empty when it has none) and the
// other keys of its title page, as written, and how many boneyard passages,
// notes and synopses it holds.
struct FountainExtras
{
    QString title;
    QString author; // "Author", else "Authors"
    QStringList otherTitleKeys;
    int boneyard = 0;
    int notes = 0;
    int synopses = 0;

    bool operator==(const FountainExtras &) const = default;
};
FountainExtras fountainExtras(QStringView text);

// CR LF, then any lone CR, as a line feed.
QString normalizeNewlines(QStringView text);

} // namespace tolvi::exporting
