/*
 * Wraps the built-in speech engine: sets its default voice from the stored preference, finds out
 * once whether its assets are there, and picks a voice from a written description. The first
 * available() call asks the engine, and calls that overlap it park their handles in m_waiting.
 * They are resumed by the answer or by the destructor, whichever comes first. forDescription()
 * stands apart and uses no state of the object.
 */
#include "basicvoice.h"

#include "common/preferences/preferencesstore.h"

#include <iterator>

namespace tolvi::voices {

using pronunciation::ZezuZezoVoice;

namespace {

// Matching is by whole word against lower-cased text, so entries must be lower case with letters
// a-z only, and plurals need entries of their own.
constexpr QStringView femaleWords[] = {
    u"woman",   u"women",    u"female",  u"feminine", u"girl",  u"girls",   u"girlish", u"lady",    u"ladies",
    u"she",     u"her",      u"hers",    u"mother",   u"mum",   u"mom",     u"grandmother", u"granny", u"grandma",
    u"aunt",    u"sister",   u"daughter", u"wife",    u"queen", u"princess", u"actress", u"soprano", u"alto",
    u"mezzo",   u"matron",   u"widow",   u"nun",      u"witch", u"heroine", u"gal"};
static_assert(std::size(femaleWords) == 34);

constexpr QStringView maleWords[] = {
    u"man",     u"men",      u"male",   u"masculine", u"boy",   u"boys",    u"boyish",  u"gentleman", u"gentlemen",
    u"he",      u"him",      u"his",    u"father",    u"dad",   u"grandfather", u"grandpa", u"uncle",  u"brother",
    u"son",     u"husband",  u"king",   u"prince",    u"actor", u"baritone", u"bass",   u"tenor",    u"guy",
    u"lad",     u"monk",     u"wizard", u"hero",      u"sir",   u"bloke"};
static_assert(std::size(maleWords) == 33);

bool inList(QStringView word, const QStringView *begin, const QStringView *end)
{
    return std::find(begin, end, word) != end;
}

} // namespace

BasicVoice::BasicVoice(const data::PreferencesStore &preferences,
                       std::unique_ptr<pronunciation::ZezuZezoVoiceEnginePort> engine)
    : m_engine(std::move(engine)),
      m_voice(ZezuZezoVoice::byId(preferences.getString(voiceKey.toString())).value_or(ZezuZezoVoice::m2))
{
    Q_ASSERT(m_engine);
    m_engine->setDefaultVoice(m_voice);
}

BasicVoice::~BasicVoice()
{
    // Whoever still waits for the first answer hears "not here" now rather
    // than staying suspended for good; one that asks again meanwhile gets the
    // same answer at once.
    if (!m_available)
        m_available = false;
    // The resumed calls still read m_available, which works because this body runs before the
    // members are destroyed.
    const QList<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
    for (std::coroutine_handle<> h : waiting)
        h.resume();
}

// Suspends the caller until the first answer arrives.
struct BasicVoice::Waiter
{
    BasicVoice &voice;
    bool await_ready() const noexcept { return voice.m_available.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { voice.m_waiting.append(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<bool> BasicVoice::available()
{
    if (m_available)
        co_return *m_available;
    if (m_asking) {
        co_await Waiter{*this};
        co_return m_available.value_or(false);
    }
    // Taken before the wait, since this object may be destroyed while the engine is still
    // answering; afterwards no member may be touched unless it is still alive.
    const Lifetime::Alive alive = m_lifetime.alive();
    m_asking = true;
    bool answer = false;
    try {
        auto asked = m_engine->assetsPresent();
        answer = co_await asked;
    } catch (...) {
        // Assets that cannot even be looked for are not there.
    }
    if (!alive)
        co_return false;
    // Must be set before the waiting calls resume, because each of them returns what it finds
    // here.
    m_available = answer;
    m_asking = false;
    // Emptied before the first resume, so no handle can be resumed twice.
    const QList<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
    for (std::coroutine_handle<> h : waiting)
        h.resume();
    co_return answer;
}

ZezuZezoVoice BasicVoice::forDescription(const std::optional<QString> &description, ZezuZezoVoice voice)
{
    const QString text = description.value_or(QString()).toLower();
    int female = 0;
    int male = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] < u'a' || text[i] > u'z') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && text[j] >= u'a' && text[j] <= u'z')
            ++j;
        const QStringView word = QStringView(text).mid(i, j - i);
        // Each word adds at most one to a count. "A king and his queen" scores two male words
        // (king, his) against one female, so M2 is returned; a tie or no match keeps the caller's
        // voice.
        female += inList(word, std::begin(femaleWords), std::end(femaleWords));
        male += inList(word, std::begin(maleWords), std::end(maleWords));
        i = j;
    }
    if (female > male)
        return ZezuZezoVoice::f2;
    if (male > female)
        return ZezuZezoVoice::m2;
    return voice;
}

} // namespace tolvi::voices
