// Random sentences, lone surrogates, forged private-use marks and nested angle
// brackets included, through the whole normaliser: nothing crashes or hangs,
// every word without fixed phones is plain lower-case letters and every
// punctuation token is one of the twelve marks.
//
// Input: UTF-16LE code units, at most 2,048 of them, so that each input stays
// well inside the runner's time budget.
#include "normaliser/normalizer.h"
#include "normaliser/pystring.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tolvi::normaliser;
using namespace Qt::Literals::StringLiterals;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "normaliser_tokens: %s\n", what);
        std::abort();
    }
}

Normalizer &normalizer()
{
    static const std::unique_ptr<Normalizer> n = [] {
        QHash<QString, QString> files;
        const QDir dir(QStringLiteral(TOLVI_NORMALISER_ASSETS));
        for (const QString &name : {u"abbreviations.txt"_s, u"units.txt"_s, u"chat.txt"_s, u"endings.txt"_s}) {
            QFile f(dir.filePath(name));
            check(f.open(QIODevice::ReadOnly), "cannot read the normaliser tables");
            files.insert(name, QString::fromUtf8(f.readAll()));
        }
        static const QSet<QString> words = {u"the"_s, u"so"_s, u"cool"_s, u"us"_s, u"it"_s, u"apple"_s, u"word"_s};
        PhoneReader phones;
        phones.fromText = [](const QString &text) {
            if (text.size() > 3)
                throw PhonemizeError(u"'"_s + text + u"' is not a phone of the inventory"_s);
            return QList<Ph>{Ph{text, 0}};
        };
        phones.convert = [](const QString &, const QStringList &symbols) {
            QList<Ph> out;
            for (const QString &s : symbols)
                out.append(Ph{s, 0});
            return out;
        };
        return std::make_unique<Normalizer>([](const QString &w) { return words.contains(w); }, files, phones);
    }();
    return *n;
}

bool plainWord(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!((c >= u'a' && c <= u'z') || c == u'\''))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t units = std::min<size_t>(size / 2, 2048);
    QString text(qsizetype(units), Qt::Uninitialized);
    for (size_t i = 0; i < units; ++i)
        text[qsizetype(i)] = QChar(char16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    for (const Token &t : normalizer().tokens(text)) {
        if (const auto *p = std::get_if<Punct>(&t)) {
            check(isPunctuationMark(p->mark), "a punctuation token outside the set");
            continue;
        }
        const Word &w = std::get<Word>(t);
        check(w.phones.has_value() || plainWord(w.text), "a word without phones that is not plain letters");
    }
    return 0;
}
