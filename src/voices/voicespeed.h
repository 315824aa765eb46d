#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

// The verdict on how well an engine family keeps up with reading.
enum class VoiceFit { Unknown, Fits, TooSlow };

// The measured speed of one engine family (generation time over audio time,
// smoothed) and the reading-engine flags stored beside it. The factor and the
// flags are read from the preferences when made and written back on every
// change, so the first reading after a start already knows this computer.
// UI thread only; the store must outlive it.
class VoiceSpeed
{
public:
    static constexpr QStringView defaultKey = u"voiceSpeedFactor";
    static constexpr QStringView zonosKey = u"zonosSpeedFactor";
    static constexpr QStringView systemHereKey = u"voiceSystemHere";
    static constexpr QStringView systemOnlyKey = u"voiceSystemOnly";
    // Above this factor an engine is too slow; the limit itself fits.
    static constexpr double tooSlowAbove = 1.25;

    explicit VoiceSpeed(data::PreferencesStore &preferences, QString key = defaultKey.toString());

    const QString &key() const { return m_key; }
    // None until the first measurement.
    std::optional<double> factor() const { return m_factor; }
    // The writer reads with the built-in or the system voice here.
    bool systemHere() const { return m_systemHere; }
    // The writer reads with the operating system's voice only.
    bool systemOnly() const { return m_systemOnly; }
    // Generation fell behind reading in this run; never stored.
    bool fellBehind() const { return m_fellBehind; }
    void setFellBehind(bool behind) { m_fellBehind = behind; }

    // One measurement: audio shorter than 800 ms is ignored; otherwise the
    // factor becomes elapsed / audio, blended 0.6 old to 0.4 new once there is
    // one. The store write may fail without harm: the factor then lives in
    // memory for this run.
    void record(std::chrono::microseconds elapsed, std::chrono::microseconds audio);
    VoiceFit fit() const;

    // Set the flag and store it; throw UserError when the store cannot be
    // written (the flag is then unchanged).
    void chooseSystemVoice(bool on);
    void chooseSystemOnly(bool on);

private:
    data::PreferencesStore &m_preferences;
    QString m_key;
    std::optional<double> m_factor;
    bool m_systemHere;
    bool m_systemOnly;
    bool m_fellBehind = false;
};

} // namespace tolvi::voices
