#pragma once

#include <QString>
#include <QStringView>

namespace tolvi::format {

// The id of this installation of the application. The record of written files
// lies below it in each project (".tolvi/local/<device id>/written.json"), so
// that a folder-sync tool that copies the whole project to another device
// copies a record that device never reads.
class DeviceId
{
public:
    // The id kept in the file "device-id" of the application-support folder,
    // made on first use: 16 lower-case hexadecimal digits from the secure
    // random source. Cached for the run. Throws UserError when the folder or
    // the file cannot be made or read.
    static QString current();

    // The same for the file "device-id" in `folder`, not cached. Two
    // processes that make it at once end up with the same id; a file whose
    // content is no id is replaced by a new one.
    static QString inFolder(const QString &folder);

    // 4 to 64 characters from 0-9 and a-z: safe as one path segment.
    static bool isValid(QStringView id);
};

} // namespace tolvi::format
