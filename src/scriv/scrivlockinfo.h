#pragma once

#include "orderedtextmap.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::scriv {

// The key=value lines of the lock file Scrivener leaves in a project it has
// open ("Files/user.lock"). Lines split at CR LF, LF or CR and are trimmed;
// empty lines, "[" section heads and ";" or "#" comments carry nothing, nor
// does a line without "=" or one starting with it. A repeated key replaces
// the value and keeps its first place. Never fails.
class ScrivLockInfo
{
public:
    static ScrivLockInfo parse(QStringView text);

    const OrderedTextMap &values() const { return m_values; }

    // "host" and "project_path"; absent when missing or empty.
    std::optional<QString> host() const;
    std::optional<QString> projectPath() const;
    // The last non-empty piece of projectPath split at runs of "/" and "\".
    std::optional<QString> projectName() const;

private:
    OrderedTextMap m_values;
};

} // namespace tolvi::scriv
