#pragma once

#include "exportmodel.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

namespace tolvi::exporting {

// Styled runs as text with asterisk emphasis: "*" italic, "**" bold, "***"
// both, a marker only where the style changes, everything still open closed
// at the end. `escape` is applied to the text of every run and nothing else.
QString renderEmphasis(const QList<ExportRun> &runs, const std::function<QString(QStringView)> &escape);

// Reads "*", "_" emphasis (one to three markers), backslash escapes, code
// spans and links back into runs; merged, without empty runs. Markers that
// pair with nothing stay text. Never fails.
QList<ExportRun> parseEmphasis(QStringView text);

} // namespace tolvi::exporting
