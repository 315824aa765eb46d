/*
 * Returns TOLVI_PRIVACY_URL, which the build must define as a string literal.
 */
#include "privacypage.h"

namespace tolvi::shell {

QString privacyPageAddress()
{
    return QStringLiteral(TOLVI_PRIVACY_URL);
}

} // namespace tolvi::shell
