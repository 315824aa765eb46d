#include "scrivstorage.h"

#include <algorithm>

namespace tolvi::scriv {

ScrivFileChangedError::ScrivFileChangedError(const QString &path)
    : UserError(QStringLiteral("\u201C%1\u201D changed in the Scrivener project while Tolvi was importing it. Close "
                               "the project in Scrivener, let any sync finish, then import again.")
                    .arg(path))
{
}

void sortPackagePaths(QStringList &paths)
{
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        const QStringView x(a), y(b);
        return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
    });
}

} // namespace tolvi::scriv
