/*
 * Builds the scrolling list of voice commands and opens it as a sheet over a window.
 * showCheatSheet takes the settings and the open document's kind from the window's Providers,
 * turns them into entries and hands them to cheatSheetView, which stacks a heading, a note and one
 * cardView per entry inside a CheatList. The finished view then goes to the shell's sheet, and the
 * coroutine waits on that. The cards are built once from the values read at opening, so nothing
 * here updates them while the sheet is up.
 */
#include "cheatsheetview.h"

#include "common/providers.h"
#include "editor/state/editorbloc.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvi::dictation::ui {

namespace {

constexpr double openingShare = 0.6;
constexpr double pulledShare = 0.95;

// As tall as its whole list, so that the sheet opens at its opening share
// of the window rather than at the scroller's small default.
class CheatList : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // A list 300 wide and 900 high with no frame asks for 300 by 900. Before setWidget there is no
    // list, and the invalid QSize gives -1 for the width, which Qt takes as no recommendation.
    QSize sizeHint() const override
    {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return {inner.width(), inner.height() + 2 * frameWidth()};
    }
};

// Plain text keeps Qt from reading an entry's characters as markup, and wrapping lets a long
// phrase grow downwards in its column.
QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(font);
    return l;
}

QFrame *cardView(const CheatSheetEntry &entry, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("cheatSheet.") + name(entry.card).toString());
    card->setProperty("tolviRole", QStringLiteral("card"));
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(16, 12, 16, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Five parts of the width to what is said, four to what it does.
    grid->setColumnStretch(0, 5);
    grid->setColumnStretch(1, 4);
    const bool ai = entry.card == CheatCard::Ai;
    auto *title = label(ai ? QStringLiteral("\u2728 ") + entry.title : entry.title, shell::interFont(16, QFont::Bold),
                        card);
    title->setObjectName(card->objectName() + QStringLiteral(".title"));
    if (ai)
        shell::themeLabelText(title, &shell::TolviColors::primary);
    // The title takes row 0 across both columns, so the lines start at row 1: a card with three
    // lines fills rows 1 to 3.
    grid->addWidget(title, 0, 0, 1, 2);
    int row = 1;
    for (const CheatLine &line : entry.lines) {
        auto *spoken = label(line.spoken, shell::literataFont(15), card);
        auto *meaning = label(line.meaning, shell::interFont(12), card);
        shell::themeLabelText(meaning, &shell::TolviColors::muted);
        grid->addWidget(spoken, row, 0, Qt::AlignTop);
        grid->addWidget(meaning, row, 1, Qt::AlignTop);
        ++row;
    }
    return card;
}

} // namespace

QWidget *cheatSheetView(const QList<CheatSheetEntry> &cards, QWidget *parent)
{
    auto *scroller = new CheatList(parent);
    scroller->setObjectName(QStringLiteral("cheatSheet"));
    scroller->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, which makes the labels wrap; with the horizontal bar
    // off, a wider list would be cut at the edge.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(scroller);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(20, 4, 20, 20);
    column->setSpacing(12);
    auto *heading = label(QStringLiteral("What you can say"), shell::literataFont(24, QFont::Bold), list);
    heading->setObjectName(QStringLiteral("cheatSheet.heading"));
    column->addWidget(heading);
    auto *note = label(QStringLiteral("Spoken punctuation works anywhere: comma, period, question mark, quote, "
                                      "unquote, dash\u2026"),
                       shell::interFont(14), list);
    note->setObjectName(QStringLiteral("cheatSheet.note"));
    shell::themeLabelText(note, &shell::TolviColors::muted);
    column->addWidget(note);
    for (const CheatSheetEntry &entry : cards)
        column->addWidget(cardView(entry, list));
    // When the viewport is taller than the list, the spare height gathers below the last card
    // instead of stretching the cards.
    column->addStretch(1);
    // The layout has to be on the list before this call, and from here the scroller owns the list.
    scroller->setWidget(list);
    // setWidget fills the list with the window colour; the sheet's surface shows through instead.
    list->setAutoFillBackground(false);
    return scroller;
}

QCoro::Task<void> showCheatSheet(QWidget *context)
{
    Providers *providers = Providers::of(context);
    auto *settings = providers ? providers->find<shell::SettingsCubit>() : nullptr;
    // Without Providers or settings no sheet opens and the task completes at once. Past this check
    // providers can't be null, as settings came from it.
    if (!settings)
        co_return;
    auto *editor = providers->find<editor::EditorBloc>();
    // With no editor in the Providers, the cards are those for a document that is not a script.
    const bool isScript = editor && editor->state().isScript;
    // What it shows is what held when it opened.
    QWidget *content = cheatSheetView(cheatSheetCards(settings->state(), isScript));
    shell::SheetOptions options;
    options.startFraction = openingShare;
    options.maxFraction = pulledShare;
    auto showing = shell::showSheet(context, content, options);
    co_await showing;
}

} // namespace tolvi::dictation::ui
