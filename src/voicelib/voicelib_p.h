#pragma once

#include "common/errors.h"

#include <QString>

#include <exception>

namespace tolvi::voicelib {

// The text of a failure as it goes inside a sentence's parentheses: a
// UserError's own sentence, else the exception's description.
inline QString failureText(const std::exception &error)
{
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return user->message();
    return QString::fromUtf8(error.what());
}

} // namespace tolvi::voicelib
