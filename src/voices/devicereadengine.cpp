/*
 * Decides which engine reads aloud, going by the stored id first and otherwise by what the studio
 * can do at that moment. choose() writes the id and then passes its consequences on to the studio,
 * while the constructor passes on the pack alone. The studio pointer may be null, so it is checked
 * before each use.
 */
#include "devicereadengine.h"

#include "basicvoice.h"
#include "common/preferences/preferencesstore.h"
#include "engineinfo.h"
#include "voicestudioport.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

namespace {

DeviceReadEngine *current = nullptr;

struct PackId
{
    QStringView id;
    VoicePack pack;
};
// In the order the automatic choice tries them.
constexpr PackId packIds[] = {{u"qwen", VoicePack::Natural},
                              {u"qwen-q4", VoicePack::Natural4},
                              {u"qwen-light", VoicePack::Light},
                              {u"qwen-light-q4", VoicePack::Light4}};

} // namespace

DeviceReadEngine::DeviceReadEngine(data::PreferencesStore &preferences, VoiceStudioPort *studio)
    : m_preferences(preferences), m_studio(studio)
{
    current = this;
    if (m_studio) {
        const std::optional<QString> id = stored();
        m_studio->setChosenPack(id ? packFor(*id) : std::nullopt);
    }
}

DeviceReadEngine::~DeviceReadEngine()
{
    // Destroying an older engine must not unregister a newer one that has taken its place.
    if (current == this)
        current = nullptr;
}

DeviceReadEngine *DeviceReadEngine::instance()
{
    return current;
}

std::optional<VoicePack> DeviceReadEngine::packFor(QStringView id)
{
    for (const PackId &p : packIds) {
        if (p.id == id)
            return p.pack;
    }
    return std::nullopt;
}

std::optional<QString> DeviceReadEngine::stored() const
{
    return m_preferences.getString(choiceKey.toString());
}

std::optional<QString> DeviceReadEngine::lineEngine() const
{
    const std::optional<QString> id = stored();
    if (!id)
        return defaultReadingEngine();
    if (packFor(*id) || *id == u"zezuzezo" || *id == u"system")
        return std::nullopt;
    // Zonos needs a tag of its own only while the studio is not already reading with it.
    if (*id == u"zonos") {
        if (m_studio && m_studio->readsWithZonos())
            return std::nullopt;
        return id;
    }
    return id;
}

QString DeviceReadEngine::automatic() const
{
    if (const std::optional<QString> named = defaultReadingEngine())
        return *named;
    // The studio's own engines count only when one can speak and the studio has not fallen behind;
    // otherwise the choice drops to the simpler voices.
    if (m_studio && (m_studio->speakPack() || m_studio->zonosReady()) && !m_studio->speed().fellBehind()) {
        if (m_studio->readsWithZonos())
            return u"zonos"_s;
        const std::optional<VoicePack> speaking = m_studio->speakPack();
        for (const PackId &p : packIds) {
            if (speaking == p.pack)
                return p.id.toString();
        }
        // Reached when no listed pack is speaking, for instance when Zonos is ready but is not
        // what the studio reads with.
        return u"qwen"_s;
    }
    // An answer that has not come yet compares unequal to true, so until then the system voice is
    // named.
    if (m_studio && m_studio->basic().cachedAvailable() == true)
        return u"zezuzezo"_s;
    return u"system"_s;
}

QString DeviceReadEngine::inUse() const
{
    return stored().value_or(automatic());
}

QCoro::Task<void> DeviceReadEngine::choose(std::optional<QString> id)
{
    // Written first: if the store throws, the studio has not been touched and still matches the
    // old choice.
    m_preferences.write(data::PreferencesStore::Changes().setOrRemove(choiceKey.toString(), id));
    if (!m_studio)
        co_return;
    // Remembered because a different chosen pack need not change the pack that speaks, and the
    // engines are rebuilt only when it does.
    const std::optional<VoicePack> before = m_studio->speakPack();
    m_studio->setChosenPack(id ? packFor(*id) : std::nullopt);
    if (m_studio->speakPack() != before) {
        auto dropped = m_studio->packsChanged();
        co_await dropped;
    }
    const bool system = id && *id == u"system";
    const bool here = system || (id && *id == u"zezuzezo");
    m_studio->speed().chooseSystemVoice(here);
    m_studio->speed().chooseSystemOnly(system);
    if (!id)
        m_studio->speed().setFellBehind(false);
}

} // namespace tolvi::voices
