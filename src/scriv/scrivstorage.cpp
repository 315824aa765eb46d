#include "scrivstorage.h"

#include <algorithm>

namespace tolvi::scriv {

void sortPackagePaths(QStringList &paths)
{
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        const QStringView x(a), y(b);
        return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
    });
}

} // namespace tolvi::scriv
