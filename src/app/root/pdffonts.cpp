/*
 * Fills one PdfFonts by four reads in a row without suspending between them, so a read that throws
 * skips the later ones and fails the task.
 */
#include "pdffonts.h"

#include "common/assets/assetreader.h"

namespace tolvi::app {

QCoro::Task<std::optional<exporting::PdfFonts>> loadPdfFonts(const AssetReader &assets)
{
    exporting::PdfFonts fonts;
    fonts.regular = assets.bytes(u"assets/fonts/Literata-Regular.ttf");
    fonts.italic = assets.bytes(u"assets/fonts/Literata-Italic.ttf");
    fonts.bold = assets.bytes(u"assets/fonts/Literata-Bold.ttf");
    fonts.boldItalic = assets.bytes(u"assets/fonts/Literata-BoldItalic.ttf");
    co_return fonts;
}

} // namespace tolvi::app
