// A model's reply as cleaned for one paragraph, split into scene prose and
// notes, and read as a paragraph address. The first byte chooses how the rest
// is read: odd as UTF-16 code units (so lone surrogates come through), even
// as UTF-8. Text after the first U+0000 is the target paragraph. None of it
// may crash, leak, trip the sanitizers or break what the callers rely on.
#include "ai/paragraphrequest.h"
#include "ai/paraid.h"
#include "common/text/utf8.h"
#include "common/text/whitespace.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using tolvi::ai::ParagraphRequest;
using tolvi::ai::ParaId;
using tolvi::ai::SceneNote;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ai_paragraph_reply: %s\n", what);
        std::abort();
    }
}

QString textOf(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return {};
    const std::uint8_t *rest = data + 1;
    const std::size_t n = size - 1;
    if (data[0] & 1) {
        QString text(qsizetype(n / 2), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(rest[2 * i] | (rest[2 * i + 1] << 8)));
        return text;
    }
    return tolvi::text::decodeUtf8Lenient(QByteArray::fromRawData(reinterpret_cast<const char *>(rest), qsizetype(n)));
}

bool isTrimmed(const QString &text) { return tolvi::text::trim(text) == text; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString all = textOf(data, size);
    const qsizetype nul = all.indexOf(QChar(0));
    const QString reply = nul < 0 ? all : all.left(nul);
    const std::optional<QString> target = nul < 0 ? std::nullopt : std::optional<QString>(all.mid(nul + 1));

    const QString cleaned = ParagraphRequest::cleanReply(reply, target);
    check(cleaned.size() <= reply.size(), "cleaning made the reply longer");
    check(isTrimmed(cleaned), "a cleaned reply that is not trimmed");
    check(ParagraphRequest::cleanReply(reply).size() <= reply.size(), "cleaning without a target made it longer");

    const auto [prose, notes] = ParagraphRequest::splitSceneNotes(reply);
    check(reply.startsWith(prose), "the prose is not the start of the reply");
    for (const SceneNote &note : notes) {
        check(!note.name.isEmpty() && isTrimmed(note.name), "a note without a trimmed name");
        check(!note.text.isEmpty() && isTrimmed(note.text), "a note without a trimmed text");
        check(note.kind == u"character" || note.kind == u"place", "a note of another kind");
    }
    (void)tolvi::ai::splitParagraphs({reply, prose});

    if (const std::optional<ParaId> id = ParaId::tryParse(reply)) {
        check(id->index >= 0, "a negative index");
        check(id->hash.isEmpty() || (id->hash.size() == 6 && id->hash == id->hash.toLower()), "a malformed hash");
        check(ParaId::tryParse(id->toString()) == id, "the written form reads back different");
    }
    return 0;
}
