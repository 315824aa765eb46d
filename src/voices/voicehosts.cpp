/*
 * Reads the four voice settings from the preferences, passing each through one helper that trims
 * it and supplies the default.
 */
#include "voicehosts.h"

#include "common/preferences/preferencesstore.h"

namespace tolvi::voices {

namespace {

QString setting(const data::PreferencesStore &preferences, QStringView key, QStringView fallback)
{
    QString value = preferences.getString(key.toString()).value_or(QString());
    // Trimming comes before the empty test, so a value of nothing but slashes also gives the
    // fallback.
    while (value.endsWith(u'/'))
        value.chop(1);
    return value.isEmpty() ? fallback.toString() : value;
}

} // namespace

VoiceHosts VoiceHosts::read(const data::PreferencesStore &preferences)
{
    return {setting(preferences, modelHostKey, defaultModelHost),
            setting(preferences, qwenOwnerKey, defaultQwenOwner),
            setting(preferences, zonosOwnerKey, defaultZonosOwner),
            setting(preferences, elevenLabsBaseKey, defaultElevenLabsBase)};
}

} // namespace tolvi::voices
