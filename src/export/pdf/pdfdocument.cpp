/*
 * Builds a PDF in memory: fonts are registered, text is measured and drawn into the current page's
 * content stream, and finish writes the objects, cross-reference table and trailer. Text the font
 * covers without shaping takes a short path; the rest is split by layOut into runs of one face and
 * direction, which textWidth measures and drawComplex draws. Both must treat a run alike, or lines
 * come out wider or narrower than measured. Drawing records the glyphs used in each font, and
 * finish embeds, measures and maps back to text just those, so it has to come last.
 */
#include "pdfdocument.h"

#include "shaping.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <zlib.h>

#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace tolvi::exporting::pdf {

namespace {

QByteArray number(double v)
{
    // PDF numbers have no exponent form, so fixed notation is used: 12.500 becomes "12.5" and
    // 3.000 becomes "3". Tiny values are caught first, since they could print as "-0.000".
    if (std::abs(v) < 0.0005)
        return "0";
    QByteArray s = QByteArray::number(v, 'f', 3);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

QByteArray deflate(const QByteArray &data)
{
    // compressBound gives the largest size the result can need; compress2 then stores the real
    // size in the same variable, and the buffer is cut to it.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), 6);
    out.resize(qsizetype(size));
    return out;
}

// A PDF text string: UTF-16BE behind a byte-order mark, in hex, so that any
// title survives; the empty text stays an empty string.
QByteArray textString(const QString &text)
{
    if (text.isEmpty())
        return "()";
    QByteArray out = "<FEFF";
    for (QChar c : text)
        out += QByteArray::number(c.unicode() + 0x10000, 16).mid(1).toUpper();
    return out + '>';
}

QByteArray hex4(uint v)
{
    // Adding 0x10000 gives five hex digits, and dropping the first leaves four with their zeros:
    // 0x41 gives 10041, then 0041.
    return QByteArray::number(v + 0x10000, 16).mid(1).toUpper();
}

QByteArray utf16Hex(char32_t cp)
{
    if (cp < 0x10000)
        return hex4(uint(cp));
    // Characters above U+FFFF are written as a surrogate pair: U+1F600 leaves 0xF600, which gives
    // D83D and DE00.
    const char32_t v = cp - 0x10000;
    return hex4(uint(0xD800 + (v >> 10))) + hex4(uint(0xDC00 + (v & 0x3FF)));
}

// By code point; an unpaired surrogate becomes U+FFFD, a tab a space.
std::u32string codePoints(QStringView text)
{
    std::u32string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD;
        }
        out += cp == '\t' ? char32_t(' ') : cp;
    }
    return out;
}

bool isMark(char32_t cp)
{
    const auto c = QChar::category(cp);
    return c == QChar::Mark_NonSpacing || c == QChar::Mark_SpacingCombining || c == QChar::Mark_Enclosing;
}

} // namespace

// A font of the document: either standard or ttf is set by the two add methods, and code that
// finds no standard face uses ttf without a check. The glyph maps fill up while drawing and decide
// in finish what is embedded and how it reads as text.
struct PdfDocument::Font
{
    std::optional<StandardFace> standard;
    std::shared_ptr<const TrueTypeFont> ttf;
    FallbackFaces::Family family = FallbackFaces::Family::Serif;
    // Set by drawing, not by measuring; finish leaves out fonts that were only measured with.
    bool used = false;
    std::map<uint16_t, char32_t> glyphs; // glyph drawn -> the code point it shows
    // Glyphs placed by shaping that no single code point maps to -> the
    // characters of their cluster (empty after a cluster's first glyph).
    std::map<uint16_t, std::u32string> shaped;
    // Coverage below U+0590, asked for every character: 0 not yet known, 1
    // held, 2 not held.
    mutable std::vector<uint8_t> low;
    mutable QHash<QString, double> widths; // of shaped text
};

// A stretch of text set in one face at one direction level. from and to count code points of the
// converted text, not UTF-16 units, and to is one past the end.
struct PdfDocument::Run
{
    std::shared_ptr<const TrueTypeFont> face; // null: the standard face itself, or a box with no face
    bool own = true;                          // the document font's own face
    bool box = false;                         // missing glyphs
    uint8_t level = 0;
    size_t from = 0;
    size_t to = 0;
};

PdfDocument::PdfDocument() = default;
PdfDocument::~PdfDocument() = default;

FontId PdfDocument::addStandardFont(StandardFace face)
{
    auto f = std::make_unique<Font>();
    f->standard = face;
    // The family picks the list of fallback faces, so characters missing from Courier come from a
    // monospace list.
    const bool courier = face == StandardFace::Courier || face == StandardFace::CourierOblique
        || face == StandardFace::CourierBold || face == StandardFace::CourierBoldOblique;
    f->family = courier ? FallbackFaces::Family::Monospace : FallbackFaces::Family::Serif;
    m_fonts.push_back(std::move(f));
    // The id is the index in m_fonts and also names the font in page content as /F0, /F1 and so
    // on, so entries must not be removed or reordered.
    return FontId(m_fonts.size() - 1);
}

FontId PdfDocument::addTrueTypeFont(std::shared_ptr<const TrueTypeFont> font, FallbackFaces::Family family)
{
    auto f = std::make_unique<Font>();
    f->ttf = std::move(font);
    f->family = family;
    m_fonts.push_back(std::move(f));
    return FontId(m_fonts.size() - 1);
}

bool PdfDocument::covers(const Font &f, char32_t cp) const
{
    // A tab counts as held because it is drawn and measured as a space.
    if (cp == '\t')
        return true;
    // In these two ranges the code point equals its WinAnsi code, which lets the drawing code
    // write its low byte directly.
    if (f.standard)
        return (cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 255);
    if (cp < 0x0590) {
        // The table is allocated at the first question and filled one character at a time, so
        // hasGlyph is asked at most once for each of these code points.
        if (f.low.empty())
            f.low.assign(0x0590, 0);
        uint8_t &known = f.low[cp];
        if (!known)
            known = f.ttf->hasGlyph(cp) ? 1 : 2;
        return known == 1;
    }
    return f.ttf->hasGlyph(cp);
}

double PdfDocument::advance(FontId font, char32_t codePoint) const
{
    // Widths are in thousandths of the font size: a glyph 1229 units wide in a face of 2048 units
    // per em gives about 600. A missing character follows the order used for drawing: nothing for
    // an ignorable one, then a fallback face, then a box.
    const Font &f = *m_fonts[size_t(font)];
    if (codePoint == '\t')
        codePoint = ' ';
    if (m_fallback && !covers(f, codePoint)) {
        if (isDefaultIgnorable(codePoint))
            return 0;
        if (const auto face = m_fallback->faceFor(f.family, codePoint))
            return face->advance(face->glyphFor(codePoint)) * 1000.0 / face->unitsPerEm();
        if (!f.ttf) {
            const auto box = m_fallback->boxFace(f.family);
            // 500 is the width of the box drawComplex draws itself, half the font size.
            return box ? box->advance(0) * 1000.0 / box->unitsPerEm() : 500;
        }
    }
    if (f.standard)
        return standardWidth(*f.standard, codePoint);
    const uint16_t glyph = f.ttf->glyphFor(codePoint);
    return f.ttf->advance(glyph) * 1000.0 / f.ttf->unitsPerEm();
}

bool PdfDocument::isPlain(FontId font, QStringView text) const
{
    // Without fallback faces all text takes the short path, so textWidth and drawText reach layOut
    // only when m_fallback is set.
    if (!m_fallback)
        return true;
    const Font &f = *m_fonts[size_t(font)];
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (QChar::isSurrogate(cp)) {
            // An unpaired surrogate goes the long way, where codePoints replaces it with U+FFFD.
            if (!QChar::isHighSurrogate(cp) || i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!covers(f, cp) || needsShaping(cp))
            return false;
    }
    return true;
}

bool PdfDocument::holds(FontId font, char32_t codePoint) const
{
    const Font &f = *m_fonts[size_t(font)];
    // The fallback is asked last, as it may have to open font files to answer.
    return covers(f, codePoint) || isDefaultIgnorable(codePoint)
        || (m_fallback && m_fallback->faceFor(f.family, codePoint));
}

const Shaper &PdfDocument::shaper(const std::shared_ptr<const TrueTypeFont> &face) const
{
    // The key is the face's address, so it holds only while the face is alive. The Shaper sits
    // behind a pointer, and the returned reference survives growth of the map.
    auto &slot = m_shapers[face.get()];
    if (!slot)
        slot = std::make_unique<Shaper>(*face);
    return *slot;
}

std::vector<PdfDocument::Run> PdfDocument::layOut(FontId font, const std::u32string &text) const
{
    const Font &f = *m_fonts[size_t(font)];
    // Levels are worked out over the whole text before it is split, because the direction of
    // neutral characters depends on their neighbours.
    const std::vector<uint8_t> levels = bidiLevels(text);
    std::vector<Run> runs;
    Run last;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        Run pick;
        // The choice falls in order: the font's own face, the previous character's face for a mark
        // or ignorable character, a fallback face, and last a box. Trying the own face first keeps
        // the text in its chosen font wherever it can be.
        if (covers(f, cp)) {
            pick.face = f.ttf;
        } else if (i > 0 && (isDefaultIgnorable(cp) || (isMark(cp) && last.face && !last.box && last.face->hasGlyph(cp)))) {
            // A mark stays with its letter; a direction mark or joiner
            // draws nothing and stays where it is.
            pick = last;
        } else if (const auto face = m_fallback ? m_fallback->faceFor(f.family, cp) : nullptr) {
            pick.face = face;
            pick.own = false;
        } else if (f.ttf) {
            pick.face = f.ttf;
            pick.box = true;
        } else {
            // Standard faces have no missing-glyph box to embed, so one is borrowed from an
            // installed face. With none, face stays null and box set, and drawComplex outlines a
            // box itself.
            pick.face = m_fallback ? m_fallback->boxFace(f.family) : nullptr;
            pick.own = !pick.face;
            pick.box = true;
        }
        // The level is set after the choice, since a pick copied from the previous character
        // carries that character's level.
        pick.level = levels[i];
        // Neighbours merge only when face, ownership, box state and level all agree, so a run can
        // be drawn with one font and one direction.
        if (!runs.empty() && runs.back().face == pick.face && runs.back().own == pick.own && runs.back().box == pick.box
            && runs.back().level == pick.level) {
            runs.back().to = i + 1;
        } else {
            pick.from = i;
            pick.to = i + 1;
            runs.push_back(pick);
        }
        last = pick;
    }
    // Reading order to drawing order: from the highest level down to the
    // lowest odd one, every stretch of runs at that level or above is reversed.
    uint8_t highest = 0;
    uint8_t lowestOdd = 255;
    for (const Run &r : runs) {
        highest = std::max(highest, r.level);
        if (r.level % 2)
            lowestOdd = std::min(lowestOdd, r.level);
    }
    // Runs A to E at levels 0 1 2 1 0: level 2 reverses C alone, level 1 reverses B C D, giving A
    // D C B E. Without an odd level lowestOdd stays 255 and the order is left as it is.
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < runs.size() && runs[j].level >= level)
                ++j;
            std::reverse(runs.begin() + qsizetype(i), runs.begin() + qsizetype(j));
            i = j;
        }
    }
    return runs;
}

double PdfDocument::textWidth(FontId font, QStringView text) const
{
    // Plain text is the sum of its single advances, as drawText sets it with no kerning or
    // shaping.
    if (isPlain(font, text)) {
        double w = 0;
        for (char32_t cp : codePoints(text))
            w += advance(font, cp);
        return w;
    }
    const Font &f = *m_fonts[size_t(font)];
    // Words come back again and again; shaping each once is enough.
    const QString key = text.toString();
    if (const auto it = f.widths.constFind(key); it != f.widths.constEnd())
        return *it;
    // The cache is emptied whole past 100000 entries, which bounds its memory; dropped words are
    // measured again when asked for.
    if (f.widths.size() > 100000)
        f.widths.clear();
    const std::u32string u = codePoints(text);
    double w = 0;
    for (const Run &run : layOut(font, u)) {
        // These three cases mirror those of drawComplex: boxes, the standard face by its width
        // table, and shaped glyphs. Their sum does not depend on the order of the runs.
        if (run.box) {
            for (size_t i = run.from; i < run.to; ++i)
                if (!isDefaultIgnorable(u[i]))
                    w += run.face ? run.face->advance(0) * 1000.0 / run.face->unitsPerEm() : 500;
        } else if (!run.face) {
            for (size_t i = run.from; i < run.to; ++i)
                if (!isDefaultIgnorable(u[i]))
                    w += standardWidth(*f.standard, u[i]);
        } else {
            for (const ShapedGlyph &g : shaper(run.face).shape(u, run.from, run.to, run.level % 2))
                w += g.xAdvance * 1000.0 / run.face->unitsPerEm();
        }
    }
    f.widths.insert(key, w);
    return w;
}

FontId PdfDocument::idOf(const std::shared_ptr<const TrueTypeFont> &face, FallbackFaces::Family family)
{
    // A fallback face becomes a font of the document when first drawn with, and later runs in it
    // share that entry, so it is embedded once.
    const auto it = m_fallbackIds.find(face.get());
    if (it != m_fallbackIds.end())
        return it->second;
    const FontId id = addTrueTypeFont(face, family);
    m_fallbackIds.emplace(face.get(), id);
    return id;
}

void PdfDocument::drawComplex(FontId font, double size, double x, double y, QStringView text)
{
    const std::u32string u = codePoints(text);
    const FallbackFaces::Family family = m_fonts[size_t(font)]->family;
    const std::vector<Run> runs = layOut(font, u);
    // The characters in reading order for search and copy, whatever the
    // glyphs and their order. Not for text with right-to-left runs: readers
    // put those in reading order from the glyphs themselves, and would turn
    // a reading-order text around once more.
    const bool actualText = std::none_of(runs.begin(), runs.end(), [](const Run &r) { return r.level % 2; });
    if (actualText) {
        std::u32string readable;
        for (char32_t cp : u)
            if (!isDefaultIgnorable(cp))
                readable += cp;
        m_content += "/Span << /ActualText "
            + textString(QString::fromUcs4(readable.data(), qsizetype(readable.size()))) + " >> BDC\n";
    }
    // Glyphs are placed in visual order but written word by word in reading
    // order (each word's glyphs left to right), which is how text extraction
    // reads mixed directions back.
    struct Chunk
    {
        size_t key; // the first character it shows
        QByteArray content;
    };
    std::vector<Chunk> chunks;
    // Boxes show no character, so inside right-to-left text they carry theirs.
    const auto boxed = [&](const Run &run, const QByteArray &content) {
        if (actualText)
            return content;
        std::u32string shown;
        for (size_t i = run.from; i < run.to; ++i)
            if (!isDefaultIgnorable(u[i]))
                shown += u[i];
        return "/Span << /ActualText " + textString(QString::fromUcs4(shown.data(), qsizetype(shown.size())))
            + " >> BDC\n" + content + "EMC\n";
    };
    // The pen moves from left to right over the runs in drawing order. Chunks hold absolute
    // positions, which is why they can be sorted into reading order later without moving a glyph.
    double pen = x;
    const QByteArray sizeText = number(size);
    for (const Run &run : runs) {
        const bool rtl = run.level % 2;
        if (run.box && !run.face) {
            // No face on the computer at all: an outlined box of our own.
            QByteArray boxes;
            for (size_t i = run.from; i < run.to; ++i) {
                if (isDefaultIgnorable(u[i]))
                    continue;
                const double w = size * 0.5, h = size * 0.7, t = size * 0.05;
                for (const auto &[bx, by, bw, bh] : {std::array{pen + t, y, w - 2 * t, t},
                                                      std::array{pen + t, y + h - t, w - 2 * t, t},
                                                      std::array{pen + t, y, t, h}, std::array{pen + w - 2 * t, y, t, h}})
                    boxes += number(bx) + ' ' + number(by) + ' ' + number(bw) + ' ' + number(bh) + " re f\n";
                pen += w;
            }
            chunks.push_back({run.from, boxed(run, boxes)});
            continue;
        }
        if (!run.face) {
            Font &f = *m_fonts[size_t(font)];
            f.used = true;
            QByteArray codes;
            double w = 0;
            for (size_t k = run.from; k < run.to; ++k) {
                // Right-to-left runs are read from their last character to their first, because
                // codes are drawn from left to right. Brackets are mirrored to match, so "(" is
                // drawn as ")".
                char32_t cp = u[rtl ? run.to - 1 - (k - run.from) : k];
                if (isDefaultIgnorable(cp))
                    continue;
                if (rtl)
                    cp = mirrored(cp);
                codes += QByteArray::number(uint(cp & 0xFF) + 0x100, 16).mid(1);
                w += standardWidth(*f.standard, cp);
            }
            if (!codes.isEmpty())
                chunks.push_back({run.from, "BT /F" + QByteArray::number(font) + ' ' + sizeText + " Tf " + number(pen)
                                                + ' ' + number(y) + " Td <" + codes + "> Tj ET\n"});
            pen += w * size / 1000;
            continue;
        }
        // idOf may add to m_fonts, so the font is looked up only after it returns.
        const FontId id = run.own ? font : idOf(run.face, family);
        Font &f = *m_fonts[size_t(id)];
        f.used = true;
        const TrueTypeFont &face = *run.face;
        const double scale = size / face.unitsPerEm();
        const QByteArray begin = "BT /F" + QByteArray::number(id) + ' ' + sizeText + " Tf\n";
        const auto place = [&](uint16_t glyph, double gx, double gy) {
            return "1 0 0 1 " + number(gx) + ' ' + number(gy) + " Tm <" + hex4(glyph) + "> Tj\n";
        };
        if (run.box) {
            QByteArray content = begin;
            for (size_t i = run.from; i < run.to; ++i) {
                if (isDefaultIgnorable(u[i]))
                    continue;
                // Glyph 0 stands for many characters, so the one noted here is just a placeholder;
                // finish keeps it out of both the subset mapping and the text map.
                f.glyphs.emplace(0, u[i]);
                content += place(0, pen, y);
                pen += face.advance(0) * scale;
            }
            chunks.push_back({run.from, boxed(run, content + "ET\n")});
            continue;
        }
        if (run.own && !rtl
            && std::none_of(u.begin() + qsizetype(run.from), u.begin() + qsizetype(run.to), needsShaping)) {
            // The face's own letters beside the others: set as plain text is.
            QByteArray codes;
            const double start = pen;
            for (size_t i = run.from; i < run.to; ++i) {
                const uint16_t glyph = face.glyphFor(u[i]);
                f.glyphs.emplace(glyph, u[i]);
                codes += hex4(glyph);
                pen += face.advance(glyph) * scale;
            }
            // Dropping the newline from begin lets the position follow on the same line. Td places
            // the whole string once, and the glyphs' own widths do the rest.
            chunks.push_back({run.from, begin.chopped(1) + ' ' + number(start) + ' ' + number(y) + " Td <" + codes
                                            + "> Tj ET\n"});
            continue;
        }
        const std::vector<ShapedGlyph> glyphs = shaper(run.face).shape(u, run.from, run.to, rtl);
        // A cluster reaches to the next higher cluster start: with starts 0, 1 and 3 in a run
        // ending at 4, cluster 1 covers characters 1 and 2. Right-to-left glyphs come with falling
        // clusters, so the starts are sorted first.
        std::vector<uint32_t> starts;
        for (const ShapedGlyph &g : glyphs)
            starts.push_back(g.cluster);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        // Marks clusters that already had a glyph. Only the first glyph takes the cluster's
        // characters, so copied text does not repeat them.
        std::vector<bool> named(starts.size(), false);
        Chunk word{run.to, begin};
        // Glyphs without offsets go into one array whose numbers turn each
        // glyph's own width into its shaped advance; the others are placed
        // one by one.
        bool inArray = false;
        const auto closeArray = [&] {
            if (inArray)
                word.content += "] TJ\n";
            inArray = false;
        };
        const auto endWord = [&] {
            closeArray();
            if (word.content.size() > begin.size())
                chunks.push_back({word.key, word.content + "ET\n"});
            word = {run.to, begin};
        };
        for (const ShapedGlyph &g : glyphs) {
            const size_t at = size_t(std::lower_bound(starts.begin(), starts.end(), g.cluster) - starts.begin());
            const size_t end = at + 1 < starts.size() ? starts[at + 1] : run.to;
            const size_t length = end > g.cluster ? end - g.cluster : 0;
            const bool space = length == 1 && u[g.cluster] == ' ';
            // A space ends the word before it and, below, forms a chunk alone, so words can be
            // sorted separately.
            if (space)
                endWord();
            // A glyph the face's own map gives for the character is noted as an ordinary one;
            // other glyphs need the cluster's characters to be readable.
            if (length == 1 && face.glyphFor(u[g.cluster]) == g.glyph) {
                f.glyphs.emplace(g.glyph, u[g.cluster]);
            } else if (g.glyph != 0) {
                const bool first = at < named.size() && !named[at];
                auto [slot, added] = f.shaped.emplace(g.glyph, std::u32string());
                // A glyph first met later in a cluster has empty text and may still gain some
                // here; text already noted is kept.
                if (first && (added || slot->second.empty()))
                    slot->second = u.substr(g.cluster, length);
            } else {
                f.glyphs.emplace(0, u[g.cluster]);
            }
            if (at < named.size())
                named[at] = true;
            // The word sorts by its earliest character; run.to, the starting value, lies above
            // them all.
            word.key = std::min<size_t>(word.key, g.cluster);
            if (g.xOffset == 0 && g.yOffset == 0) {
                if (!inArray)
                    word.content += "1 0 0 1 " + number(pen) + ' ' + number(y) + " Tm [";
                inArray = true;
                word.content += '<' + hex4(g.glyph) + '>';
                // TJ numbers are thousandths of the size taken off the advance: an own width of
                // 600 and a shaped one of 550, at 1000 units per em, give 50, which pulls the next
                // glyph left.
                if (const int adjust = face.advance(g.glyph) - g.xAdvance)
                    word.content += number(adjust * 1000.0 / face.unitsPerEm());
            } else {
                closeArray();
                word.content += place(g.glyph, pen + g.xOffset * scale, y + g.yOffset * scale);
            }
            // The pen follows both kinds of glyph, so an array opened after a single placed glyph
            // starts at the right spot.
            pen += g.xAdvance * scale;
            if (space)
                endWord();
        }
        endWord();
    }
    // Sorting by first character restores reading order; the stable sort leaves chunks with equal
    // keys in drawing order.
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk &a, const Chunk &b) { return a.key < b.key; });
    for (const Chunk &c : chunks)
        m_content += c.content;
    if (actualText)
        m_content += "EMC\n";
}

void PdfDocument::beginPage()
{
    // Starting a page closes the one that is open, so callers need no endPage between pages.
    endPage();
    m_open = true;
}

void PdfDocument::endPage()
{
    if (!m_open)
        return;
    // Content is compressed as soon as the page closes, so only the open page is held in full.
    // Without an open page nothing happens, and finish can call this freely.
    m_pages.push_back(deflate(m_content));
    m_content.clear();
    m_open = false;
}

void PdfDocument::drawText(FontId font, double size, double x, double y, QStringView text)
{
    if (text.isEmpty())
        return;
    // Text drawn with no page open starts one, while empty text returns earlier and does not.
    if (!m_open)
        beginPage();
    if (!isPlain(font, text)) {
        drawComplex(font, size, x, y, text);
        return;
    }
    Font &f = *m_fonts[size_t(font)];
    f.used = true;
    QByteArray codes;
    codes.reserve(text.size() * 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (cp == '\t')
            cp = ' ';
        if (f.standard) {
            codes += QByteArray::number(uint(cp & 0xFF) + 0x100, 16).mid(1);
        } else {
            const uint16_t glyph = f.ttf->glyphFor(cp);
            // emplace keeps the first entry: when two characters share a glyph, search and copy
            // give back the one drawn first.
            f.glyphs.emplace(glyph, cp);
            codes += hex4(glyph);
        }
    }
    m_content += "BT /F" + QByteArray::number(font) + ' ' + number(size) + " Tf " + number(x) + ' ' + number(y)
        + " Td <" + codes + "> Tj ET\n";
}

void PdfDocument::fillRect(double x, double y, double width, double height)
{
    if (!m_open)
        beginPage();
    // x and y are the lower left corner for positive sizes, as PDF coordinates grow upwards.
    m_content += number(x) + ' ' + number(y) + ' ' + number(width) + ' ' + number(height) + " re f\n";
}

QByteArray PdfDocument::finish(const DocumentInfo &info)
{
    endPage();
    // A document nothing was drawn in still gets one empty page.
    if (m_pages.empty())
        m_pages.push_back(deflate(QByteArray()));

    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Entry 0 belongs to the free object that heads the cross-reference table, so real objects
    // count from 1.
    std::vector<qsizetype> offsets(1, 0);
    int next = 1;
    const auto reserve = [&next] { return next++; };
    const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
    const auto object = [&](int n, const QByteArray &body) {
        if (offsets.size() <= size_t(n))
            offsets.resize(size_t(n) + 1, 0);
        // The offset is noted as the object is written, so numbers can be handed out early and
        // objects written in another order.
        offsets[size_t(n)] = out.size();
        out += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    const auto stream = [&](int n, const QByteArray &dict, const QByteArray &data) {
        object(n, "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
                      + "\nendstream");
    };

    // These four are numbered first because fonts and pages refer to them, or they to each other,
    // before they are written.
    const int catalog = reserve();
    const int pages = reserve();
    const int infoObject = reserve();
    const int resources = reserve();

    QByteArray fontDict;
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        Font &f = *m_fonts[i];
        if (!f.used)
            continue;
        const int fontObject = reserve();
        // The name uses the index in m_fonts, as the page content does, so skipping an unused font
        // does not shift the others.
        fontDict += "/F" + QByteArray::number(qsizetype(i)) + ' ' + ref(fontObject) + ' ';
        if (f.standard) {
            QByteArray widths;
            // One width for each code from 32 to 255, 224 in all as /FirstChar and /LastChar
            // promise, with a line break after every sixteenth.
            for (char32_t c = 32; c <= 255; ++c)
                widths += QByteArray::number(standardWidth(*f.standard, c)) + (c % 16 == 15 ? "\n" : " ");
            object(fontObject, QByteArray("<< /Type /Font /Subtype /Type1 /BaseFont /") + baseFontName(*f.standard)
                                   + " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 /Widths [" + widths
                                   + "] >>");
            continue;
        }
        const TrueTypeFont &ttf = *f.ttf;
        std::vector<std::pair<char32_t, uint16_t>> mapping;
        for (const auto &[glyph, cp] : f.glyphs)
            if (glyph != 0)
                mapping.emplace_back(cp, glyph);
        // The subset tag: six capitals that differ for different glyph sets.
        QByteArray key = ttf.postScriptName().toUtf8();
        // The maps are ordered by glyph, so the tag does not depend on the order of drawing.
        // Mapped glyphs end in "," and shaped ones in ";" to keep the two sets apart.
        for (const auto &[g, cp] : f.glyphs)
            key += QByteArray::number(g) + ',';
        QSet<uint16_t> shapedGlyphs;
        for (const auto &[g, text] : f.shaped)
            if (!f.glyphs.count(g)) {
                shapedGlyphs.insert(g);
                key += QByteArray::number(g) + ';';
            }
        const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
        QByteArray tag;
        // A digest byte of 200 leaves 18 after division by 26, which gives "S".
        for (int k = 0; k < 6; ++k)
            tag += char('A' + uint8_t(digest[k]) % 26);
        const QByteArray name = tag + '+' + (ttf.postScriptName().isEmpty() ? QByteArray("Font") + QByteArray::number(qsizetype(i))
                                                                            : ttf.postScriptName().toLatin1());
        const double scale = 1000.0 / ttf.unitsPerEm();

        const int cidFont = reserve();
        const int descriptor = reserve();
        const int fontFile = reserve();
        const int toUnicode = reserve();
        object(fontObject, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name
                               + " /Encoding /Identity-H /DescendantFonts [" + ref(cidFont) + "] /ToUnicode "
                               + ref(toUnicode) + " >>");
        // Plain glyphs go in first with a null text, and emplace does not replace them, so a glyph
        // in both maps reads as its single character.
        std::map<uint16_t, const std::u32string *> drawn; // every glyph; the text of a shaped one
        for (const auto &[glyph, cp] : f.glyphs)
            drawn.emplace(glyph, nullptr);
        for (const auto &[glyph, text] : f.shaped)
            drawn.emplace(glyph, &text);
        QByteArray w;
        for (const auto &[glyph, text] : drawn)
            w += QByteArray::number(glyph) + " [" + number(ttf.advance(glyph) * scale) + "] ";
        object(cidFont, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name
                            + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor "
                            + ref(descriptor) + " /DW " + number(ttf.advance(0) * scale) + " /W [" + w
                            + "] /CIDToGIDMap /Identity >>");
        const auto &box = ttf.boundingBox();
        const int flags = 32 | (ttf.italicAngle() != 0 ? 64 : 0);
        object(descriptor, "<< /Type /FontDescriptor /FontName /" + name + " /Flags " + QByteArray::number(flags)
                               + " /FontBBox [" + number(box[0] * scale) + ' ' + number(box[1] * scale) + ' '
                               + number(box[2] * scale) + ' ' + number(box[3] * scale) + "] /ItalicAngle "
                               + QByteArray::number(ttf.italicAngle()) + " /Ascent " + number(ttf.ascender() * scale)
                               + " /Descent " + number(ttf.descender() * scale) + " /CapHeight "
                               + number(ttf.ascender() * scale) + " /StemV 80 /FontFile2 " + ref(fontFile) + " >>");
        // The page content holds the face's glyph numbers and /CIDToGIDMap is the identity, so the
        // subset has to keep those numbers. /Length1 is the size before compression.
        const QByteArray program = ttf.subset(mapping, shapedGlyphs);
        stream(fontFile, "/Filter /FlateDecode /Length1 " + QByteArray::number(program.size()), deflate(program));

        // This map from glyph to UTF-16 text is what search and copy use. Glyph 0 and the later
        // glyphs of a cluster get no entry.
        QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        std::vector<std::pair<uint16_t, QByteArray>> pairs;
        for (const auto &[glyph, text] : drawn) {
            if (glyph == 0)
                continue;
            if (!text) {
                pairs.emplace_back(glyph, utf16Hex(f.glyphs.at(glyph)));
            } else if (!text->empty()) {
                QByteArray hex;
                for (char32_t cp : *text)
                    hex += utf16Hex(cp);
                pairs.emplace_back(glyph, hex);
            }
        }
        // A CMap block may hold at most 100 entries, so 250 pairs are written as blocks of 100,
        // 100 and 50.
        for (size_t at = 0; at < pairs.size(); at += 100) {
            const size_t n = std::min<size_t>(100, pairs.size() - at);
            cmap += QByteArray::number(qsizetype(n)) + " beginbfchar\n";
            for (size_t k = at; k < at + n; ++k)
                cmap += '<' + hex4(pairs[k].first) + "> <" + pairs[k].second + ">\n";
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        stream(toUnicode, "/Filter /FlateDecode", deflate(cmap));
    }
    object(resources, "<< /Font << " + fontDict + ">> /ProcSet [/PDF /Text] >>");

    QByteArray kids;
    for (const QByteArray &content : m_pages) {
        const int page = reserve();
        const int contents = reserve();
        kids += ref(page) + ' ';
        object(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources " + ref(resources)
                         + " /Contents " + ref(contents) + " >>");
        // The content was compressed in endPage, so it is written as it is and only the filter is
        // named.
        stream(contents, "/Filter /FlateDecode", content);
    }
    // The page tree is written after its pages, when the list of kids is complete; the pages
    // already point to its reserved number.
    object(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(m_pages.size())) + " >>");
    object(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");

    // The date comes from info rather than the clock, cut from microseconds to milliseconds and
    // written in UTC, which the closing "Z" states.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(info.creationMicros / 1000, QTimeZone::utc());
    QByteArray infoDict = "<< /Title " + textString(info.title);
    if (info.author)
        infoDict += " /Author " + textString(*info.author);
    infoDict += " /Creator " + textString(info.creator) + " /Producer " + textString(info.producer)
        + " /CreationDate (D:" + created.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z) >>";
    object(infoObject, infoDict);

    // Taken before the table is added, as startxref must give the offset of the word "xref"
    // itself.
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(next) + "\n0000000000 65535 f \n";
    // An entry is exactly 20 bytes, so the blank before the newline must stay. Adding 10000000000
    // and dropping the first digit pads the offset to ten: 1234 becomes 0000001234. A number
    // reserved but not written would be left with offset 0.
    for (int n = 1; n < next; ++n)
        out += QByteArray::number(offsets[size_t(n)] + 10000000000LL).mid(1) + " 00000 n \n";
    // The hash covers all that precedes the trailer, so it must be taken before the trailer is
    // added. Both halves of /ID are equal, as in a file that has not been updated since it was
    // made.
    const QByteArray id = QCryptographicHash::hash(out, QCryptographicHash::Md5).toHex().toUpper();
    out += "trailer\n<< /Size " + QByteArray::number(next) + " /Root " + ref(catalog) + " /Info " + ref(infoObject)
        + " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace tolvi::exporting::pdf
