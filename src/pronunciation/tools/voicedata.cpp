// Makes the built-in voice's lexicon, letter table and letter alignment from
// CMUdict 0.4 in Festival's form. Every output depends only on the input file,
// so running it again over the same dictionary gives the same bytes.
//
//   tolvi_voicedata <cmudict-0.4.out> <output folder> [rounds]
//
// Writes align.json, lexicon.tsv.gz and letters.txt and prints the figures the
// asset README reports.

#include "pronunciation/aligner.h"
#include "pronunciation/arpabet.h"

#include "common/json/json.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace tolvi;
using namespace tolvi::pronunciation;

namespace {

struct DictEntry
{
    QString word; // lower case
    QStringList symbols;
    bool capitalised = false;
};

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void failAt(qsizetype line, const char *why)
{
    throw Failure("line " + std::to_string(line) + ": " + why);
}

// Festival's lexicon entries: ("word" pos (((ph ph) 1) ((ph) 0))).
// The tokens are "(", ")", a quoted string or an atom.
QStringList tokens(const QString &line, qsizetype number)
{
    QStringList out;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == u'(' || c == u')') {
            out << QString(c);
            ++i;
        } else if (c == u'"') {
            const qsizetype end = line.indexOf(u'"', i + 1);
            if (end < 0)
                failAt(number, "unterminated word");
            out << line.mid(i, end - i + 1);
            i = end + 1;
        } else {
            qsizetype end = i;
            while (end < line.size() && !line.at(end).isSpace() && line.at(end) != u'('
                   && line.at(end) != u')' && line.at(end) != u'"')
                ++end;
            out << line.mid(i, end - i);
            i = end;
        }
    }
    return out;
}

struct Parsed
{
    QString word; // as written
    QString pos;
    QStringList symbols;
};

Parsed parseLine(const QString &line, qsizetype number)
{
    static const QSet<QString> vowels = [] {
        QSet<QString> set;
        for (const QString &v : arpaVowels())
            set.insert(v);
        return set;
    }();
    static const QSet<QString> &symbolSet = arpabet();

    const QStringList t = tokens(line, number);
    qsizetype k = 0;
    auto expect = [&](const char *text) {
        if (k >= t.size() || t.at(k) != QLatin1StringView(text))
            failAt(number, "not a dictionary entry");
        ++k;
    };
    Parsed p;
    expect("(");
    if (k >= t.size() || !t.at(k).startsWith(u'"') || t.at(k).size() < 3)
        failAt(number, "entry without a word");
    p.word = t.at(k).mid(1, t.at(k).size() - 2);
    ++k;
    if (k >= t.size() || t.at(k) == u"(" || t.at(k) == u")")
        failAt(number, "entry without a part of speech");
    p.pos = t.at(k++);
    expect("(");
    while (k < t.size() && t.at(k) == u"(") {
        ++k;
        expect("(");
        QStringList phones;
        while (k < t.size() && t.at(k) != u")")
            phones << t.at(k++);
        expect(")");
        if (k >= t.size() || (t.at(k) != u"0" && t.at(k) != u"1"))
            failAt(number, "syllable without a stress digit 0 or 1");
        const QString digit = t.at(k++);
        expect(")");
        if (phones.isEmpty())
            failAt(number, "empty syllable");
        for (const QString &phone : phones) {
            if (phone == u"ax") {
                p.symbols << QStringLiteral("AH0");
                continue;
            }
            const QString upper = phone.toUpper();
            if (vowels.contains(upper))
                p.symbols << upper + digit;
            else if (symbolSet.contains(upper))
                p.symbols << upper;
            else
                failAt(number, "unknown phone");
        }
    }
    expect(")");
    expect(")");
    if (k != t.size() || p.symbols.isEmpty())
        failAt(number, "not a dictionary entry");
    return p;
}

bool plainWord(const QString &word)
{
    if (word.isEmpty())
        return false;
    for (QChar c : word)
        if (!((c >= u'a' && c <= u'z') || c == u'\''))
            return false;
    return true;
}

QString writtenPhones(const Phones &phones)
{
    QStringList parts;
    for (const Ph &ph : phones)
        parts << ph.text();
    return parts.join(u' ');
}

QByteArray gzipBest(const QByteArray &data)
{
    z_stream s{};
    // 15 + 16: a gzip wrapper whose header has no name and a zero time.
    if (deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure("zlib could not start");
    QByteArray out(qsizetype(deflateBound(&s, uLong(data.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = deflate(&s, Z_FINISH);
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw Failure("zlib could not compress the lexicon");
    out.truncate(qsizetype(s.total_out));
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw Failure("could not write " + path.toStdString());
}

double round4(double x)
{
    return std::round(x * 10000.0) / 10000.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: tolvi_voicedata <cmudict-0.4.out> <output folder> [rounds]\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 5;
    try {
        QFile f(input);
        if (!f.open(QIODevice::ReadOnly))
            throw Failure("could not open " + input.toStdString()
                          + " (Debian's festlex-cmu installs it)");
        const QList<QByteArray> lines = f.readAll().split('\n');

        // The first entry of a word in file order; a capitalised entry only
        // where the word has no lower-case one.
        std::map<QString, DictEntry> chosen; // ordered by UTF-16 code units
        qsizetype entries = 0, skipped = 0, tagged = 0;
        // The letter's name: the dictionary's noun "a", not the article.
        QStringList letterA;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString line = QString::fromUtf8(lines.at(i)).trimmed();
            if (line.isEmpty() || (i == 0 && line == u"MNCL"))
                continue;
            const Parsed p = parseLine(line, i + 1);
            ++entries;
            if (p.pos != u"nil")
                ++tagged;
            const QString lower = p.word.toLower();
            if (p.word == u"a" && p.pos == u"n" && letterA.isEmpty())
                letterA = p.symbols;
            if (!plainWord(lower)) {
                ++skipped;
                continue;
            }
            const bool capitalised = lower != p.word;
            auto it = chosen.find(lower);
            if (it == chosen.end())
                chosen.emplace(lower, DictEntry{lower, p.symbols, capitalised});
            else if (it->second.capitalised && !capitalised)
                it->second = DictEntry{lower, p.symbols, false};
        }

        // Hard EM with the runtime aligner.
        Aligner aligner;
        qsizetype aligned = 0;
        for (int round = 0; round < rounds; ++round) {
            QHash<QString, QHash<QString, qint64>> pairs;
            QHash<QString, qint64> symbolCounts;
            aligned = 0;
            for (const auto &[word, e] : chosen) {
                const auto pieces = aligner.align(word, e.symbols);
                if (!pieces)
                    continue;
                ++aligned;
                for (qsizetype s = 0; s < e.symbols.size(); ++s) {
                    const QString base = arpaBase(e.symbols.at(s));
                    ++pairs[base][pieces->at(s)];
                    ++symbolCounts[base];
                }
            }
            Aligner::Table table;
            for (auto row = pairs.cbegin(); row != pairs.cend(); ++row) {
                const double total = double(symbolCounts.value(row.key()));
                for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
                    if (cell.value() >= 3)
                        table[row.key()][cell.key()] = round4(std::log(double(cell.value()) / total));
            }
            aligner = Aligner(table);
        }
        // The share the final table aligns.
        aligned = 0;
        for (const auto &[word, e] : chosen)
            if (aligner.align(word, e.symbols))
                ++aligned;

        json::Object top;
        for (auto row = aligner.table().cbegin(); row != aligner.table().cend(); ++row) {
            json::Object scores;
            for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
                scores.insert(cell.key(), json::Value(cell.value()));
            top.insert(row.key(), json::Value(std::move(scores)));
        }
        writeFile(outDir + "/align.json", (json::writeDeterministic(json::Value(std::move(top))) + u'\n').toUtf8());

        QString lexicon;
        qsizetype written = 0, withoutLetters = 0, failed = 0;
        for (const auto &[word, e] : chosen) {
            const auto pieces = aligner.align(word, e.symbols);
            if (!pieces)
                ++withoutLetters;
            try {
                const Phones phones = convert(word, e.symbols, pieces);
                lexicon += word + u'\t' + writtenPhones(phones) + u'\n';
                ++written;
            } catch (const PhonemizeError &) {
                ++failed;
            }
        }
        writeFile(outDir + "/lexicon.tsv.gz", gzipBest(lexicon.toUtf8()));

        QString letters = QStringLiteral(
            "# letter<TAB>its written phones, as the dictionary spells the letter's name.\n"
            "# This project's own, made by tolvi_voicedata from CMUdict 0.4.\n");
        for (char16_t c = u'a'; c <= u'z'; ++c) {
            const QString letter(QChar{c});
            const auto it = chosen.find(letter);
            if (it == chosen.end())
                throw Failure("the dictionary has no entry for the letter " + letter.toStdString());
            QStringList symbols = it->second.symbols;
            if (letter == u"a") {
                if (letterA.isEmpty())
                    throw Failure("the dictionary has no noun entry for the letter a");
                symbols = letterA;
            }
            letters += letter + u'\t'
                + writtenPhones(convert(letter, symbols, aligner.align(letter, symbols))) + u'\n';
        }
        writeFile(outDir + "/letters.txt", letters.toUtf8());

        std::printf("entries read: %lld (tagged %lld)\n", (long long)entries, (long long)tagged);
        std::printf("skipped (not a-z and '): %lld\n", (long long)skipped);
        std::printf("words: %lld\n", (long long)chosen.size());
        std::printf("aligned by the final table: %lld (%.2f %%)\n", (long long)aligned,
                    100.0 * double(aligned) / double(chosen.size()));
        std::printf("converted without letters: %lld\n", (long long)withoutLetters);
        std::printf("conversion failures (left out): %lld\n", (long long)failed);
        std::printf("lexicon lines: %lld\n", (long long)written);
        return 0;
    } catch (const Failure &e) {
        std::fprintf(stderr, "tolvi_voicedata: %s\n", e.what());
    } catch (const PhonemizeError &e) {
        std::fprintf(stderr, "tolvi_voicedata: %s\n", e.text().toLocal8Bit().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvi_voicedata: %s\n", e.what());
    }
    return 1;
}
