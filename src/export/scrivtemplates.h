#pragma once

#include <QByteArray>

namespace tolvi::exporting {

// The blank Scrivener 3 binder file that the package writer fills.
const QByteArray &blankProject();
// "Files/styles.xml" of every package.
const QByteArray &stylesXml();
// "Settings/scriptformat.xml" of a stage-play package.
const QByteArray &stagePlayUsXml();

} // namespace tolvi::exporting
