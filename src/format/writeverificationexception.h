#pragma once

#include "common/errors.h"

#include <QString>

namespace tolvi::format {

// A verified write whose bytes did not read back identically or did not parse
// back to what was meant. The file at `path` was left as it was before the
// write. Callers read the path to tell which change failed.
class WriteVerificationException : public UserError
{
public:
    // The message is "Write verification failed for <path>: <reason>".
    WriteVerificationException(QString path, QString reason);

    const QString &path() const { return m_path; }
    // One of "read-back bytes differ", "parse mismatch", "text mismatch",
    // "meta mismatch", "structure mismatch", "notes mismatch",
    // "mind map mismatch", "codex mismatch", "sidecar mismatch".
    const QString &reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

} // namespace tolvi::format
