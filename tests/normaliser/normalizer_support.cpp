/*
 * Builds the normaliser that the tests run and turns its output into one comparable line.
 * makeNormalizer joins three parts: the table texts read from the source tree, a fixed word list
 * as the lexicon, and phone readers that know only a few phones. Tests then pass the resulting
 * tokens to render. The table texts depend on TOLVI_SOURCE_DIR, which must be set before the first
 * normaliser is made.
 */
#include "normalizer_support.h"

#include "normaliser/pystring.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser::test {

// Reads the files anew on each call. With the variable unset the root is empty and the paths
// resolve against the working directory.
QHash<QString, QString> shippedTables()
{
    const QString root = qEnvironmentVariable("TOLVI_SOURCE_DIR");
    QHash<QString, QString> files;
    for (const QString &name : {u"abbreviations.txt"_s, u"units.txt"_s, u"chat.txt"_s, u"endings.txt"_s}) {
        QFile f(QDir(root).filePath(u"assets/normaliser/"_s + name));
        // The failure does not stop the loop: the test is marked failed and the name is still
        // entered, with an empty text.
        if (!f.open(QIODevice::ReadOnly))
            ADD_FAILURE() << "cannot read " << f.fileName().toStdString();
        files.insert(name, QString::fromUtf8(f.readAll()));
    }
    return files;
}

bool fixtureIsWord(const QString &word)
{
    // Built once, on the first call; words listed twice, such as "then", collapse in the set.
    static const QSet<QString> words = [] {
        const QString list = uR"(a about after all an and apple are as at be before big book but by can cat chapter
cool cost day do dog dogs done door down for from get go good he her here him his how i if in is it its
king known law let like love mac make me milk more my new next no not now of on one or our out paris part
people plan price read report said say see she so some soon sugar than that the their them then there they
think this to too up us very was way we well went what when where who why will with word words you your
fast over five draft final end then hello twas tis em ok okay please yes note notes apple apples speed
street main baker elm closed paul smith henry vitamin shirts item love sale open opening hours lasted
meeting call order number pin enter card expires version android upgraded page people feet in people
war world stage level type class section appendix grade option team group point model series
sales cats bugs boxes plans miles words hats doc)"_s;
        QSet<QString> set;
        for (const QString &w : pySplit(list))
            set.insert(w);
        return set;
    }();
    // The lookup is exact, so a capitalised "Apple" is not found; callers pass lower case.
    return words.contains(word);
}

PhoneReader fixturePhones()
{
    PhoneReader reader;
    // Ignores its first argument and checks no inventory: "EY1" gives "ey" with stress 1, "T"
    // gives "t" with stress 0. Symbols must not be empty, as back() needs a character.
    reader.convert = [](const QString &, const QStringList &symbols) {
        QList<Ph> out;
        for (QString s : symbols) {
            int stress = 0;
            if (s.back().isDigit()) {
                stress = s.back().digitValue();
                s.chop(1);
            }
            out.append(Ph{pyLower(s), stress});
        }
        return out;
    };
    reader.fromText = [](const QString &text) {
        static const QSet<QString> inventory = {u"n"_s, u"w"_s, u"ɪ"_s, u"t"_s, u"ə"_s, u"m"_s, u"eɪ"_s};
        static const QSet<QString> vowels = {u"ɪ"_s, u"ə"_s, u"eɪ"_s};
        QList<Ph> out;
        for (QString phone : pySplit(text)) {
            int stress = 0;
            // U+02C8 is primary stress (1) and U+02CC secondary (2). Only one leading mark is
            // taken off, so a second mark, or a mark alone, fails the inventory check below.
            if (phone.startsWith(QChar(0x02C8)) || phone.startsWith(QChar(0x02CC))) {
                stress = phone.startsWith(QChar(0x02C8)) ? 1 : 2;
                phone = phone.mid(1);
            }
            if (!inventory.contains(phone))
                throw PhonemizeError(u"'"_s + phone + u"' is not a phone of the inventory"_s);
            if (stress != 0 && !vowels.contains(phone))
                throw PhonemizeError(u"stress mark on the consonant '"_s + phone + u"'"_s);
            out.append(Ph{phone, stress});
        }
        return out;
    };
    return reader;
}

std::unique_ptr<Normalizer> makeNormalizer()
{
    return std::make_unique<Normalizer>(fixtureIsWord, shippedTables(), fixturePhones());
}

QString render(const QList<Token> &tokens)
{
    QStringList out;
    for (const Token &t : tokens) {
        if (const auto *p = std::get_if<Punct>(&t)) {
            out.append(p->mark);
            continue;
        }
        // Throws if the token is not a Word, so a further token kind needs its own branch above.
        const Word &w = std::get<Word>(t);
        // A word both joined and spelled shows as "~*text".
        QString s = (w.joined ? u"~"_s : QString()) + (w.spelled ? u"*"_s : QString()) + w.text;
        // Fixed but empty phones still show, as "{}".
        if (w.phones) {
            QStringList phones;
            for (const Ph &ph : *w.phones)
                phones.append(ph.text());
            s += u"{"_s + phones.join(u' ') + u"}"_s;
        }
        out.append(s);
    }
    return out.join(u' ');
}

} // namespace tolvi::normaliser::test
