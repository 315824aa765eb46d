#pragma once

#include <QString>

namespace tolvi::shell {

// The web address of the privacy page, a setting of the build; the settings
// screen's Privacy row and About both show it.
QString privacyPageAddress();

} // namespace tolvi::shell
