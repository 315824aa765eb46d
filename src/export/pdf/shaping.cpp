/*
 * Wraps HarfBuzz and FriBidi behind plain standard types. A Shaper holds one face's HarfBuzz
 * objects from construction to destruction, and shape() turns a range of UTF-32 text into glyph
 * ids with positions, using a buffer that lives for that call alone. The free functions keep no
 * state: they give direction levels, mirrored forms and the tests for characters that need shaping
 * or draw nothing.
 */
#include "shaping.h"

#include <fribidi.h>
#include <hb.h>

namespace tolvi::exporting::pdf {

struct Shaper::Handles
{
    hb_blob_t *blob = nullptr;
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
};

Shaper::Shaper(const TrueTypeFont &font) : m_handles(std::make_unique<Handles>())
{
    const QByteArray &bytes = font.bytes();
    // The blob points into the font's own bytes without copying them, and the null callbacks mean
    // HarfBuzz never frees them, so the font must outlive this object.
    m_handles->blob = hb_blob_create(bytes.constData(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    m_handles->face = hb_face_create(m_handles->blob, 0);
    m_handles->font = hb_font_create(m_handles->face);
    // Positions in font units, as the PDF's widths are.
    const int upem = font.unitsPerEm();
    hb_font_set_scale(m_handles->font, upem, upem);
}

Shaper::~Shaper()
{
    hb_font_destroy(m_handles->font);
    hb_face_destroy(m_handles->face);
    hb_blob_destroy(m_handles->blob);
}

std::vector<ShapedGlyph> Shaper::shape(const std::u32string &text, size_t from, size_t to, bool rightToLeft) const
{
    hb_buffer_t *buffer = hb_buffer_create();
    // Passing the whole text with a range lets letters at the edges of the range join by their
    // neighbours. Clusters count from the start of text, not from `from`: for the range 4 to 7
    // they lie between 4 and 6.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t *>(text.data()), int(text.size()), unsigned(from),
                        int(to - from));
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_flags(buffer, hb_buffer_flags_t(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES));
    // Fills in only what is still unset, here script and language, so the direction set above
    // stays.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(m_handles->font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<ShapedGlyph> out;
    out.reserve(count);
    // Glyph ids are kept in 16 bits; a larger one becomes glyph 0, the missing glyph, rather than
    // wrapping round to an unrelated one.
    for (unsigned i = 0; i < count; ++i)
        out.push_back({uint16_t(info[i].codepoint > 0xFFFF ? 0 : info[i].codepoint), info[i].cluster,
                       pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
    // info and pos point into the buffer, so it is released only after they have been copied out.
    hb_buffer_destroy(buffer);
    return out;
}

std::vector<uint8_t> bidiLevels(const std::u32string &text)
{
    const auto n = FriBidiStrIndex(text.size());
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiBracketType> brackets(text.size());
    std::vector<FriBidiLevel> levels(text.size());
    const auto *chars = reinterpret_cast<const FriBidiChar *>(text.data());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    // A neutral start makes FriBidi take the direction from the first strong character.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    std::vector<uint8_t> out(text.size(), 0);
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()) == 0)
        return out; // no memory: left to right, every character still drawn
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = uint8_t(levels[i]);
    return out;
}

char32_t mirrored(char32_t c)
{
    FriBidiChar m = c;
    return fribidi_get_mirror_char(c, &m) ? char32_t(m) : c;
}

bool isDefaultIgnorable(char32_t c)
{
    return c == 0x034F || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F)
        || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool needsShaping(char32_t c)
{
    // Hebrew to Mongolian (Arabic, Syriac, the Indic scripts, Thai, Lao,
    // Tibetan, Myanmar, Khmer...), the Indic and Southeast Asian blocks
    // further on, Hebrew and Arabic presentation forms, and direction marks.
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x0FFF)
        || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1700 && c <= 0x18AF) || (c >= 0x1900 && c <= 0x1DFF)
        || (c >= 0xA800 && c <= 0xABFF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)
        || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x11000 && c <= 0x11FFF) || isDefaultIgnorable(c);
}

} // namespace tolvi::exporting::pdf
