// Any bytes tokenize into tokens that tile the input, and parse into a
// document whose characters, paragraphs and atoms all point inside it; read
// as it goes, the same bytes hand on the same paragraphs.
#include "scriv/rtfdocument.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_rtf: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int n = int(size);

    const QList<RtfToken> tokens = tokenize(bytes);
    int at = 0;
    for (const RtfToken &t : tokens) {
        // Only a \bin cut short by the end of the input can be empty.
        check(t.start == at && (t.end > t.start || t.kind == TokenKind::Binary) && t.end <= n,
              "tokens do not tile the input");
        at = t.end;
        if (t.kind == TokenKind::ControlWord)
            check(t.word(bytes).size() >= 1, "a control word without letters");
        if (t.kind == TokenKind::Hex)
            check(t.hex(bytes).size() <= 2, "more than two hex digits");
    }
    check(at == n, "tokens stop before the end");

    const RtfDocument doc = RtfDocument::parse(bytes);
    check(!doc.paragraphs().isEmpty(), "no paragraph");
    const qsizetype chars = doc.chars().size();
    check(doc.charStart().size() == chars && doc.charEnd().size() == chars && doc.charStyleIndex().size() == chars,
          "character tables of different lengths");
    for (qsizetype i = 0; i < chars; ++i) {
        check(0 <= doc.charStart()[i] && doc.charStart()[i] < doc.charEnd()[i] && doc.charEnd()[i] <= n,
              "a character outside the input");
        check(doc.charStyleIndex()[i] >= 0 && doc.charStyleIndex()[i] < doc.styles().size(), "a style index out of range");
    }
    int nextChar = 0;
    int atomCount = 0;
    for (const RtfParagraph &p : doc.paragraphs()) {
        check(p.record.firstChar == nextChar && p.record.endChar >= p.record.firstChar, "paragraphs leave a gap");
        check(0 <= p.record.startByte && p.record.startByte <= p.record.endByte && p.record.endByte <= n,
              "a paragraph outside the input");
        nextChar = p.record.endChar;
        check(doc.refusal().has_value() == (p.refusal && p.refusal->code == RefusalCode::DocumentRefused),
              "a document refusal that its paragraphs do not repeat");
        for (const RtfAtom &a : p.atoms) {
            check(a.id == atomCount++, "atoms out of order");
            check(0 <= a.startByte && a.startByte < a.endByte && a.endByte <= n, "an atom outside the input");
            check(p.text.contains(a.placeholder()), "an atom without its placeholder");
        }
    }
    check(nextChar == chars, "characters after the last paragraph");
    check(atomCount == doc.atoms().size(), "atoms outside every paragraph");

    // Paragraphs handed on before a refusal at the end is found carry only
    // their own, so only a document without one must read the same.
    QList<RtfParagraph> handed;
    const RtfDocument streamed =
        RtfDocument::parseEach(bytes, [&](const RtfDocument &, const RtfParagraph &p) { handed.append(p); });
    check(streamed.refusal() == doc.refusal(), "read as it goes, the document is refused differently");
    if (!doc.refusal())
        check(handed == doc.paragraphs(), "read as it goes, the paragraphs differ");
    return 0;
}
