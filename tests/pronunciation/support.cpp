/*
 * Converts phones from and to the text form used in expectations; the show overloads build on one
 * another, from a single phone list up to optional lists and groups.
 */
#include "support.h"

#include "pronunciation/arpabet.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation::test {

Phones ph(const QString &text)
{
    return fromText(text);
}

QString show(const Phones &phones)
{
    QStringList out;
    for (const Ph &p : phones)
        out.append(p.text());
    return out.join(u' ');
}

QString show(const std::optional<Phones> &phones)
{
    return phones ? show(*phones) : u"none"_s;
}

QString show(const PhoneGroups &groups)
{
    QStringList out;
    for (const Phones &g : groups)
        out.append(show(g));
    return out.join(u" | "_s);
}

} // namespace tolvi::pronunciation::test
