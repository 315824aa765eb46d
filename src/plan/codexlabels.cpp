/*
 * Lowercases a label first, so a final capital "S" is cut too.
 */
#include "codexlabels.h"

namespace tolvi::plan {

QString singularOf(const QString &pluralLabel)
{
    QString word = pluralLabel.toLower();
    if (word.endsWith(u's'))
        word.chop(1);
    return word;
}

} // namespace tolvi::plan
