#include "storagebackend.h"

#include <utility>

namespace tolvi::format {

StorageError::StorageError(QString path, QString message)
    : UserError(std::move(message))
    , m_path(std::move(path))
{
}

} // namespace tolvi::format
