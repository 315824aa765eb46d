#pragma once

#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace tolvi::scriv::ui {

// Where the Scrivener project to import comes from.
enum class ScrivSourceChoice : unsigned char { Folder, Zip };

// The first sheet of the import: the note that only a copy is imported, then
// the project's folder or a zipped project to choose.
class ScrivenerSourceSheet : public QWidget
{
    Q_OBJECT
public:
    explicit ScrivenerSourceSheet(QWidget *parent = nullptr);

signals:
    void chosen(tolvi::scriv::ui::ScrivSourceChoice choice);
};

// Shows the source sheet over `context`'s window (dismissible, with a drag
// handle); gives the writer's choice, or nothing when it was dismissed.
QCoro::Task<std::optional<ScrivSourceChoice>> showScrivenerSourceSheet(QWidget *context);

} // namespace tolvi::scriv::ui
