#pragma once

#include "exportmodel.h"

#include <QString>

namespace tolvi::exporting {

// The three text exports. Pure functions of the manuscript: they never fail,
// end lines with a single line feed and end the text with one.

// A front matter (title, author), then one entry per block, entries parted
// by a blank line; text escaped so that it reads back as written.
QString exportMarkdown(const ExportManuscript &manuscript);
// Title block, then each block's plain text as a paragraph; speeches kept
// together; never more than two blank lines in a row.
QString exportPlainText(const ExportManuscript &manuscript);
// A title page, then each element in Fountain's forms, forced where its plain
// form would read back as something else.
QString exportFountain(const ExportManuscript &manuscript);

} // namespace tolvi::exporting
