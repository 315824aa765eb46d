/*
 * Keeps a smoothed speed factor and two flags in memory, with copies in the preferences. The
 * constructor loads them, record and the two choosers write them back, and fit turns the factor
 * into a verdict.
 */
#include "voicespeed.h"

#include "common/errors.h"
#include "common/preferences/preferencesstore.h"

namespace tolvi::voices {

VoiceSpeed::VoiceSpeed(data::PreferencesStore &preferences, QString key)
    : m_preferences(preferences), m_key(std::move(key)), m_factor(preferences.getDouble(m_key)),
      m_systemHere(preferences.getBool(systemHereKey.toString()).value_or(false)),
      m_systemOnly(preferences.getBool(systemOnlyKey.toString()).value_or(false))
{
}

void VoiceSpeed::record(std::chrono::microseconds elapsed, std::chrono::microseconds audio)
{
    if (audio < std::chrono::microseconds(800'000))
        return;
    double x = double(elapsed.count()) / double(audio.count());
    // With an old factor of 1.0, 3 s spent on 2 s of audio gives 0.6 + 0.4 * 1.5 = 1.2, which
    // still fits; the same measurement again gives 1.32, which is too slow.
    if (m_factor)
        x = 0.6 * *m_factor + 0.4 * x;
    m_factor = x;
    try {
        m_preferences.setValue(m_key, json::Value(x));
    } catch (const UserError &) {
        // A measurement must never disturb the reading it measured.
    }
}

VoiceFit VoiceSpeed::fit() const
{
    if (!m_factor)
        return VoiceFit::Unknown;
    return *m_factor > tooSlowAbove ? VoiceFit::TooSlow : VoiceFit::Fits;
}

void VoiceSpeed::chooseSystemVoice(bool on)
{
    // The write may throw, so it comes before the member changes; memory and store then still
    // agree.
    m_preferences.setValue(systemHereKey.toString(), json::Value(on));
    m_systemHere = on;
}

void VoiceSpeed::chooseSystemOnly(bool on)
{
    m_preferences.setValue(systemOnlyKey.toString(), json::Value(on));
    m_systemOnly = on;
}

} // namespace tolvi::voices
