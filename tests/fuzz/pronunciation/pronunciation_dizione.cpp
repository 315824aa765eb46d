// Any sentence through the whole pronunciation engine on small fixture tables
// and the tiny fixture network: the only errors are PhonemizeError, and every
// result has three lists of one length, framed by <bos> and <eos>, with ids of
// the model and stress only on phones and <unk>.
//
// Input: UTF-16LE code units, at most 2,048 of them.
#include "pronunciation/dizione.h"
#include "pronunciation/symbols.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tolvi::pronunciation;
using namespace Qt::Literals::StringLiterals;

namespace {

// Aborts instead of throwing, so a broken promise cannot be taken for an expected error by a catch
// block, and, unlike assert, it still works when NDEBUG is defined.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "pronunciation_dizione: %s\n", what);
        std::abort();
    }
}

// A file that cannot be opened stops the run, so the engine is not quietly built on empty data.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    check(f.open(QIODevice::ReadOnly), "cannot read a fixture file");
    return f.readAll();
}

// Builds the engine on the first call and hands out the same one afterwards, so the files are read
// and the tables loaded once, not for every input.
Dizione &engine()
{
    static const std::unique_ptr<Dizione> d = [] {
        const QString root = QStringLiteral(TOLVI_SOURCE_ROOT);
        DizioneData data;
        // One word per line, then a tab and its phones separated by spaces. The words overlap with
        // the tables below: "at" and "all" also form a phrase, "new" and "york" an exception, and
        // "record" is a homograph.
        data.lexiconText = u"all\tˈɔː l\napple\tˈæ p əl\nashley\tˈæ ʃ l i\nat\tˈæ t\ncat\tk ˈæ t\n"
                           u"far\tf ˈɑːɹ\nnew\tn ˈuː\nrecord\tɹ ˈɛ k ɚ d\nthe\tð ˈiː\nvirus\tv ˈaɪ ɹ ə s\n"
                           u"walk\tw ˈɔː k\nyork\tj ˈoːɹ k\n"_s;
        data.alignJson = u"{}"_s;
        // "record" has two senses with different phones; those of sense "n" are the same as its
        // lexicon entry.
        data.homographsJson = uR"({"plural_bases": ["record"], "words": {"record": {"senses": [
            {"id": "n", "role": "n", "phones": "ɹ ˈɛ k ɚ d"}, {"id": "v", "role": "v", "phones": "ɹ ɪ k ˈoːɹ d"}],
            "model": {"kind": "noun-verb", "bias": 0, "weights": {"p1=to": 2}}}},
            "pooled": {"bias": 0, "weights": {}}})"_s;
        // The network comes from the test fixtures, while the four text tables read next are the
        // files under assets, so a change to those also changes what is exercised here.
        data.g2pJson = QString::fromUtf8(bytesOf(root + u"/tests/pronunciation/fixtures/g2p/network.json"_s));
        data.g2pNpz = bytesOf(root + u"/tests/pronunciation/fixtures/g2p/network.npz"_s);
        for (const QString &name : {u"abbreviations.txt"_s, u"units.txt"_s, u"chat.txt"_s, u"endings.txt"_s})
            data.tables.insert(name, QString::fromUtf8(bytesOf(root + u"/assets/normaliser/"_s + name)));
        data.tables.insert(u"homograph_rules.txt"_s, u"record\tv\tbefore:to\n"_s);
        data.tables.insert(u"function_words.txt"_s, u"the\tu\tð ə\tð ˈiː\nat\tu\tɐ t\nto\tu\tt ə\n"_s);
        // The bar separates the phones of the two words: "at all" gives one group for "at" and one
        // for "all".
        data.tables.insert(u"phrases.txt"_s, u"at all\tp\tɐ t | ˈɔː l\n"_s);
        // The two entries use different notations on purpose: "zed" is in ARPAbet with a stress
        // digit, "new york" in IPA with a bar between the words.
        data.tables.insert(u"exceptions.txt"_s, u"zed\tZ EH1 D\nnew york\tn uː | j ˈoːɹ k\n"_s);
        data.tables.insert(u"letters.txt"_s, u"a\tˈeɪ\nb\tb ˈiː\nc\ts ˈiː\nx\tˈɛ k s\nz\tz ˈiː\n"_s);
        return Dizione::load(data);
    }();
    return *d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // 4096 bytes are the 2,048 units allowed; longer input is skipped, not cut.
    if (size > 4096)
        return 0;
    // Halving the size drops an odd last byte, so 5 bytes give 2 units.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    try {
        const Phonemized p = engine().phonemize(text);
        const QStringList &s = p.symbols();
        // Must come before the loop, which uses positions in the symbols to index the other two
        // lists.
        check(s.size() == p.ids().size() && s.size() == p.stress().size(), "lists of unequal length");
        // The size is tested first because first() and last() need a list that is not empty. Even
        // a result with nothing between the frames has two symbols.
        check(s.size() >= 2 && s.first() == u"<bos>"_s && s.last() == u"<eos>"_s, "not framed");
        for (qsizetype k = 0; k < s.size(); ++k) {
            check(p.ids()[k] >= 0 && p.ids()[k] <= 75, "id out of range");
            // Zero stress passes on any symbol; only a non-zero value needs a phone or <unk>.
            check(p.stress()[k] == 0 || isPhone(s[k]) || s[k] == u"<unk>"_s, "stress off a phone");
            // The test for position 0 keeps s[k - 1] from reading before the start of the list.
            check(k == 0 || s[k] != u"<sp>"_s || s[k - 1] != u"<sp>"_s, "two <sp> together");
        }
    } catch (const tolvi::normaliser::PhonemizeError &) {
    }
    return 0;
}
