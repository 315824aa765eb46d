#include "pdfdocument.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <zlib.h>

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <map>

namespace tolvi::exporting::pdf {

namespace {

QByteArray number(double v)
{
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
    return QByteArray::number(v + 0x10000, 16).mid(1).toUpper();
}

QByteArray utf16Hex(char32_t cp)
{
    if (cp < 0x10000)
        return hex4(uint(cp));
    const char32_t v = cp - 0x10000;
    return hex4(uint(0xD800 + (v >> 10))) + hex4(uint(0xDC00 + (v & 0x3FF)));
}

} // namespace

struct PdfDocument::Font
{
    std::optional<StandardFace> standard;
    std::shared_ptr<const TrueTypeFont> ttf;
    bool used = false;
    std::map<uint16_t, char32_t> glyphs; // glyph drawn -> the code point it shows
};

PdfDocument::PdfDocument() = default;
PdfDocument::~PdfDocument() = default;

FontId PdfDocument::addStandardFont(StandardFace face)
{
    auto f = std::make_unique<Font>();
    f->standard = face;
    m_fonts.push_back(std::move(f));
    return FontId(m_fonts.size() - 1);
}

FontId PdfDocument::addTrueTypeFont(std::shared_ptr<const TrueTypeFont> font)
{
    auto f = std::make_unique<Font>();
    f->ttf = std::move(font);
    m_fonts.push_back(std::move(f));
    return FontId(m_fonts.size() - 1);
}

double PdfDocument::advance(FontId font, char32_t codePoint) const
{
    const Font &f = *m_fonts[size_t(font)];
    if (codePoint == '\t')
        codePoint = ' ';
    if (f.standard)
        return standardWidth(*f.standard, codePoint);
    const uint16_t glyph = f.ttf->glyphFor(codePoint);
    return f.ttf->advance(glyph) * 1000.0 / f.ttf->unitsPerEm();
}

void PdfDocument::beginPage()
{
    endPage();
    m_open = true;
}

void PdfDocument::endPage()
{
    if (!m_open)
        return;
    m_pages.push_back(deflate(m_content));
    m_content.clear();
    m_open = false;
}

void PdfDocument::drawText(FontId font, double size, double x, double y, QStringView text)
{
    if (text.isEmpty())
        return;
    if (!m_open)
        beginPage();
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
    m_content += number(x) + ' ' + number(y) + ' ' + number(width) + ' ' + number(height) + " re f\n";
}

QByteArray PdfDocument::finish(const DocumentInfo &info)
{
    endPage();
    if (m_pages.empty())
        m_pages.push_back(deflate(QByteArray()));

    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets(1, 0);
    int next = 1;
    const auto reserve = [&next] { return next++; };
    const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
    const auto object = [&](int n, const QByteArray &body) {
        if (offsets.size() <= size_t(n))
            offsets.resize(size_t(n) + 1, 0);
        offsets[size_t(n)] = out.size();
        out += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    const auto stream = [&](int n, const QByteArray &dict, const QByteArray &data) {
        object(n, "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
                      + "\nendstream");
    };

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
        fontDict += "/F" + QByteArray::number(qsizetype(i)) + ' ' + ref(fontObject) + ' ';
        if (f.standard) {
            QByteArray widths;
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
        for (const auto &[g, cp] : f.glyphs)
            key += QByteArray::number(g) + ',';
        const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
        QByteArray tag;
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
        QByteArray w;
        for (const auto &[glyph, cp] : f.glyphs)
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
        const QByteArray program = ttf.subset(mapping);
        stream(fontFile, "/Filter /FlateDecode /Length1 " + QByteArray::number(program.size()), deflate(program));

        QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        std::vector<std::pair<uint16_t, char32_t>> pairs;
        for (const auto &[glyph, cp] : f.glyphs)
            if (glyph != 0)
                pairs.emplace_back(glyph, cp);
        for (size_t at = 0; at < pairs.size(); at += 100) {
            const size_t n = std::min<size_t>(100, pairs.size() - at);
            cmap += QByteArray::number(qsizetype(n)) + " beginbfchar\n";
            for (size_t k = at; k < at + n; ++k)
                cmap += '<' + hex4(pairs[k].first) + "> <" + utf16Hex(pairs[k].second) + ">\n";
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
        stream(contents, "/Filter /FlateDecode", content);
    }
    object(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(m_pages.size())) + " >>");
    object(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");

    const QDateTime created = QDateTime::fromMSecsSinceEpoch(info.creationMicros / 1000, QTimeZone::utc());
    QByteArray infoDict = "<< /Title " + textString(info.title);
    if (info.author)
        infoDict += " /Author " + textString(*info.author);
    infoDict += " /Creator " + textString(info.creator) + " /Producer " + textString(info.producer)
        + " /CreationDate (D:" + created.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z) >>";
    object(infoObject, infoDict);

    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(next) + "\n0000000000 65535 f \n";
    for (int n = 1; n < next; ++n)
        out += QByteArray::number(offsets[size_t(n)] + 10000000000LL).mid(1) + " 00000 n \n";
    const QByteArray id = QCryptographicHash::hash(out, QCryptographicHash::Md5).toHex().toUpper();
    out += "trailer\n<< /Size " + QByteArray::number(next) + " /Root " + ref(catalog) + " /Info " + ref(infoObject)
        + " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace tolvi::exporting::pdf
