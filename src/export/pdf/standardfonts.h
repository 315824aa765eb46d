#pragma once

#include <QByteArray>
#include <QStringView>

#include <array>
#include <iterator>

namespace tolvi::exporting::pdf {

// The standard Type 1 faces every PDF reader carries, named in the file and
// never embedded. Their text is WinAnsiEncoding, which agrees with Latin-1 on
// every code the writer prints (32 to 126 and 160 to 255).
enum class StandardFace {
    TimesRoman, TimesItalic, TimesBold, TimesBoldItalic,
    Courier, CourierOblique, CourierBold, CourierBoldOblique,
};

struct StandardFaceInfo
{
    StandardFace face;
    const char *baseFont;
};
inline constexpr StandardFaceInfo standardFaces[] = {
    {StandardFace::TimesRoman, "Times-Roman"},
    {StandardFace::TimesItalic, "Times-Italic"},
    {StandardFace::TimesBold, "Times-Bold"},
    {StandardFace::TimesBoldItalic, "Times-BoldItalic"},
    {StandardFace::Courier, "Courier"},
    {StandardFace::CourierOblique, "Courier-Oblique"},
    {StandardFace::CourierBold, "Courier-Bold"},
    {StandardFace::CourierBoldOblique, "Courier-BoldOblique"},
};
static_assert(std::size(standardFaces) == 1 + int(StandardFace::CourierBoldOblique));

struct StandardFaceMetrics
{
    StandardFace face;
    std::array<short, 224> widths; // codes 32 to 255, 1/1000 em
};
extern const StandardFaceMetrics standardFaceMetrics[8];

inline const char *baseFontName(StandardFace face) { return standardFaces[int(face)].baseFont; }

// The advance of one code in 1/1000 em; codes the faces do not print are 0.
inline int standardWidth(StandardFace face, char32_t code)
{
    if (code < 32 || code > 255)
        return 0;
    return standardFaceMetrics[int(face)].widths[code - 32];
}

} // namespace tolvi::exporting::pdf
