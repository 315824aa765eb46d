#pragma once

#include "export/pdfwriter.h"

#include <QCoroTask>

#include <optional>

namespace tolvi {
class AssetReader;
}

namespace tolvi::app {

// The faces a PDF export embeds: the shipped Literata regular, italic, bold
// and bold italic ("assets/fonts/Literata-*.ttf"), read in that order. A
// missing or unreadable one fails the load with the reader's UserError naming
// it, and with it the export that asked. The reader must outlive the task.
QCoro::Task<std::optional<exporting::PdfFonts>> loadPdfFonts(const AssetReader &assets);

} // namespace tolvi::app
