/*
 * Shows the current command chip as a card with a sentence and its buttons, and hides itself when
 * there is none. The constructor and the dictation listener both go through follow, which compares
 * the chip with the last one shown and rebuilds the card if they differ. Button clicks go back as
 * events to the dictation holder, except Commands, which opens the cheat sheet. The view doesn't
 * clear its chip on a click; it waits for a new state to do so.
 */
#include "commandchipview.h"

#include "dictation/dictationblocport.h"
#include "shell/ui/tolvitheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tolvi::dictation::ui {

CommandChipView::CommandChipView(DictationViewDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("voice.chipView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    // Needed before follow: with no chip at the start, follow finds nothing changed and returns
    // without hiding anything.
    hide();
    follow(m_deps.dictation->dictationState().chip);
    m_sub = m_deps.dictation->listenDictation([this](const DictationState &s) { follow(s.chip); });
}

QSize CommandChipView::sizeHint() const
{
    if (!m_box)
        return {0, 0};
    // Laid across its parent's width, so the wrapped sentence sets the height.
    const int width = parentWidget() ? parentWidget()->width() : this->width();
    // The wrapped label makes height depend on width, so a narrower parent can give a taller chip;
    // the plain size hint would ignore that.
    const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->sizeHint().height();
    return {width, h};
}

void CommandChipView::follow(const std::optional<CommandChip> &chip)
{
    // Dictation states that differ in other ways leave the card and its buttons alone, so a click
    // under way isn't interrupted.
    if (chip == m_shown)
        return;
    m_shown = chip;
    if (m_box) {
        // Deferred: a button of the old chip may still be in its click.
        m_box->hide();
        m_box->deleteLater();
        m_box = nullptr;
    }
    if (!chip) {
        hide();
        updateGeometry();
        return;
    }
    ++m_builds;
    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("voice.chip"));
    m_box->setProperty("tolviRole", QStringLiteral("card"));
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(4);
    auto *text = new QLabel(chip->text, m_box);
    text->setObjectName(QStringLiteral("chip.text"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    text->setFont(shell::interFont(14));
    text->setMinimumWidth(80);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text, 1);

    const bool destructive = chip->kind == ChipKind::Destructive;
    // Captures by reference, which holds because it is called only inside this function; the
    // action itself is moved into the connection and lasts as long as the button.
    auto add = [&](const char *name, const QString &label, std::function<void()> action) {
        auto *button = new QPushButton(label, m_box);
        button->setObjectName(QStringLiteral("chip.") + QLatin1StringView(name));
        button->setProperty("tolviRole", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, std::move(action));
        row->addWidget(button, 0, Qt::AlignVCenter);
    };
    DictationBlocPort *dictation = m_deps.dictation;
    // Buttons stand in the order of these checks: a destructive chip with both offers shows Undo,
    // Type it instead, Commands.
    if (destructive)
        add("undo", QStringLiteral("Undo"), [dictation] { dictation->addDictation(DictationChipUndo{}); });
    if (chip->offerTypeIt)
        add("typeIt", destructive ? QStringLiteral("Type it instead") : QStringLiteral("Type it"),
            [dictation] { dictation->addDictation(DictationChipTypeIt{}); });
    if (chip->offerCommands)
        add("commands", QStringLiteral("Commands"), [this] {
            if (m_deps.openCheatSheet)
                m_deps.openCheatSheet(this);
        });
    if (chip->kind == ChipKind::NearMiss)
        add("doIt", QStringLiteral("Do it"), [dictation] { dictation->addDictation(DictationChipDoIt{}); });
    if (chip->kind == ChipKind::Offer)
        add("add", QStringLiteral("Add"), [dictation] { dictation->addDictation(DictationChipAccept{}); });

    layout()->addWidget(m_box);
    show();
    // When one chip replaces another the view is already visible, so showing the view alone would
    // not bring up the new card.
    m_box->show();
    updateGeometry();
}

} // namespace tolvi::dictation::ui
