// Font bytes through the TrueType reader: a refusal is a UserError; a font it
// accepts must answer every lookup and subset, and its subset must read again.
#include "export/pdf/truetypefont.h"

#include "common/errors.h"

#include <cstddef>
#include <cstdint>

using tolvi::exporting::pdf::TrueTypeFont;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const TrueTypeFont font(bytes, QStringLiteral("regular"));
        std::vector<std::pair<char32_t, uint16_t>> mapping;
        for (char32_t c : {U' ', U'a', U'Z', U'\u00E9', U'\u2014', U'\u2042', U'\U0001F600', U'\U0010FFFF'}) {
            const uint16_t glyph = font.glyphFor(c);
            (void)font.advance(glyph);
            if (glyph)
                mapping.emplace_back(c, glyph);
        }
        (void)font.advance(uint16_t(font.glyphCount()));
        const QByteArray subset = font.subset(mapping);
        if (!mapping.empty()) {
            const TrueTypeFont again(subset, QStringLiteral("subset"));
            for (const auto &[c, glyph] : mapping)
                if (again.glyphFor(c) != glyph)
                    __builtin_trap();
        }
    } catch (const tolvi::UserError &) {
    }
    return 0;
}
