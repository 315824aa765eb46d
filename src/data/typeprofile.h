#pragma once

#include "format/projecttype.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace tolvi::data {

// The words a project type uses for its binder and codex: default titles of
// new documents and folders, and the changeset descriptions.
struct TypeProfile
{
    QStringList folderWords;                      // outermost first
    QString leafWord;                             // one text document
    QList<QPair<QString, QString>> codexKinds;    // (codex kind, plural label), in order

    static const TypeProfile &of(format::ProjectType type);

    bool operator==(const TypeProfile &) const = default;
};

} // namespace tolvi::data
