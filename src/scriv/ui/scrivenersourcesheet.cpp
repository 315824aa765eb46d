/*
 * Asks where the project to import comes from and hands the answer back to a coroutine. A tap on
 * either row emits chosen; showScrivenerSourceSheet stores the first choice and accepts the host,
 * which ends the modal it is awaiting. Nothing is opened or read here: the caller gets only the
 * kind of source.
 */
#include "scriv/ui/scrivenersourcesheet.h"

#include "scriv/ui/scrivsheetparts.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/settingsrows.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::scriv::ui {

namespace {

// Code points for the rows' icons, passed on as a single QChar each.
constexpr char16_t folderGlyph = 0xe2c7, zipGlyph = 0xeb2c;

shell::ListRow *choiceRow(const QString &key, char16_t glyph, const QString &title, const QString &subtitle,
                          QWidget *parent)
{
    auto *row = new shell::ListRow(key, title, subtitle, parent);
    row->setIcon(QChar(glyph));
    return row;
}

// Dismissible, with a drag handle, at its content's height.
shell::SheetOptions sourceSheetOptions()
{
    return shell::SheetOptions();
}

} // namespace

ScrivenerSourceSheet::ScrivenerSourceSheet(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scriv.source"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 16);
    column->setSpacing(4);
    auto *note = new QLabel(importCopyNote(), this);
    note->setObjectName(QStringLiteral("scriv.source.note"));
    note->setProperty("tolviRole", QStringLiteral("muted"));
    note->setWordWrap(true);
    note->setContentsMargins(16, 0, 16, 8);
    column->addWidget(note);
    shell::ListRow *folder = choiceRow(QStringLiteral("scriv.source.folder"), folderGlyph,
                                       QStringLiteral("Choose the .scriv folder"), {}, this);
    // The row only reports the tap; closing is left to whoever listens to chosen.
    folder->setTap([this] { emit chosen(ScrivSourceChoice::Folder); }, false);
    column->addWidget(folder);
    shell::ListRow *zip = choiceRow(QStringLiteral("scriv.source.zip"), zipGlyph,
                                    QStringLiteral("Choose a zipped project (.zip)"),
                                    QStringLiteral("Such as a Scrivener backup"), this);
    zip->setTap([this] { emit chosen(ScrivSourceChoice::Zip); }, false);
    column->addWidget(zip);
}

QCoro::Task<std::optional<ScrivSourceChoice>> showScrivenerSourceSheet(QWidget *context)
{
    auto *sheet = new ScrivenerSourceSheet;
    auto *host = new shell::BottomSheet(context, sheet, sourceSheetOptions());
    // Shared by the lambda and this coroutine, so the value does not depend on the sheet or host
    // still existing when it is read.
    auto choice = std::make_shared<std::optional<ScrivSourceChoice>>();
    QPointer<shell::BottomSheet> guard(host);
    QObject::connect(sheet, &ScrivenerSourceSheet::chosen, host, [guard, choice](ScrivSourceChoice c) {
        // The first choice closes the sheet; a second click before it has
        // gone changes nothing.
        if (!guard || choice->has_value())
            return;
        *choice = c;
        // Comes after the choice is stored, so the value is in place when the await below resumes.
        guard->accept();
    });
    QCoro::Task<int> shown = shell::showModal(host);
    co_await std::move(shown);
    // Still empty if the sheet closed without a tap on a row.
    co_return *choice;
}

} // namespace tolvi::scriv::ui
