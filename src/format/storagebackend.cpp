#include "storagebackend.h"

#include <utility>

namespace tolvi::format {

StorageError::StorageError(QString path, QString message)
    : UserError(std::move(message))
    , m_path(std::move(path))
{
}

void StorageBackend::writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check)
{
    const std::optional<QByteArray> before = read(path);
    write(path, bytes);
    try {
        check(read(path));
    } catch (...) {
        // Best effort: the refusal is the error the caller must see, also when
        // putting the old bytes back fails as well.
        try {
            if (before)
                write(path, *before);
            else
                remove(path);
        } catch (...) {
        }
        throw;
    }
}

} // namespace tolvi::format
