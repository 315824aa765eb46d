/*
 * Keeps one line of text and one button in step with the speech watch and the voices holder's
 * download state. Each change of the watch runs refresh(), which tries its cases in a fixed order:
 * own download, own engine ready, nothing to show, an offer. Getting and cancelling share one
 * button and one click handler, told apart by the object name display() last gave the button. The
 * engine id remembered on a click lets later refreshes know the download as this line's own.
 */
#include "bettervoicesline.h"

#include "voicelib/speechwatch.h"
#include "voicelib/voicescubit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

using voices::EngineInfo;
using voices::EngineState;

BetterVoicesLine::BetterVoicesLine(SpeechHolders holders, QWidget *parent)
    : QWidget(parent), m_holders(holders), m_watch(holders.watch(this))
{
    setObjectName(u"readAloud.better"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(8);
    m_text = new QLabel(this);
    m_text->setProperty("tolviRole", u"muted"_s);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    m_action = new QPushButton(this);
    m_action->setProperty("tolviRole", u"text"_s);
    row->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, [this] {
        VoicesCubit *voices = m_holders.voices;
        // The object name serves as the button's mode, so this key must match the one refresh()
        // passes to display(); otherwise a click on Cancel would fall through to the download
        // below.
        if (m_action->objectName() == u"readAloud.better.cancel") {
            voices->cancelDownload();
            return;
        }
        // Worked out anew at the click, since the engines may have changed after the offer was
        // drawn.
        const std::optional<EngineInfo> better =
            betterReadEngine(m_watch->here().engines, m_watch->here().readInUse(), voices->studio());
        if (!better || !better->pack)
            return;
        // Set before the download starts, so that refresh() can match its progress to this engine.
        m_remembered = better->id;
        refresh();
        // Not awaited: the download goes on when the bar closes.
        voices->download(*better->pack);
    });
    connect(m_watch, &SpeechWatch::changed, this, &BetterVoicesLine::refresh);
    refresh();
}

// Without an action the button is hidden and its object name emptied, so no old mode stays behind.
void BetterVoicesLine::display(const QString &key, const QString &text, const QString &actionKey, const QString &action)
{
    m_text->setObjectName(key);
    m_text->setText(text);
    m_action->setObjectName(actionKey);
    m_action->setText(action);
    m_action->setAccessibleName(action);
    m_action->setVisible(!action.isEmpty());
    setVisible(true);
}

// The line's own download is looked at first: voices.downloading is set for it too, so the hiding
// check further down would otherwise swallow the progress text.
void BetterVoicesLine::refresh()
{
    const SpeechHere &here = m_watch->here();
    const VoicesState &voices = m_holders.voices->state();
    const QString inUse = here.readInUse();
    if (const std::optional<EngineInfo> mine = here.engine(m_remembered)) {
        // The test for a pack comes first because an engine without one would equal the empty
        // `downloading` of an idle holder.
        if (mine->pack && voices.downloading == mine->pack) {
            // Rounded down, so 0.999 shows 99% and 100% waits for a progress of 1.0.
            const int percent = int(std::floor(voices.progress * 100.0));
            display(u"readAloud.better.progress"_s,
                 u"Getting better voices: "_s + QString::number(percent) + u"%. Reading carries on."_s,
                 u"readAloud.better.cancel"_s, u"Cancel"_s);
            return;
        }
        if (mine->state == EngineState::BuiltIn || mine->state == EngineState::Installed ||
            mine->state == EngineState::KeyAdded) {
            // Names the engine that reads now, which need not be the downloaded one; that one
            // stands in when the engine in use is not in the list.
            const std::optional<EngineInfo> reading = here.engine(inUse);
            display(u"readAloud.better.now"_s, u"Now reading with "_s + (reading ? *reading : *mine).oneLine());
            return;
        }
    }
    if (here.readChosen || voices.downloading) {
        setVisible(false);
        return;
    }
    const std::optional<EngineInfo> better = betterReadEngine(here.engines, inUse, m_holders.voices->studio());
    if (!better) {
        setVisible(false);
        return;
    }
    // An error counts as this line's failure only if the engine offered is the one started here.
    // The button stays "Get", so a click tries again.
    const bool failed = voices.error && m_remembered == better->id;
    display(u"readAloud.better.offer"_s,
         failed ? u"The download didn’t finish. Check your connection."_s : u"Better voices for this computer:"_s,
         u"readAloud.better.get"_s, u"Get ("_s + voices::engineSize(better->size.value_or(0)) + u')');
}

narration::BetterVoicesLineFactory betterVoicesLineFactory(const Providers &providers)
{
    // Only the pointer is kept and the holders are looked up at each call, so the providers must
    // outlive the factory.
    const Providers *p = &providers;
    return narration::BetterVoicesLineFactory{[p](QWidget *parent) -> QWidget * {
        const SpeechHolders holders = SpeechHolders::from(*p);
        if (!holders.voices)
            return nullptr;
        return new BetterVoicesLine(holders, parent);
    }};
}

} // namespace tolvi::voicelib::ui
