/*
 * Supplies a factory whose tiles show an engine's name, its headline and its install status as
 * plain labels, with nothing to press. A tile is a snapshot: the entry and the installed flag are
 * read once while it is built, so a change needs a new tile.
 */
#include "enginetilestandin.h"

#include "shell/ui/tolvitheme.h"
#include "voicelib/stores/speechengines.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace tolvi::app {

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
        // Equal texts would show the same words twice, so the second line is then left out.
        if (entry.label != entry.name) {
            auto *headline = new QLabel(entry.label, row);
            headline->setProperty("tolviRole", u"muted"_s);
            texts->addWidget(headline);
        }
        line->addLayout(texts, 1);
        // Being installed wins over the size. An engine that is not installed shows its size in
        // megabytes, or the word "Download" when the entry has none.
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
