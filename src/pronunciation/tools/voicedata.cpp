// Makes the built-in voice's lexicon, letter table and letter alignment from
// CMUdict 0.4 in Festival's form. Every output depends only on the input file,
// so running it again over the same dictionary gives the same bytes.
//
//   tolvi_voicedata <cmudict-0.4.out> <output folder> [rounds]
//
// Writes align.json, lexicon.tsv.gz and letters.txt and prints the figures the
// asset README reports. The other modes serve the training scripts in
// scripts/gen, so that they see the dictionary, the tokens and the homograph
// features exactly as the engine does:
//
//   --entries     every lexicon word with its ARPAbet symbols
//   --senses      the homograph words, their senses and the plural bases
//   --features    the chooser's features for lines of word, label, sentence
//   --homographs  homographs.json from the senses and trained weights

#include "pronunciation/aligner.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/homographs.h"
#include "pronunciation/writtentokens.h"

#include "normaliser/normalizer.h"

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
using namespace Qt::StringLiterals;

namespace {

// What the lexicon keeps of one word. The symbols are ARPAbet in the form parseLine builds, with a
// stress digit on the vowels; capitalised remembers that the entry was written with an upper-case
// letter, so that a later lower-case entry may take its place.
struct DictEntry
{
    QString word; // lower case
    QStringList symbols;
    bool capitalised = false;
};

// Ends the run: main prints the text after the program's name and returns 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The line number counts from 1 and includes blank lines, since readDictionary passes its index
// plus one. Being noreturn, it can stand as a guard with no return after it.
[[noreturn]] void failAt(qsizetype line, const char *why)
{
    throw Failure("line " + std::to_string(line) + ": " + why);
}

// Festival's lexicon entries: ("word" pos (((ph ph) 1) ((ph) 0))).
// The tokens are "(", ")", a quoted string or an atom.
QStringList tokens(const QString &line, qsizetype number)
{
    // A quoted string keeps its quotes in the result, which is how parseLine tells a word from an
    // atom. The entry ("a" n (((ey) 1))) gives the tokens (, "a", n, (, (, (, ey, ), 1, ), ), ).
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
            // The next quote ends the string; a backslash has no special meaning here.
            const qsizetype end = line.indexOf(u'"', i + 1);
            if (end < 0)
                failAt(number, "unterminated word");
            out << line.mid(i, end - i + 1);
            i = end + 1;
        } else {
            // The current character is no space, bracket or quote, so the atom takes at least one
            // character and the outer loop moves on. The character that ends it is left for the
            // next round.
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

// One dictionary line. The syllables are run together in symbols; of their structure only the
// stress digits on the vowels remain.
struct Parsed
{
    QString word; // as written
    QString pos;
    QStringList symbols;
};

// Walks the tokens with the cursor k and tests k against the size before each read, so a line that
// is cut short ends in failAt. As an example, ("about" nil (((ax) 0) ((b aw t) 1))) gives the word
// about, the part of speech nil and the symbols AH0 B AW1 T.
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
    // Consumes exactly one token, or fails when it is another one or none is left.
    auto expect = [&](const char *text) {
        if (k >= t.size() || t.at(k) != QLatin1StringView(text))
            failAt(number, "not a dictionary entry");
        ++k;
    };
    Parsed p;
    expect("(");
    // The quotes are part of the token, so a size under 3 means that nothing stands between them.
    if (k >= t.size() || !t.at(k).startsWith(u'"') || t.at(k).size() < 3)
        failAt(number, "entry without a word");
    p.word = t.at(k).mid(1, t.at(k).size() - 2);
    ++k;
    // A bracket in this place means the part of speech is missing. Any other token is taken as it
    // stands, "nil" included, which readDictionary later treats as no tag.
    if (k >= t.size() || t.at(k) == u"(" || t.at(k) == u")")
        failAt(number, "entry without a part of speech");
    p.pos = t.at(k++);
    expect("(");
    // Each round consumes one syllable, ((phones) digit). An entry with no syllables passes
    // straight through and is caught by the test for empty symbols at the end.
    while (k < t.size() && t.at(k) == u"(") {
        ++k;
        expect("(");
        QStringList phones;
        // Running out of tokens also ends this loop; the expect after it then reports the broken
        // entry.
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
            // The phone "ax" becomes AH with stress 0 whatever digit its syllable has, and skips
            // the lookups below.
            if (phone == u"ax") {
                p.symbols << QStringLiteral("AH0");
                continue;
            }
            const QString upper = phone.toUpper();
            // Only vowels take the syllable's digit, so they are tested before the full symbol
            // set: in a syllable marked 1, "ae" becomes "AE1" and "k" becomes "K".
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
    // Tokens left over after the closing brackets make the line invalid too.
    if (k != t.size() || p.symbols.isEmpty())
        failAt(number, "not a dictionary entry");
    return p;
}

// Tells which words may enter the lexicon. It expects lower case, so readDictionary lowers the
// word first: "o'clock" passes, while a digit, a hyphen or an accented letter refuses the whole
// word.
bool plainWord(const QString &word)
{
    if (word.isEmpty())
        return false;
    for (QChar c : word)
        if (!((c >= u'a' && c <= u'z') || c == u'\''))
            return false;
    return true;
}

// The one textual form of a pronunciation in the outputs, shared by the lexicon, the letter table
// and the homograph senses: the text of each phone, parted by single spaces.
QString writtenPhones(const Phones &phones)
{
    QStringList parts;
    for (const Ph &ph : phones)
        parts << ph.text();
    return parts.join(u' ');
}

// Compresses in a single deflate call, which works because the output buffer is sized for the
// worst case beforehand. Any result but Z_STREAM_END therefore counts as a failure.
QByteArray gzipBest(const QByteArray &data)
{
    // Zeroed fields leave the allocator hooks null, which makes zlib use its own allocation
    // functions.
    z_stream s{};
    // 15 + 16: a gzip wrapper whose header has no name and a zero time.
    if (deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure("zlib could not start");
    QByteArray out(qsizetype(deflateBound(&s, uLong(data.size()))) + 64, '\0');
    // The cast only satisfies zlib's field type; deflate reads the input and does not write to it.
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = deflate(&s, Z_FINISH);
    // Called before the result is tested, so the stream's memory is freed on failure as well. The
    // total_out used below lives in s itself and stays readable.
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw Failure("zlib could not compress the lexicon");
    out.truncate(qsizetype(s.total_out));
    return out;
}

// Replaces a file that is already there. The folder has to exist, because QFile does not create
// it, and a short write is an error just like a failed open.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw Failure("could not write " + path.toStdString());
}

// Rounds to 4 decimals, with halves going away from zero: -1.23456 becomes -1.2346. Alignment
// scores and homograph weights both pass through here.
double round4(double x)
{
    return std::round(x * 10000.0) / 10000.0;
}

// The result of one pass over the file. The lexicon, the letters and the aligner's training draw
// on chosen, the homographs on tagged. homographWords holds pointers into tagged for as long as it
// runs, so that vector must not change meanwhile.
struct Dictionary
{
    // The first entry of a word in file order; a capitalised entry only where
    // the word has no lower-case one.
    std::map<QString, DictEntry> chosen; // ordered by UTF-16 code units
    // Every entry with a part of speech, lower-cased, in file order.
    std::vector<Parsed> tagged;
    // taggedEntries is counted before words are skipped, so it can be larger than the size of
    // tagged.
    qsizetype entries = 0, skipped = 0, taggedEntries = 0;
    // The letter's name: the dictionary's noun "a", not the article.
    QStringList letterA;
};

// Reads the whole file and fills chosen and tagged together. A malformed line ends the run through
// parseLine, while a well-formed entry whose word has other characters is only counted as skipped.
Dictionary readDictionary(const QString &input)
{
    QFile f(input);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure("could not open " + input.toStdString() + " (Debian's festlex-cmu installs it)");
    const QList<QByteArray> lines = f.readAll().split('\n');
    Dictionary d;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines.at(i)).trimmed();
        // The "MNCL" header is accepted on the first line only; further down it would go to
        // parseLine and fail.
        if (line.isEmpty() || (i == 0 && line == u"MNCL"))
            continue;
        Parsed p = parseLine(line, i + 1);
        ++d.entries;
        if (p.pos != u"nil")
            ++d.taggedEntries;
        const QString lower = p.word.toLower();
        // The first noun entry written as a lower-case "a" wins; later ones find letterA filled.
        if (p.word == u"a" && p.pos == u"n" && d.letterA.isEmpty())
            d.letterA = p.symbols;
        if (!plainWord(lower)) {
            ++d.skipped;
            continue;
        }
        const bool capitalised = lower != p.word;
        if (p.pos != u"nil")
            d.tagged.push_back(Parsed{lower, p.pos, p.symbols});
        // With "Bill" first and "bill" later, the lower-case entry replaces the capitalised one.
        // In the other order "bill" stays, and of two entries in the same case the first stays.
        auto it = d.chosen.find(lower);
        if (it == d.chosen.end())
            d.chosen.emplace(lower, DictEntry{lower, p.symbols, capitalised});
        else if (it->second.capitalised && !capitalised)
            it->second = DictEntry{lower, p.symbols, false};
    }
    return d;
}


// Learns in rounds which letters go with which symbol. Each round aligns the words with the table
// of the round before, counts the pairs and makes a new table from the counts; the first round
// starts from a default Aligner. With no rounds that default is returned as it is.
Aligner trainAligner(const Dictionary &d, int rounds)
{
    Aligner aligner;
    for (int round = 0; round < rounds; ++round) {
        QHash<QString, QHash<QString, qint64>> pairs;
        QHash<QString, qint64> symbolCounts;
        for (const auto &[word, e] : d.chosen) {
            // A word that does not align adds nothing to this round's counts, but is tried again
            // in the next round with the new table.
            const auto pieces = aligner.align(word, e.symbols);
            if (!pieces)
                continue;
            // The alignment holds one piece of the spelling for each symbol, at the same index.
            // Rows are keyed by arpaBase of the symbol, not by the symbol as written.
            for (qsizetype s = 0; s < e.symbols.size(); ++s) {
                const QString base = arpaBase(e.symbols.at(s));
                ++pairs[base][pieces->at(s)];
                ++symbolCounts[base];
            }
        }
        Aligner::Table table;
        for (auto row = pairs.cbegin(); row != pairs.cend(); ++row) {
            // The total also covers the rare pairs dropped below, so the probabilities of a row
            // may add up to less than 1.
            const double total = double(symbolCounts.value(row.key()));
            // A pair needs at least three sightings to get a score, the natural logarithm of its
            // share. Seen 3 times among 300, it scores log(0.01), rounded to -4.6052; seen twice,
            // it is left out. A row with no such pair does not enter the table at all.
            for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
                if (cell.value() >= 3)
                    table[row.key()][cell.key()] = round4(std::log(double(cell.value()) / total));
        }
        aligner = Aligner(table);
    }
    return aligner;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure("could not open " + path.toStdString());
    return f.readAll();
}

json::Value readJson(const QString &path)
{
    return json::parseUtf8(readFile(path), path);
}

// Writes align.json, lexicon.tsv.gz and letters.txt.
int makeLexicon(const QString &input, const QString &outDir, int rounds)
{
    const Dictionary d = readDictionary(input);
    // This one aligner serves the written table, the lexicon and the letters, so align.json holds
    // the very scores the pronunciations were made with.
    const Aligner aligner = trainAligner(d, rounds);
    // The share the final table aligns.
    qsizetype aligned = 0;
    // Counted afresh, because the last training round aligned with the table before the final one.
    for (const auto &[word, e] : d.chosen)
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
    // The map's order makes the lines sorted by code unit, with the apostrophe before the letters.
    // Each word ends up either in written or in failed, so the two add up to the size of chosen.
    for (const auto &[word, e] : d.chosen) {
        // A word that does not align is still converted, just without its letters. It may then
        // fail to convert as well and be counted under both figures.
        const auto pieces = aligner.align(word, e.symbols);
        if (!pieces)
            ++withoutLetters;
        // A word that cannot be converted is left out and the loop goes on. The line is appended
        // only after convert has returned, so a failure leaves no partial line behind.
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
        const auto it = d.chosen.find(letter);
        if (it == d.chosen.end())
            throw Failure("the dictionary has no entry for the letter " + letter.toStdString());
        // A copy, because the symbols for "a" are exchanged below: chosen holds whichever plain
        // "a" came first in the file, which need not be the noun.
        QStringList symbols = it->second.symbols;
        if (letter == u"a") {
            if (d.letterA.isEmpty())
                throw Failure("the dictionary has no noun entry for the letter a");
            symbols = d.letterA;
        }
        // No catch here, unlike in the lexicon loop: a letter that fails to convert ends the run
        // before letters.txt is opened. By then align.json and lexicon.tsv.gz are already written.
        letters += letter + u'\t' + writtenPhones(convert(letter, symbols, aligner.align(letter, symbols))) + u'\n';
    }
    writeFile(outDir + "/letters.txt", letters.toUtf8());

    std::printf("entries read: %lld (tagged %lld)\n", (long long)d.entries, (long long)d.taggedEntries);
    std::printf("skipped (not a-z and '): %lld\n", (long long)d.skipped);
    std::printf("words: %lld\n", (long long)d.chosen.size());
    // The divisor cannot be zero: the letter loop has thrown unless chosen holds an entry for each
    // letter from a to z.
    std::printf("aligned by the final table: %lld (%.2f %%)\n", (long long)aligned,
                100.0 * double(aligned) / double(d.chosen.size()));
    std::printf("converted without letters: %lld\n", (long long)withoutLetters);
    std::printf("conversion failures (left out): %lld\n", (long long)failed);
    std::printf("lexicon lines: %lld\n", (long long)written);
    return 0;
}

// The network's training list: every lexicon word with its ARPAbet symbols.
int writeEntries(const QString &input, const QString &out)
{
    const Dictionary d = readDictionary(input);
    QString text;
    // Takes words straight from chosen, so those that makeLexicon leaves out for failing to
    // convert are listed here too.
    for (const auto &[word, e] : d.chosen)
        text += word + u'\t' + e.symbols.join(u' ') + u'\n';
    writeFile(out, text.toUtf8());
    std::printf("entries: %lld\n", (long long)d.chosen.size());
    return 0;
}

// The order of senses carries meaning: for "classes", the bias and the weights at an index belong
// to the sense at that index. The kind decides which shape of model writeHomographs writes.
struct HomographWord
{
    QList<Sense> senses;
    QString kind; // "noun-verb", or "classes" for one class per sense
};

// The id names a sense within its word: "j" turns into "adj", and other tags stay as they are.
QString senseId(const QString &pos)
{
    if (pos == u"j")
        return QStringLiteral("adj");
    return pos;
}

// Adjectives share the noun's role, so "j" has the id "adj" but the role "n". That lets an
// adjective and verb pair count as "noun-verb" below.
QString senseRole(const QString &pos)
{
    if (pos == u"n" || pos == u"j")
        return QStringLiteral("n");
    if (pos == u"v")
        return QStringLiteral("v");
    return pos;
}

// The tagged words with two or more pronunciations, their senses in file
// order. Words of the chooser's own tag table ("a", "does") are left to the
// function words: as homographs they would outrank their weak forms in every
// sentence.
std::map<QString, HomographWord> homographWords(const Dictionary &d, const Aligner &aligner)
{
    // Groups the entries by word while keeping file order inside each group. The pointers refer to
    // d.tagged, which the caller keeps alive.
    std::map<QString, std::vector<const Parsed *>> byWord;
    for (const Parsed &p : d.tagged)
        byWord[p.word].push_back(&p);
    std::map<QString, HomographWord> out;
    for (const auto &[word, entries] : byWord) {
        static const QSet<QString> wordTags = {u"W"_s, u"CAP"_s, u"S"_s, u"LY"_s, u"ING"_s, u"ED"_s, u"POS"_s};
        if (!wordTags.contains(Homographs::tag(word)))
            continue;
        // Compared with their stress digits, so two entries that differ in stress alone already
        // count as two pronunciations.
        QSet<QString> pronunciations;
        for (const Parsed *p : entries)
            pronunciations.insert(p->symbols.join(u' '));
        if (pronunciations.size() < 2)
            continue;
        HomographWord h;
        QSet<QString> ids;
        for (const Parsed *p : entries) {
            const QString id = senseId(p->pos);
            // Ids must be unique within a word. Once a word has two pronunciations, a repeated tag
            // ends the run, even when the two entries with that tag sound the same.
            if (ids.contains(id))
                throw Failure("the word " + word.toStdString() + " has two entries tagged " + p->pos.toStdString());
            ids.insert(id);
            h.senses.append(
                Sense{id, senseRole(p->pos), writtenPhones(convert(word, p->symbols, aligner.align(word, p->symbols)))});
        }
        // Exactly two senses, one of each role, in either order. A noun with an adjective has the
        // role "n" twice and becomes "classes", as does any word with three senses.
        const bool nounVerb = h.senses.size() == 2
            && ((h.senses.at(0).role == u"n" && h.senses.at(1).role == u"v")
                || (h.senses.at(0).role == u"v" && h.senses.at(1).role == u"n"));
        h.kind = nounVerb ? QStringLiteral("noun-verb") : QStringLiteral("classes");
        out.emplace(word, std::move(h));
    }
    return out;
}

// Homograph words whose plural with "s" is a dictionary word without tags of
// its own, and whose plural the chooser can read: an adjective-led word needs
// a verb sense.
QStringList pluralBases(const Dictionary &d, const std::map<QString, HomographWord> &words)
{
    QSet<QString> taggedWords;
    for (const Parsed &p : d.tagged)
        taggedWords.insert(p.word);
    QStringList out;
    for (const auto &[word, h] : words) {
        // For a base "record" this looks up "records", which has to be in chosen and must have no
        // tagged entry, since a tagged plural has senses of its own.
        const QString plural = word + u's';
        if (!d.chosen.contains(plural) || taggedWords.contains(plural))
            continue;
        const Sense *firstNoun = nullptr;
        bool verb = false;
        for (const Sense &s : h.senses) {
            if (s.role == u"n" && !firstNoun)
                firstNoun = &s;
            verb = verb || s.role == u"v";
        }
        // The senses adj, n without a verb are dropped here; adj, v and n, adj are kept. A word
        // without any sense of role "n" is kept as well.
        if (firstNoun && firstNoun->id == u"adj" && !verb)
            continue;
        out << word;
    }
    return out;
}

// Used for both senses.json and homographs.json, so the two list a word's senses in the same form
// and order.
json::Value sensesJson(const QList<Sense> &senses)
{
    json::Array out;
    for (const Sense &s : senses)
        out.append(json::Object{{QStringLiteral("id"), s.id}, {QStringLiteral("role"), s.role},
                                {QStringLiteral("phones"), s.phones}});
    return out;
}

// The homograph words, their senses and kinds, and the plural bases: what the
// training script needs to label its sentences.
int writeSenses(const QString &input, const QString &alignPath, const QString &out)
{
    const Dictionary d = readDictionary(input);
    // Reads a finished align.json instead of training again, so the lexicon mode has to run before
    // this one.
    const Aligner aligner = Aligner::fromJson(readJson(alignPath));
    const auto words = homographWords(d, aligner);
    json::Object top;
    json::Object wordsJson;
    for (const auto &[word, h] : words)
        wordsJson.insert(word, json::Object{{QStringLiteral("senses"), sensesJson(h.senses)},
                                            {QStringLiteral("kind"), h.kind}});
    json::Array bases;
    for (const QString &b : pluralBases(d, words))
        bases.append(b);
    top.insert(QStringLiteral("words"), std::move(wordsJson));
    top.insert(QStringLiteral("plural_bases"), std::move(bases));
    writeFile(out, json::writeDeterministic(json::Value(std::move(top))).toUtf8());
    std::printf("homograph words: %lld\n", (long long)words.size());
    return 0;
}

// Loads the tables under their bare file names as keys. A missing file ends the run through
// readFile.
QHash<QString, QString> normaliserTables(const QString &folder)
{
    QHash<QString, QString> files;
    for (const char *name : {"abbreviations.txt", "units.txt", "chat.txt", "endings.txt"})
        files.insert(QString::fromLatin1(name), QString::fromUtf8(readFile(folder + u'/' + QLatin1StringView(name))));
    return files;
}

// Reads lines of word, label, sentence and writes for each sentence that holds
// the word the chooser's features and the pooled model's share of them, from
// the tokens the engine's own normaliser makes.
int writeFeatures(const QString &input, const QString &tablesFolder, const QString &sentencesPath,
                  const QString &out)
{
    const Dictionary d = readDictionary(input);
    // The word test captures the dictionary by reference, so d is declared first and outlives the
    // normalizer.
    normaliser::Normalizer normalizer([&d](const QString &w) { return d.chosen.contains(w); },
                                      normaliserTables(tablesFolder), phoneReader());
    json::Array rows;
    qsizetype lines = 0, missing = 0;
    const QStringList sentences = QString::fromUtf8(readFile(sentencesPath)).split(u'\n');
    for (const QString &line : sentences) {
        // The newline at the end of the file leaves an empty last piece. Blank lines are not
        // counted, so the number in the error below counts non-empty lines.
        if (line.isEmpty())
            continue;
        ++lines;
        const QStringList cols = line.split(u'\t');
        if (cols.size() != 3)
            throw Failure("sentence line " + std::to_string(lines) + ": expected word, label, sentence");
        const auto tokens = normalizer.tokens(cols.at(2));
        const QStringList written = writtenTexts(tokens);
        // A negative index means the word is not among the tokens. That line gives no row, so rows
        // and input lines do not match by position; each row therefore carries its own word and
        // label.
        const qsizetype index = wordIndex(tokens, cols.at(0));
        if (index < 0) {
            ++missing;
            continue;
        }
        // Narrows the tokens to the sentence around the word; position is then relative to that
        // sentence, not to the whole text.
        const auto [sentence, position] = Homographs::sentenceOf(written, index);
        const QStringList f = Homographs::features(sentence, position);
        json::Array own, pooled;
        for (const QString &g : f)
            own.append(g);
        for (const QString &g : Homographs::shared(f))
            pooled.append(g);
        rows.append(json::Object{{QStringLiteral("word"), cols.at(0)},
                                 {QStringLiteral("label"), cols.at(1)},
                                 {QStringLiteral("features"), std::move(own)},
                                 {QStringLiteral("shared"), std::move(pooled)}});
    }
    writeFile(out, json::writeCompact(json::Value(std::move(rows))).toUtf8());
    std::printf("sentences: %lld, without the word as a token: %lld\n", (long long)lines, (long long)missing);
    return 0;
}

// Weights as the asset keeps them: 4 decimals, zeros dropped.
json::Object roundedWeights(const json::Value &weights)
{
    std::map<QString, double> sorted;
    for (const auto &[feature, value] : weights.toObject().entries()) {
        if (!value.isNumber())
            throw Failure("weight " + feature.toStdString() + " is not a number");
        // Rounding comes before the zero test, so 0.00004 is dropped while 0.00006 is kept as
        // 0.0001.
        const double w = round4(value.toDouble());
        if (w != 0)
            sorted.emplace(feature, w);
    }
    json::Object out;
    for (const auto &[feature, w] : sorted)
        out.insert(feature, w);
    return out;
}

// homographs.json from the dictionary's senses and the trained weights.
int writeHomographs(const QString &input, const QString &alignPath, const QString &weightsPath, const QString &out)
{
    const Dictionary d = readDictionary(input);
    const Aligner aligner = Aligner::fromJson(readJson(alignPath));
    const auto words = homographWords(d, aligner);
    const json::Value trained = readJson(weightsPath);
    const json::Object &trainedWords = trained.toObject().value(u"words").toObject();
    json::Object wordsJson;
    for (const auto &[word, h] : words) {
        // The dictionary decides which words are written: one without a trained model ends the
        // run, and extra words in the weights file are ignored.
        const json::Value &m = trainedWords.value(word);
        if (!m.isObject())
            throw Failure("the weights have no model for " + word.toStdString());
        json::Object model{{QStringLiteral("kind"), h.kind}};
        if (h.kind == u"noun-verb") {
            model.insert(QStringLiteral("bias"), round4(m.toObject().value(u"bias").toDouble()));
            model.insert(QStringLiteral("weights"), roundedWeights(m.toObject().value(u"weights")));
        } else {
            json::Array biases, weights;
            // A bias that rounds to zero stays in the list, unlike a zero weight, because its
            // position ties it to its sense.
            for (const json::Value &b : m.toObject().value(u"bias").toArray())
                biases.append(round4(b.toDouble()));
            for (const json::Value &w : m.toObject().value(u"weights").toArray())
                weights.append(roundedWeights(w));
            // Guards against weights trained on another list of senses; a differing count would
            // pair classes with the wrong ones.
            if (biases.size() != h.senses.size() || weights.size() != h.senses.size())
                throw Failure("the weights of " + word.toStdString() + " do not have one class per sense");
            model.insert(QStringLiteral("bias"), std::move(biases));
            model.insert(QStringLiteral("weights"), std::move(weights));
        }
        wordsJson.insert(word, json::Object{{QStringLiteral("senses"), sensesJson(h.senses)},
                                            {QStringLiteral("model"), std::move(model)}});
    }
    json::Array bases;
    for (const QString &b : pluralBases(d, words))
        bases.append(b);
    const json::Object &pooled = trained.toObject().value(u"pooled").toObject();
    json::Object top{
        {QStringLiteral("plural_bases"), std::move(bases)},
        {QStringLiteral("pooled"),
         json::Object{{QStringLiteral("bias"), round4(pooled.value(u"bias").toDouble())},
                      {QStringLiteral("weights"), roundedWeights(pooled.value(u"weights"))}}},
        {QStringLiteral("words"), std::move(wordsJson)},
    };
    writeFile(out, json::writeDeterministic(json::Value(std::move(top))).toUtf8());
    std::printf("homograph words: %lld\n", (long long)words.size());
    return 0;
}

const char usage[] =
    "usage: tolvi_voicedata <cmudict-0.4.out> <output folder> [rounds]\n"
    "       tolvi_voicedata --entries <cmudict-0.4.out> <entries.tsv>\n"
    "       tolvi_voicedata --senses <cmudict-0.4.out> <align.json> <senses.json>\n"
    "       tolvi_voicedata --features <cmudict-0.4.out> <normaliser tables> <sentences.tsv> <features.json>\n"
    "       tolvi_voicedata --homographs <cmudict-0.4.out> <align.json> <weights.json> <homographs.json>\n";

} // namespace

// Returns 0 when the mode has finished, 1 when it failed and 2 for a wrong command line. The first
// argument is either a mode or the dictionary path.
int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        // With no arguments value(0) gives an empty string, which matches no mode and ends at the
        // usage text.
        const QString mode = args.value(0);
        if (mode == u"--entries" && args.size() == 3)
            return writeEntries(args.at(1), args.at(2));
        if (mode == u"--senses" && args.size() == 4)
            return writeSenses(args.at(1), args.at(2), args.at(3));
        if (mode == u"--features" && args.size() == 5)
            return writeFeatures(args.at(1), args.at(2), args.at(3), args.at(4));
        if (mode == u"--homographs" && args.size() == 5)
            return writeHomographs(args.at(1), args.at(2), args.at(3), args.at(4));
        // A first argument starting with "--" is never taken for a path, so a misspelt mode prints
        // the usage. Without a third argument the aligner trains for five rounds.
        if (!mode.startsWith(u"--") && (args.size() == 2 || args.size() == 3))
            return makeLexicon(args.at(0), args.at(1), args.size() == 3 ? args.at(2).toInt() : 5);
        std::fputs(usage, stderr);
        return 2;
    } catch (const Failure &e) {
        std::fprintf(stderr, "tolvi_voicedata: %s\n", e.what());
    } catch (const PhonemizeError &e) {
        std::fprintf(stderr, "tolvi_voicedata: %s\n", e.text().toLocal8Bit().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvi_voicedata: %s\n", e.what());
    }
    return 1;
}
