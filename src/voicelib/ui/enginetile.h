#pragma once

#include "shell/ui/settingsrows.h"
#include "voicelib/enginetile.h"
#include "voices/engineinfo.h"

#include <QString>

#include <functional>
#include <optional>

namespace tolvi::voicelib::ui {

// One engine of the catalogue as a list row: the radio mark when a selected
// flag is given, the headline in weight 600 (dimmed for an engine that
// cannot run here), the status line with its extra text, and the trailing
// action. An engine that cannot run is disabled and takes no tap.
class EngineTile : public shell::ListRow
{
    Q_OBJECT
public:
    struct Options
    {
        bool inUse = false;
        std::optional<QString> extra;
        // Owned by the tile.
        QWidget *action = nullptr;
        std::function<void()> tap;
        std::optional<bool> selected;
    };

    // Named `key`, "engine." + the row's id when empty.
    EngineTile(const voices::EngineInfo &row, Options options, QWidget *parent = nullptr, QString key = {});

    const voices::EngineInfo &row() const { return m_row; }

private:
    voices::EngineInfo m_row;
};

// The tile as other subsystems place it: named "engineTile." + the row's id,
// its "installed" property set, and `installed` shown as the engine in use.
EngineTileFactory engineTileFactory();

} // namespace tolvi::voicelib::ui
