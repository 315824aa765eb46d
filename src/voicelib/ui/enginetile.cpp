/*
 * Turns one engine's data into a list row. The base class gets the name, title and status line;
 * the constructor then adds the mark, title look, trailing action and tap that the options ask
 * for. The factory makes the plain form, without mark or tap, for other subsystems.
 */
#include "enginetile.h"

#include "shell/ui/tolvitheme.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

namespace {

constexpr QChar radioOn(0xE837);
constexpr QChar radioOff(0xE836);

QString statusLine(const voices::EngineInfo &row, bool inUse, const std::optional<QString> &extra)
{
    QString line = row.subtitle(inUse);
    // An empty extra counts as none, so the line does not end in a bare separator.
    if (extra && !extra->isEmpty())
        line += u" · "_s + *extra;
    return line;
}

} // namespace

EngineTile::EngineTile(const voices::EngineInfo &row, Options options, QWidget *parent, QString key)
    : shell::ListRow(key.isEmpty() ? u"engine."_s + row.id : key, row.label, statusLine(row, options.inUse, options.extra),
                     parent)
    , m_row(row)
{
    const bool cantRun = row.state == voices::EngineState::CantRun;
    if (options.selected)
        setIcon(*options.selected ? radioOn : radioOff);
    // The label is found by its object name, which the base class built from the key.
    if (auto *title = findChild<QLabel *>(objectName() + u".title"_s)) {
        title->setFont(shell::interFont(16, QFont::DemiBold));
        if (cantRun)
            shell::themeLabelText(title, &shell::TolviColors::muted);
    }
    if (options.action)
        setTrailing(options.action);
    // Returns before the tap is set, so a tap the caller passed for such an engine has no effect.
    if (cantRun) {
        setEnabled(false);
        return;
    }
    if (options.tap)
        setTap(std::move(options.tap), false);
}

EngineTileFactory engineTileFactory()
{
    EngineTileFactory factory;
    factory.make = [](const voices::EngineInfo &entry, bool installed, QWidget *parent) -> QWidget * {
        EngineTile::Options options;
        options.inUse = installed;
        auto *tile = new EngineTile(entry, std::move(options), parent, u"engineTile."_s + entry.id);
        tile->setProperty("installed", installed);
        return tile;
    };
    return factory;
}

} // namespace tolvi::voicelib::ui
