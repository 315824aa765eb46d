#pragma once

#include "common/errors.h"

namespace tolvi::voices {

// Bytes that are not an audio file of the kind a decoder reads. The clip
// importer's messages are sentences shown unchanged; the 16-bit reader's are
// short reasons its callers treat all alike.
class AudioFormatError : public UserError
{
public:
    using UserError::UserError;
};

} // namespace tolvi::voices
