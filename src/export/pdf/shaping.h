#pragma once

#include "truetypefont.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvi::exporting::pdf {

// Text that needs more than one glyph per character drawn side by side:
// HarfBuzz shapes it (joining, conjuncts, marks, ligatures) and FriBidi puts
// mixed directions in reading order.

struct ShapedGlyph
{
    uint16_t glyph = 0;
    uint32_t cluster = 0; // index of the first character it shows
    int xAdvance = 0;     // font units
    int xOffset = 0;
    int yOffset = 0;
};

// A HarfBuzz font over one TrueType face; the face outlives it.
class Shaper
{
public:
    explicit Shaper(const TrueTypeFont &font);
    ~Shaper();
    Shaper(const Shaper &) = delete;
    Shaper &operator=(const Shaper &) = delete;

    // text[from, to) shaped with the whole text as context, in visual order
    // (right to left runs come out reversed); default-ignorable characters
    // such as direction marks give no glyph.
    std::vector<ShapedGlyph> shape(const std::u32string &text, size_t from, size_t to, bool rightToLeft) const;

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// The embedding level of each character (even: left to right), the
// paragraph's direction taken from its first strong character.
std::vector<uint8_t> bidiLevels(const std::u32string &text);
// The mirrored form of a character set right to left ("(" for ")"), or the
// character itself.
char32_t mirrored(char32_t c);
// Characters that no face draws: direction marks and embeddings, joiners.
bool isDefaultIgnorable(char32_t c);
// Whether a character belongs to a script whose letters join, reorder or
// stack, or runs right to left: such text is shaped even in the PDF's own face.
bool needsShaping(char32_t c);

} // namespace tolvi::exporting::pdf
