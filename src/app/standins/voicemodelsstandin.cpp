/*
 * Builds the dictation models' state from the repository and a plain widget row for a speech
 * engine. load() fills the entries that download() later searches, so a download asked for before
 * the first load finds no entry and changes nothing. Each change goes out as a whole new state
 * through emitState().
 */
#include "voicemodelsstandin.h"

#include "dictation/voicemodelsrepository.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/stores/speechengines.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace tolvi::app {

VoiceModelsStandIn::VoiceModelsStandIn(dictation::VoiceModelsRepository &models)
    : Cubit<dictation::VoiceModelsState>(dictation::VoiceModelsState{})
    , m_models(models)
{
}

QString VoiceModelsStandIn::refusal()
{
    return u"Downloading dictation models is not part of this version of Tolvi yet."_s;
}

// Works on a copy of the current state and emits once at the end, so listeners never see a
// half-filled list.
QCoro::Task<void> VoiceModelsStandIn::load()
{
    dictation::VoiceModelsState next = state();
    // Without this a second load would append every model again.
    next.entries.clear();
    for (const dictation::MoonshineModel &model : m_models.models()) {
        dictation::ModelEntry e;
        e.model = model;
        if (m_models.isInstalled(model)) {
            e.status = dictation::ModelStatus::Installed;
            e.received = model.downloadBytes();
            e.bytesOnDisk = m_models.bytesOnDisk(model);
        }
        next.entries.append(e);
    }
    const std::optional<QString> stored = m_models.selectedId();
    // A stored id counts only while the repository still has that model. If it does not, or none
    // is stored, selectedId falls back to the recommended model and chosenId stays empty, which
    // keeps a default apart from a real choice.
    const bool known = stored && m_models.byId(*stored).has_value();
    next.loaded = true;
    next.recommendedId = dictation::VoiceModelsState::recommended.toString();
    next.selectedId = known ? *stored : next.recommendedId;
    next.chosenId = known ? stored : std::nullopt;
    next.useSystemVoice = m_models.useSystemVoice();
    // The desktop cannot tell the free space.
    next.freeBytes = std::nullopt;
    emitState(std::move(next));
    co_return;
}

QCoro::Task<void> VoiceModelsStandIn::download(QString modelId)
{
    const dictation::VoiceModelsState &s = state();
    for (const dictation::ModelEntry &e : s.entries) {
        if (e.model.id != modelId)
            continue;
        emitState(s.withEntry(e.withStatus(dictation::ModelStatus::Failed).withReceived(0).withError(refusal())));
        // s and e refer into the state that emitState() has just replaced, so the loop must not go
        // on.
        break;
    }
    co_return;
}

voicelib::EngineTileFactory engineTileStandIn()
{
    voicelib::EngineTileFactory factory;
    factory.make = [](const voices::EngineInfo &entry, bool installed, QWidget *parent) -> QWidget * {
        auto *row = new QFrame(parent);
        row->setObjectName(u"engineTile."_s + entry.id);
        row->setProperty("tolviRole", u"card"_s);
        row->setProperty("installed", installed);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 12, 16, 12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(entry.name, row);
        name->setObjectName(u"engineTile.name"_s);
        name->setFont(shell::interFont(15, QFont::DemiBold));
        texts->addWidget(name);
        // An engine whose label equals its name gets one line of text, not the same words twice.
        if (entry.label != entry.name) {
            auto *headline = new QLabel(entry.label, row);
            headline->setProperty("tolviRole", u"muted"_s);
            texts->addWidget(headline);
        }
        line->addLayout(texts, 1);
        // Being installed wins over a known size; an engine that is not installed and has no size
        // shows "Download".
        const QString status = installed ? u"Installed"_s
                                         : (entry.size ? voicelib::megabytes(*entry.size) : u"Download"_s);
        auto *state = new QLabel(status, row);
        state->setObjectName(u"engineTile.status"_s);
        state->setProperty("tolviRole", u"muted"_s);
        line->addWidget(state);
        return row;
    };
    return factory;
}

} // namespace tolvi::app
