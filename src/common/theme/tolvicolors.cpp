/*
 * Holds the fixed colour tables of the themes and hands out the one for a given kind by reference,
 * so callers share constants and copy nothing.
 */
#include "common/theme/tolvicolors.h"

#include <iterator>

namespace tolvi::shell {

namespace {

constexpr TolviColors palette(quint32 background, quint32 surface, quint32 ink, quint32 muted, quint32 line,
                              quint32 accent, quint32 primary, quint32 success, quint32 warning)
{
    // Repeats two inputs as the inverse pair: paper gets inverse 0xFF1E1B18 (its ink) and
    // onInverse 0xFFF7F4EE (its background).
    return {background, surface, ink, muted, line, accent, primary, success, warning, ink, background};
}

// In TolviThemeKind order.
constexpr TolviColors palettes[] = {
    palette(0xFFF7F4EE, 0xFFFFFDF8, 0xFF1E1B18, 0xFF6B6257, 0xFFE4DDD0, 0xFFA33B2B, 0xFF2B4C7E, 0xFF2F6B4F,
            0xFFB7791F), // paper
    palette(0xFFFFFFFF, 0xFFF7F7F5, 0xFF1A1A1A, 0xFF5E5E5E, 0xFFE2E2E2, 0xFFA33B2B, 0xFF2B4C7E, 0xFF2F6B4F,
            0xFF9A6412), // light
    palette(0xFF1A1816, 0xFF24211E, 0xFFECE6DA, 0xFFB0A797, 0xFF3A3530, 0xFFE07A66, 0xFF9AB4DD, 0xFF7FC4A0,
            0xFFE0B060), // dark
    palette(0xFFF1E7D0, 0xFFF8F0DC, 0xFF3B2F22, 0xFF6A5843, 0xFFDCCDAE, 0xFF9A3526, 0xFF2B4C7E, 0xFF2F6B4F,
            0xFF8E5E12), // sepia
};
// Catches a missing palette, not a swapped one.
static_assert(std::size(palettes) == std::size(tolviThemeKinds));

} // namespace

const TolviColors &TolviColors::of(TolviThemeKind kind)
{
    // Unchecked index: kind must be a declared enumerator.
    return palettes[int(kind)];
}

} // namespace tolvi::shell
