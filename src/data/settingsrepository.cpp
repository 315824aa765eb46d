/*
 * Translates between an AppSettings value and separate keys in the preferences store. load() reads
 * the fields one by one and falls back for each on its own, so one missing value does not cost the
 * others. save() gathers every field into one change set and hands it to the store in a single
 * write. Nothing is cached between calls, so load() shows what the store holds at that moment. A
 * new setting needs a line in both methods, or it is lost on the way out or the way back.
 */
#include "data/settingsrepository.h"

#include "common/preferences/preferencesstore.h"

#include <algorithm>

namespace tolvi::data {

namespace {

using Keys = SettingsRepository::Keys;

QString key(QStringView k)
{
    return k.toString();
}

} // namespace

// Keeps a reference to the store and the flag; nothing is read from the store until load().
SettingsRepository::SettingsRepository(PreferencesStore &store, bool voiceOnDefault)
    : m_store(store)
    , m_voiceOnDefault(voiceOnDefault)
{
}

AppSettings SettingsRepository::load() const
{
    // A default-constructed value supplies the fallbacks, so the defaults are stated in
    // AppSettings alone; voiceOn is the one exception below.
    const AppSettings d;
    const PreferencesStore &s = m_store;
    auto boolOr = [&](QStringView k, bool fallback) { return s.getBool(key(k)).value_or(fallback); };
    auto doubleOr = [&](QStringView k, double fallback) { return s.getDouble(key(k)).value_or(fallback); };
    // Keeps the optional as it is, so "never set" stays distinct from a stored empty string.
    auto text = [&](QStringView k) { return s.getString(key(k)); };
    // An absent name becomes an empty string, so the parsers below treat "absent" like a name they
    // do not know.
    auto name = [&](QStringView k) { return s.getString(key(k)).value_or(QString()); };

    AppSettings out;
    // The fallback comes from the constructor, not from AppSettings. It counts only while the key
    // is absent or unreadable: save() always writes the key, so the stored choice wins from then
    // on.
    out.voiceOn = boolOr(Keys::voiceOn, m_voiceOnDefault);
    out.aiMode = ai::aiModeFromName(name(Keys::aiMode));
    out.theme = shell::tolviThemeKindFromName(name(Keys::theme));
    out.fontScale = doubleOr(Keys::fontScale, d.fontScale);
    out.automaticPunctuation = boolOr(Keys::automaticPunctuation, d.automaticPunctuation);
    out.grammarConfigJson = text(Keys::grammarConfigJson);
    out.planTabVisible = boolOr(Keys::planTabVisible, d.planTabVisible);
    out.mindMapView = plan::mindMapViewFromName(name(Keys::mindMapView));
    out.earcons = boolOr(Keys::earcons, d.earcons);
    out.spokenConfirmation = boolOr(Keys::spokenConfirmation, d.spokenConfirmation);
    out.typewriterCursor = boolOr(Keys::typewriterCursor, d.typewriterCursor);
    out.onboardingDone = boolOr(Keys::onboardingDone, d.onboardingDone);
    out.preferredInputMode = inputModeFromName(name(Keys::preferredInputMode));
    out.writingDays = s.getInt(key(Keys::writingDays)).value_or(d.writingDays);
    out.lastWritingDay = text(Keys::lastWritingDay);
    out.cheatSheetCardSeen = boolOr(Keys::cheatSheetCardSeen, d.cheatSheetCardSeen);
    out.autoBackupFolder = text(Keys::autoBackupFolder);
    // Clamped on reading, so an out-of-range stored value still gives a usable speed: 4.5 becomes
    // 3.0 and 0.5 becomes 1.0. fontScale, micGain and aiWarnUsd are passed on as stored.
    out.playbackSpeed = std::clamp(doubleOr(Keys::playbackSpeed, d.playbackSpeed), 1.0, 3.0);
    out.speakerColours = boolOr(Keys::speakerColours, d.speakerColours);
    out.smartPunctuation = boolOr(Keys::smartPunctuation, d.smartPunctuation);
    out.aiModelId = text(Keys::aiModelId);
    out.aiFuzzerModelId = text(Keys::aiFuzzerModelId);
    out.aiHumanising = boolOr(Keys::aiHumanising, d.aiHumanising);
    out.aiReasoning = ai::reasoningEffortFromName(name(Keys::aiReasoning));
    out.aiReplyLength = ai::aiReplyLengthFromName(name(Keys::aiReplyLength));
    out.micDevice = text(Keys::micDevice);
    out.micGain = doubleOr(Keys::micGain, d.micGain);
    out.appVoiceId = text(Keys::appVoiceId);
    out.appVoiceEngine = text(Keys::appVoiceEngine);
    out.aiWarnUsd = doubleOr(Keys::aiWarnUsd, d.aiWarnUsd);
    // A stored 0 becomes 0.05 and a stored 20 becomes 5.0, so callers of load() can rely on a cap
    // above zero.
    out.aiCapUsd = std::clamp(doubleOr(Keys::aiCapUsd, d.aiCapUsd), 0.05, 5.0);
    out.aiMarks = boolOr(Keys::aiMarks, d.aiMarks);
    out.prerenderAudio = boolOr(Keys::prerenderAudio, d.prerenderAudio);
    return out;
}

// Writes the values as given, since the ranges are applied in load() alone: an aiCapUsd of 7.0 is
// stored as 7.0 and read back as 5.0.
void SettingsRepository::save(const AppSettings &v)
{
    PreferencesStore::Changes c;
    // Enumerations are stored by name, so reordering their members keeps old settings readable,
    // while renaming a member makes its stored value fall back to the default. mindMapView is an
    // optional enumeration, so it is first turned into an optional name; none then removes the
    // key.
    c.setBool(key(Keys::voiceOn), v.voiceOn)
        .setString(key(Keys::aiMode), ai::name(v.aiMode).toString())
        .setString(key(Keys::theme), shell::name(v.theme).toString())
        .setDouble(key(Keys::fontScale), v.fontScale)
        .setBool(key(Keys::automaticPunctuation), v.automaticPunctuation)
        .setOrRemove(key(Keys::grammarConfigJson), v.grammarConfigJson)
        .setBool(key(Keys::planTabVisible), v.planTabVisible)
        .setOrRemove(key(Keys::mindMapView),
                     v.mindMapView ? std::optional(plan::name(*v.mindMapView).toString()) : std::nullopt)
        .setBool(key(Keys::earcons), v.earcons)
        .setBool(key(Keys::spokenConfirmation), v.spokenConfirmation)
        .setBool(key(Keys::typewriterCursor), v.typewriterCursor)
        .setBool(key(Keys::onboardingDone), v.onboardingDone)
        .setString(key(Keys::preferredInputMode), inputModeName(v.preferredInputMode))
        .setInt(key(Keys::writingDays), v.writingDays)
        .setOrRemove(key(Keys::lastWritingDay), v.lastWritingDay)
        .setBool(key(Keys::cheatSheetCardSeen), v.cheatSheetCardSeen)
        .setOrRemove(key(Keys::autoBackupFolder), v.autoBackupFolder)
        .setDouble(key(Keys::playbackSpeed), v.playbackSpeed)
        .setBool(key(Keys::speakerColours), v.speakerColours)
        .setBool(key(Keys::smartPunctuation), v.smartPunctuation)
        .setOrRemove(key(Keys::aiModelId), v.aiModelId)
        .setOrRemove(key(Keys::aiFuzzerModelId), v.aiFuzzerModelId)
        .setBool(key(Keys::aiHumanising), v.aiHumanising)
        .setString(key(Keys::aiReasoning), ai::name(v.aiReasoning).toString())
        .setString(key(Keys::aiReplyLength), ai::name(v.aiReplyLength).toString())
        .setOrRemove(key(Keys::micDevice), v.micDevice)
        .setDouble(key(Keys::micGain), v.micGain)
        .setOrRemove(key(Keys::appVoiceId), v.appVoiceId)
        .setOrRemove(key(Keys::appVoiceEngine), v.appVoiceEngine)
        .setDouble(key(Keys::aiWarnUsd), v.aiWarnUsd)
        .setDouble(key(Keys::aiCapUsd), v.aiCapUsd)
        .setBool(key(Keys::aiMarks), v.aiMarks)
        .setBool(key(Keys::prerenderAudio), v.prerenderAudio);
    // The chain above only collects changes; this is the one call that touches the store, and its
    // exception reaches the caller.
    m_store.write(c);
}

} // namespace tolvi::data
