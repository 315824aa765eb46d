/*
 * Settles the phones of one clause in three passes over the same list of units. The stress pass
 * runs backwards, because whether a word keeps its stress can depend on a primary stress later in
 * the clause. The linking pass runs forwards on that result, comparing the end of a unit with the
 * start of its neighbour. The last pass only reads the units and cuts them into spoken words.
 */
#include "pronunciation/clausestress.h"

#include "pronunciation/symbols.h"

#include <QHash>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

namespace {

bool hasStress(const Phones &phones, int stress)
{
    return std::any_of(phones.cbegin(), phones.cend(), [stress](const Ph &p) { return p.stress == stress; });
}

bool hasVowel(const Phones &phones)
{
    return std::any_of(phones.cbegin(), phones.cend(), [](const Ph &p) { return isVowel(p.phone); });
}

Phones stripped(Phones phones)
{
    for (Ph &p : phones)
        p.stress = 0;
    return phones;
}

// A written final form is taken as it stands, even if it has no primary stress; promote is applied
// only to a unit without one.
Phones finalForm(const Unit &unit)
{
    return unit.finalForm() ? *unit.finalForm() : promote(unit.phones());
}

// The keys are vowels with the r inside the same phone, the values the vowel alone, so that
// joinClause can append the r as a phone of its own.
const QHash<QString, QString> &linkingR()
{
    static const QHash<QString, QString> table = {
        {u"\u0251\u02D0\u0279"_s, u"\u0251\u02D0"_s}, {u"\u0254\u02D0\u0279"_s, u"\u0254\u02D0"_s},
        {u"o\u02D0\u0279"_s, u"o\u02D0"_s},           {u"\u026A\u0279"_s, u"\u026A"_s},
        {u"\u025B\u0279"_s, u"\u025B"_s},             {u"\u028A\u0279"_s, u"\u028A"_s},
    };
    return table;
}

bool isRFinal(const QString &phone)
{
    return phone == u"\u025A" || phone == u"\u025C\u02D0" || phone == u"a\u026A\u025A";
}

} // namespace

Phones promote(const Phones &phones)
{
    if (hasStress(phones, 1))
        return phones;
    Phones out = phones;
    // Stresses 2, 0, 2 become 2, 0, 1: the search starts at the end and earlier secondary stresses
    // stay.
    for (qsizetype i = out.size() - 1; i >= 0; --i) {
        if (out.at(i).stress == 2) {
            out[i].stress = 1;
            return out;
        }
    }
    for (Ph &p : out) {
        if (isVowel(p.phone)) {
            p.stress = 1;
            return out;
        }
    }
    return out;
}

void stressClause(QList<Unit> &units)
{
    bool primaryFollows = false;
    const qsizetype last = units.size() - 1;
    for (qsizetype k = last; k >= 0; --k) {
        Unit &unit = units[k];
        const QString &c = unit.wordClass();
        Phones phones = unit.phones();
        // The classes "ss", "p" and "c" match no branch and keep their phones, yet a primary
        // stress in them still counts for the units before.
        if (c == u"u")
            phones = stripped(phones);
        else if (c == u"uf")
            phones = k == last ? finalForm(unit) : stripped(phones);
        else if (c == u"ur")
            phones = primaryFollows ? stripped(phones) : finalForm(unit);
        else if (c == u"s")
            phones = primaryFollows ? phones : finalForm(unit);
        else if (c == u"si")
            phones = !primaryFollows ? finalForm(unit) : (k == 0 ? phones : stripped(phones));
        else if (c == u"pf")
            phones = k == last ? finalForm(unit) : phones;
        // Tested on the new phones, so a unit that was just stripped does not cost earlier units
        // their stress.
        if (hasStress(phones, 1))
            primaryFollows = true;
        unit.setPhones(std::move(phones));
    }

    const bool anyStress = std::any_of(units.cbegin(), units.cend(), [](const Unit &u) {
        return hasStress(u.phones(), 1) || hasStress(u.phones(), 2);
    });
    if (anyStress)
        return;
    for (qsizetype k = last; k >= 0; --k) {
        if (hasVowel(units.at(k).phones())) {
            units[k].setPhones(promote(units.at(k).phones()));
            return;
        }
    }
}

void joinClause(QList<Unit> &units)
{
    static const QStringList noLinking = {u"and"_s, u"or"_s, u"if"_s};
    for (qsizetype k = 0; k + 1 < units.size(); ++k) {
        Unit &current = units[k];
        const Unit &next = units.at(k + 1);
        if (current.phones().isEmpty() || next.phones().isEmpty() || !isVowel(next.phones().constFirst().phone))
            continue;
        Phones phones = current.phones();
        Ph &end = phones.last();
        const int s = end.stress;
        const QString &text = current.text();
        // A phrase unit holds several words separated by spaces; its last word is the one that
        // meets the next unit.
        const QString lastWord = text.mid(text.lastIndexOf(u' ') + 1);
        const qsizetype space = next.text().indexOf(u' ');
        const QString nextFirstWord = space < 0 ? next.text() : next.text().left(space);

        if (lastWord == u"the" && end.phone == u"\u0259") {
            end = Ph{u"\u026A"_s, s};
        } else if (lastWord == u"to" && end.phone == u"\u0259") {
            end = Ph{u"\u028A"_s, s};
        } else if (noLinking.contains(nextFirstWord)) {
            // "the" and "to" are tested first and so still change before these words; the linking
            // r and the flap do not occur there.
            continue;
        } else if (const auto plain = linkingR().constFind(end.phone); plain != linkingR().constEnd()) {
            // "ɑːɹ" with stress 1 becomes "ɑː" with stress 1 and "ɹ" with stress 0.
            end = Ph{*plain, s};
            phones.append(Ph{u"\u0279"_s, 0});
        } else if (isRFinal(end.phone)) {
            phones.append(Ph{u"\u0279"_s, 0});
        } else if (end.phone == u"t" && (text == u"it" || text == u"at") && phones.size() > 1
                   && isVowel(phones.at(phones.size() - 2).phone)) {
            end = Ph{u"\u027E"_s, 0};
        } else {
            continue;
        }
        current.setPhones(std::move(phones));
    }
}

PhoneGroups groups(const QList<Unit> &units)
{
    PhoneGroups out;
    for (const Unit &unit : units) {
        if (unit.joined() && !out.isEmpty())
            out.last() += unit.phones();
        else
            out.append(unit.phones());
    }
    // Empty groups go only now: a joined unit after an empty one must land in that empty group,
    // not in the word before it.
    out.removeIf([](const Phones &g) { return g.isEmpty(); });
    return out;
}

} // namespace tolvi::pronunciation
