#pragma once

#include "format/localfsbackend.h"

#include <QString>
#include <QStringList>

#include <cerrno>

#include <memory>

namespace tolvi::doubles {

// The local disk, except that writes of the chosen paths fail, as a full
// disk would.
class FailingBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    void write(const QString &path, const QByteArray &bytes) override
    {
        refuse(path);
        LocalFsBackend::write(path, bytes);
    }
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        refuse(path);
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    std::shared_ptr<QStringList> failPaths = std::make_shared<QStringList>();

private:
    void refuse(const QString &path) const
    {
        if (failPaths->contains(path))
            throw format::StorageError(path, QStringLiteral("The disk is full."), ENOSPC);
    }
};

} // namespace tolvi::doubles
