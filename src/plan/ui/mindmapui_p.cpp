/*
 * Makes the small widgets the plan's views and sheets are built from, cuts text to a number of
 * lines, and runs a view's coroutine so that a failure ends in a snack bar. ElidedLabel takes both
 * its height and its painted lines from elidedLines, so the room asked for matches what is drawn.
 * A sheet starts with sheetColumn, whose layout the caller fills with sheetHeading and sheetRow; a
 * pressed row runs its callback and then accepts the dialog found above it in the parent chain.
 * runAction passes work to guarded, which turns an exception into a sentence for showSnack.
 */
#include "mindmapui_p.h"

#include "common/errors.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvi::plan::ui {

namespace {

// The colour is held as a pointer to a palette member, not as a value, so each paint looks it up
// in the theme of that moment.
class Glyph : public QWidget
{
public:
    Glyph(char16_t glyph, ColorRole role, int size, QWidget *parent) : QWidget(parent), m_glyph(glyph), m_role(role)
    {
        QFont font(shell::materialIconFamily());
        font.setPixelSize(size);
        setFont(font);
        // One pixel of room on each side: a 22 pixel glyph gets a 24 by 24 widget.
        setFixedSize(size + 2, size + 2);
        // Mouse events go to the widget beneath, so an icon inside a button belongs to the
        // button's press area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(shell::tolviColor(shell::TolviThemeX::colors(this).*m_role));
        painter.drawText(rect(), Qt::AlignCenter, QString(QChar(m_glyph)));
    }

private:
    char16_t m_glyph;
    ColorRole m_role;
};

// Wants its rows' full height, so a sheet opens as tall as they need (up to
// its limit) and scrolls only below that.
class RowsArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // Adds the bar's width beside the rows and 2 pixels of height: rows of 300 by 480 with a bar
    // 10 wide ask for 310 by 482.
    QSize sizeHint() const override
    {
        const QSize rows = widget() ? widget()->sizeHint() : QSize();
        return QSize(rows.width() + verticalScrollBar()->sizeHint().width(), rows.height() + 2);
    }
};

} // namespace

QWidget *iconLabel(char16_t glyph, ColorRole role, QWidget *parent, int size)
{
    return new Glyph(glyph, role, size, parent);
}

// Sets both roles because labels draw with WindowText and text fields with Text. The colour is
// copied into the palette, so a later theme change needs another call.
void setTextColor(QWidget *widget, quint32 argb)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, shell::tolviColor(argb));
    p.setColor(QPalette::Text, shell::tolviColor(argb));
    widget->setPalette(p);
}

// Lets QTextLayout find the breaks one line at a time and stops at the last line allowed, which
// takes all the remaining text and is cut to the width. maxLines has to be at least 1; with 1, the
// first line already takes that branch.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QString flowing = text;
    // QTextLayout breaks at a line separator but not at a line feed. One character replaces one,
    // so the positions a line reports still fit `flowing`.
    flowing.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    // Breaks between words where it can, and inside a word that is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line allowed: the rest of the text on one line, cut.
            QString rest = flowing.mid(line.textStart());
            // Later breaks become spaces to keep the rest on one line: "one", "two", "three" on
            // separate lines with maxLines 2 give "one" and then "two three", cut at the width.
            rest.replace(QChar::LineSeparator, u' ');
            const QFontMetricsF metrics(font);
            const QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
            lines.append(cut);
            break;
        }
        QString piece = flowing.mid(line.textStart(), line.textLength());
        // A line's text can include the separator that ended it, which is not to be drawn.
        piece.remove(QChar::LineSeparator);
        lines.append(piece);
    }
    layout.endLayout();
    // Blank lines at the end take no room, but the first line stays even when it is empty.
    while (!lines.isEmpty() && lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

ElidedLabel::ElidedLabel(const QString &text, const QFont &font, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(text), m_maxLines(maxLines)
{
    setFont(font);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height depends on the width, since a narrower label wraps to more
    // lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    // The new text may need another number of lines, so the layout has to ask for the sizes again;
    // a repaint alone would keep the old height.
    updateGeometry();
    update();
}

void ElidedLabel::setRole(ColorRole role)
{
    m_role = role;
    update();
}

QStringList ElidedLabel::shownLines() const
{
    return elidedLines(m_text, font(), std::max(1, width()), m_maxLines);
}

int ElidedLabel::heightForWidth(int width) const
{
    const int lines = std::max<int>(1, elidedLines(m_text, font(), std::max(1, width), m_maxLines).size());
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines)) + 2;
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Measures at most 200 characters, which bounds the work for a long text, and stops at 480
    // pixels: a text 90 wide asks for 94, one 700 wide asks for 480 and wraps.
    const int w = std::min(480, metrics.horizontalAdvance(m_text.left(200)) + 4);
    return QSize(w, heightForWidth(w));
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(40, QFontMetrics(font()).lineSpacing() + 2);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(shell::tolviColor(shell::TolviThemeX::colors(this).*m_role));
    const QStringList lines = shownLines();
    const qreal spacing = QFontMetricsF(font()).lineSpacing();
    // Centres the block of lines: two lines of 20 in a height of 60 start at 10. Without
    // AlignVCenter they start at the top.
    qreal y = (m_alignment & Qt::AlignVCenter) ? (height() - spacing * lines.size()) / 2 : 0;
    for (const QString &line : lines) {
        painter.drawText(QRectF(0, y, width(), spacing), int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                         line);
        y += spacing;
    }
}

QPushButton *sheetRow(QWidget *parent, const QString &key, const QString &title, const QString &subtitle,
                      std::optional<char16_t> glyph, ColorRole glyphColor, int indent, std::function<void()> onPress)
{
    const auto &colors = shell::TolviThemeX::colors(parent);
    auto *button = new QPushButton(parent);
    if (!key.isEmpty())
        button->setObjectName(key);
    button->setAccessibleName(title);
    button->setProperty("tolviRole", QStringLiteral("text"));
    button->setMinimumHeight(subtitle.isEmpty() ? 48 : 60);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(16 + indent, 6, 16, 6);
    row->setSpacing(16);
    if (glyph)
        row->addWidget(iconLabel(*glyph, glyphColor, button));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new ElidedLabel(title, shell::interFont(16), 1, button);
    titleLabel->setRole(&shell::TolviColors::ink);
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto *sub = new QLabel(subtitle, button);
        sub->setFont(shell::interFont(13));
        sub->setTextFormat(Qt::PlainText);
        setTextColor(sub, colors.muted);
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    // The button is also the connection's context, so the callback lives no longer than the row.
    // Without a callback the row just closes its sheet.
    QObject::connect(button, &QPushButton::clicked, button, [button, onPress = std::move(onPress)] {
        if (onPress)
            onPress();
        closeEnclosingDialog(button);
    });
    return button;
}

void closeEnclosingDialog(QWidget *inside)
{
    // Accepts the nearest dialog and stops there, so an outer dialog stays open. Outside a dialog
    // nothing happens.
    for (QObject *o = inside->parent(); o; o = o->parent())
        if (auto *dialog = qobject_cast<shell::TolviDialog *>(o)) {
            dialog->accept();
            return;
        }
}

QLabel *sheetHeading(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("tolviRole", QStringLiteral("sectionHeader"));
    label->setContentsMargins(16, 12, 16, 4);
    return label;
}

QWidget *sheetColumn(const QString &key, QVBoxLayout **layout, bool scrolling)
{
    auto *content = new QWidget;
    content->setObjectName(key);
    auto *outer = new QVBoxLayout(content);
    // Both kinds end with 16 pixels below the rows: the scrolling one has 8 here and 8 more inside
    // the scrolled column.
    outer->setContentsMargins(0, 4, 0, scrolling ? 8 : 16);
    outer->setSpacing(0);
    if (!scrolling) {
        *layout = outer;
        return content;
    }
    auto *scroll = new RowsArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget;
    rows->setObjectName(key + QStringLiteral(".rows"));
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    // Holds the rows' widget to its layout's minimum height, so a low viewport scrolls instead of
    // pressing the rows together.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    scroll->setWidget(rows);
    // The sheet's own surface shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the background filling on.
    rows->setAutoFillBackground(false);
    outer->addWidget(scroll);
    *layout = column;
    return content;
}

namespace {

// Made out here: GCC 12 cannot compile QStringLiteral inside a coroutine body.
QString otherFailure(const std::exception &e)
{
    return QStringLiteral("Something went wrong with the mind map: ") + QString::fromUtf8(e.what());
}
void showFailure(QWidget *context, const QString &text)
{
    showSnack(context, Snack(text, QStringLiteral("mm.failure")));
}

// Takes its arguments by value: `work` must stay alive in this frame, because a lambda coroutine
// reads its captures from the closure while it runs.
QCoro::Task<void> guarded(QPointer<QWidget> context, std::function<QCoro::Task<void>()> work)
{
    QString failure;
    try {
        auto running = work();
        co_await running;
    } catch (const UserError &e) {
        // Caught before std::exception, so a UserError shows its own sentence without the general
        // prefix.
        failure = e.message();
    } catch (const std::exception &e) {
        failure = otherFailure(e);
    }
    if (!failure.isEmpty() && context)
        showFailure(context, failure);
}

} // namespace

void runAction(QWidget *context, std::function<QCoro::Task<void>()> work)
{
    // The window, not the view: a view rebuilt by the edit's own publication
    // is gone by the time a failure arrives.
    auto task = guarded(QPointer<QWidget>(context->window()), std::move(work));
    // The handle can be dropped: a QCoro task starts at once and runs on without it.
    Q_UNUSED(task);
}

void showSnack(QWidget *context, Snack snack)
{
    auto &area = shell::SnackBarArea::of(context);
    shell::SnackBarContent content;
    content.text = snack.text;
    content.key = snack.key;
    content.actionLabel = snack.actionLabel;
    content.onAction = snack.onAction;
    content.duration = std::chrono::milliseconds(snack.ms);
    area.show(content);
    // The action button exists only once the bar is up, so it is named after show, and only if the
    // bar now shown carries this snack's key.
    if (!snack.actionKey.isEmpty() && area.current() && area.current()->objectName() == snack.key
        && area.current()->action())
        area.current()->action()->setObjectName(snack.actionKey);
}

} // namespace tolvi::plan::ui
