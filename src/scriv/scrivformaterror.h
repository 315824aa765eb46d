#pragma once

#include "common/errors.h"

namespace tolvi::scriv {

// A package file that is not what a Scrivener package holds: a damaged or
// foreign zip, malformed XML, an entry that unpacks past the limit. Its
// message is the sentence the writer sees as it stands.
class ScrivFormatError : public UserError
{
public:
    using UserError::UserError;
};

} // namespace tolvi::scriv
