#pragma once

#include "common/errors.h"

#include <QString>

namespace tolvi::data {

// Outside content of the wrong kind: a file with an extension we cannot take,
// or a file with nothing in it to use. `source` is the file's name when the
// failure has one, so a holder can name the file in its own sentence.
class FormatError : public UserError
{
public:
    explicit FormatError(QString message, QString source = {}) : UserError(std::move(message)), m_source(std::move(source)) {}
    const QString &source() const { return m_source; }

private:
    QString m_source;
};

} // namespace tolvi::data
