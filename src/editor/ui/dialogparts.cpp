/*
 * Supplies the widgets, the check and the button layout that dialogs and rows of the editor build
 * on. The hear button is an icon button fitted into a text field and kept in place by an event
 * filter. The layout does its measuring and its placing in one function, place(), so the height it
 * reports and the positions it gives cannot disagree.
 */
#include "dialogparts.h"

#include "editor/state/editorbloc.h"

#include "shell/ui/homeshell.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace tolvi::editor {

QToolButton *iconButton(QChar icon, const QString &key, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tip);
    // The button's text is an icon font character, which means nothing to a screen reader, so the
    // tip doubles as its name.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(40, 40);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(22);
    button->setFont(font);
    button->setText(QString(icon));
    shell::themePalette(button, {{QPalette::All, QPalette::ButtonText, &shell::TolviColors::muted}});
    return button;
}

QToolButton *addHearButton(shell::SafeTextField &field, const QString &key, std::function<void(QString)> hear)
{
    QLineEdit *line = field.lineEdit();
    auto *button = iconButton(iconVolumeUp, key, QStringLiteral("Hear it"), line);
    button->setFixedSize(32, 32);
    QFont font = button->font();
    font.setPixelSize(20);
    button->setFont(font);
    // Tab stays on the field and the dialog's buttons; the mouse reaches it.
    button->setFocusPolicy(Qt::NoFocus);
    // Keeps typed text from running under the button, which is 32 wide.
    line->setTextMargins(0, 0, 32, 0);
    // Kept at the line's right end as the line resizes.
    struct Keeper : QObject
    {
        QToolButton *button;
        Keeper(QLineEdit *line, QToolButton *b) : QObject(line), button(b) { line->installEventFilter(this); }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
                auto *l = static_cast<QWidget *>(watched);
                // Leaves 4 pixels at the right and centres the button vertically: in a line of 200
                // by 40 it goes to x = 200 - 32 - 4 = 164, y = (40 - 32) / 2 = 4.
                button->move(l->width() - button->width() - 4, (l->height() - button->height()) / 2);
            }
            // The event is only watched; the line still handles it.
            return false;
        }
    };
    // The line is its parent and deletes it.
    new Keeper(line, button);
    QObject::connect(button, &QToolButton::clicked, line, [line, hear = std::move(hear)] { hear(line->text()); });
    return button;
}

QLabel *writtenLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("Written: \u201C") + text + QStringLiteral("\u201D"), parent);
    label->setObjectName(QStringLiteral("spoken.written"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(shell::interFont(14));
    shell::themeLabelText(label, &shell::TolviColors::muted);
    return label;
}

// Meant for use after a wait. Comparing the `ops` pointers as well as the id catches a document
// that was closed and opened again with new ops.
bool stillOn(const QPointer<QWidget> &context, const EditorBloc &bloc, const std::optional<QString> &docId,
             const std::shared_ptr<EditorOps> &ops)
{
    return context && context->isVisible() && bloc.state().docId == docId && bloc.state().ops == ops;
}

// QLayout does not delete the items of a subclass, so the layout has to do it itself.
OverflowBarLayout::~OverflowBarLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int OverflowBarLayout::rowWidth() const
{
    int width = 0;
    for (QLayoutItem *item : m_items)
        width += item->sizeHint().width();
    // Widths of 80, 100 and 60 give 240 + 2 * 8 = 256. The max keeps an empty layout at 0 instead
    // of -8.
    return width + rowSpacing * std::max<int>(0, int(m_items.size()) - 1);
}

// Returns the height needed at the width of `rect`, margins included, and moves the items only
// when `apply` is set.
int OverflowBarLayout::place(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    if (rowWidth() <= area.width()) {
        int height = 0;
        for (QLayoutItem *item : m_items)
            height = std::max(height, item->sizeHint().height());
        // QRect::right() is the last pixel inside, hence the + 1. Items are placed from the last
        // to the first, so their order on screen stays as added.
        int x = area.right() + 1;
        for (auto it = m_items.crbegin(); it != m_items.crend(); ++it) {
            const QSize size = (*it)->sizeHint();
            x -= size.width();
            if (apply)
                (*it)->setGeometry(QRect(QPoint(x, area.top() + (height - size.height()) / 2), size));
            x -= rowSpacing;
        }
        return height + m.top() + m.bottom();
    }
    int y = area.top();
    for (QLayoutItem *item : m_items) {
        QSize size = item->sizeHint();
        // A button wider than the area is narrowed to it.
        size.setWidth(std::min(size.width(), area.width()));
        if (apply)
            item->setGeometry(QRect(QPoint(area.right() + 1 - size.width(), y), size));
        y += size.height() + stackSpacing;
    }
    // The loop adds a gap after the last item too, and it is taken off here: three buttons 36 high
    // end at 120, which gives 116.
    return y - (m_items.isEmpty() ? 0 : stackSpacing) - area.top() + m.top() + m.bottom();
}

int OverflowBarLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize OverflowBarLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    // Measured at exactly the row's width, so the preferred size is that of a single row.
    return {rowWidth() + m.left() + m.right(), heightForWidth(rowWidth() + m.left() + m.right())};
}

QSize OverflowBarLayout::minimumSize() const
{
    int width = 0;
    for (QLayoutItem *item : m_items)
        width = std::max(width, item->minimumSize().width());
    const QMargins m = contentsMargins();
    // Only the widest button has to fit, which lets a dialog shrink far enough for the buttons to
    // stack.
    return {width + m.left() + m.right(), 0};
}

void OverflowBarLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

} // namespace tolvi::editor
