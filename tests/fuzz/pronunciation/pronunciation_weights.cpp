// Any bytes as a weights archive and, decoded, as a lexicon: the archive
// either reads or fails with a format or range error and never reads outside
// the bytes; the lexicon either builds or names a line without a tab, and
// every word it holds is found again.
#include "pronunciation/lexicon.h"
#include "pronunciation/npz.h"

#include "common/text/utf8.h"
#include "normaliser/pyerrors.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tolvi;
    using namespace tolvi::pronunciation;
    // A copy of exactly the input's size, so a read past it is a sanitizer
    // report rather than a read of the fuzzer's buffer.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QHash<QString, NpArray> arrays = readNpz(bytes);
        for (const NpArray &a : arrays) {
            qint64 count = 1;
            for (qint64 d : a.shape)
                count *= d;
            if (size_t(count) != a.values.size())
                std::abort();
        }
    } catch (const normaliser::FormatError &) {
    } catch (const normaliser::RangeError &) {
    }

    const QString text = text::decodeUtf8Lenient(bytes);
    try {
        Lexicon lexicon(text);
        for (const QString &line : text.split(u'\n')) {
            const qsizetype tab = line.indexOf(u'\t');
            if (tab < 0)
                continue;
            const QString word = line.first(tab);
            if (!lexicon.contains(word) || !lexicon.text(word))
                std::abort();
            try {
                lexicon.phones(word);
            } catch (const PhonemizeError &) {
            }
        }
        if (lexicon.contains(u"\U0010FFFF-absent"))
            std::abort();
    } catch (const normaliser::FormatError &) {
    }
    return 0;
}
