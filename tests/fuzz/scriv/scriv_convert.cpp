// Any bytes convert without failing, under every option the import uses:
// the texts hold no lone surrogate and no line end but U+2028, previews stay
// short, the document gets one fresh id per paragraph, and the file the
// project would store for it can always be staged.
#include "format/memorybackend.h"
#include "scriv/scrivimporter.h"
#include "scriv/scrivrtfconverter.h"

#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_convert: %s\n", what);
        std::abort();
    }
}

bool clean(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r' || c == QChar(0x2029) || c == QChar(0x85))
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the options; the rest is the file.
    const std::uint8_t pick = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    ScrivConvertOptions options;
    options.notesInline = pick & 1;
    if (pick & 2)
        options.script = (pick & 4) ? ScriptStyle::StagePlay : ScriptStyle::Screenplay;
    if (pick & 8)
        options.comments.insert(QStringLiteral("C1"), ScrivComment{QStringLiteral("c1"), QStringLiteral("a comment"), bool(pick & 16)});

    const ConvertedText out = ScrivRtfConverter::convert(bytes, options);
    for (const ConvertedParagraph &p : out.paragraphs)
        for (const tolvi::format::Run &r : p.runs)
            check(clean(r.text), "a run with a line end or a lone surrogate");
    for (const CarriedNote &n : out.notes)
        check(clean(n.line()), "a note line with a line end or a lone surrogate");
    for (const OddParagraph &o : out.oddParagraphs)
        check(o.preview.size() <= 61, "a preview longer than 60 characters and the ellipsis");
    check(out.images >= 0 && out.objects >= 0, "negative counts");

    const tolvi::format::DocumentText doc = out.toDocument();
    check(doc.paragraphs().size() == out.paragraphs.size(), "paragraphs lost on the way into the document");
    check(doc.ids().size() == doc.paragraphs().size(), "paragraph ids repeat");
    check(ScrivRtfConverter::convert(bytes, options).toDocument().plainText() == doc.plainText(),
          "the same bytes converted differently");

    tolvi::format::MemoryBackend memory;
    const QString path = options.script ? QStringLiteral("text/a.fountain") : QStringLiteral("text/a.md");
    ScrivImporter::_writeText(memory, path, doc);
    check(memory.exists(path), "the text was not staged");
    return 0;
}
