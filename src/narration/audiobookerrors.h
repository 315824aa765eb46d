#pragma once

#include "common/errors.h"

namespace tolvi::narration {

// An audiobook failure; its message is one complete sentence for the writer.
class AudiobookException : public UserError
{
public:
    using UserError::UserError;
};

// The render's cancel token was cancelled. It carries nothing.
class AudiobookCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "audiobook cancelled"; }
};

} // namespace tolvi::narration
