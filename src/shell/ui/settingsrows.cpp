/*
 * Builds the bars, columns, cards, rows and chips that settings pages are put together from. The
 * free functions return a widget or the layout to fill, and the caller places what they made. A
 * ListRow begins as plain text and gains an icon, a trailing control, a tap or a switch through
 * its setters. Its focus policy doubles as the mark of a tappable row: setTap() turns it on, and
 * painting and the Enter key read it.
 */
#include "settingsrows.h"

#include "router.h"
#include "tolviswitch.h"
#include "tolvitheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tolvi::shell {

namespace {

QString iconFamily()
{
    return QStringLiteral("Material Icons");
}

constexpr int columnWidth = 760;

} // namespace

// Gives the bar without placing it; the caller adds it to the page's layout. Back and Escape share
// one function, connected with `page` as context, so neither runs once the page is destroyed. The
// router is looked up at the press, not while the page is being built.
QWidget *pageBar(QWidget *page, const QString &title, const QString &key, QWidget *action,
                 std::function<void()> onBack)
{
    auto *bar = new QWidget(page);
    bar->setObjectName(key + QStringLiteral(".bar"));
    bar->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(8);
    auto *back = new QPushButton(QStringLiteral("Back"), bar);
    back->setObjectName(key + QStringLiteral(".back"));
    back->setProperty("tolviRole", QStringLiteral("text"));
    back->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    std::function<void()> popPage = onBack ? std::move(onBack) : std::function<void()>([page] {
        if (auto *router = Router::of(page))
            router->pop();
    });
    QObject::connect(back, &QPushButton::clicked, page, popPage);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    // Escape works only while the focus is in this page or its children, so it does not fire from
    // elsewhere in the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, page, popPage);
    auto *label = new QLabel(title, bar);
    label->setObjectName(key + QStringLiteral(".title"));
    label->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    row->addWidget(back);
    row->addWidget(label, 1);
    if (action) {
        action->setParent(bar);
        row->addWidget(action);
    }
    return bar;
}

// The page needs its layout before this call, or the scroll area is not placed in it. The column
// has the only stretch and takes the width up to its maximum; the two spacers share the rest. With
// 1000 pixels, the margins leave 968, the column gets 760 and each side 104.
QVBoxLayout *scrollingColumn(QWidget *page, QScrollArea **areaOut)
{
    auto *area = new QScrollArea(page);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    body->setProperty("tolviRole", QStringLiteral("page"));
    auto *centre = new QHBoxLayout(body);
    centre->setContentsMargins(16, 8, 16, 24);
    auto *column = new QWidget(body);
    column->setMaximumWidth(columnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    // Hands `body` to the scroll area, which owns it from here. Its layout has to be set by then.
    area->setWidget(body);
    if (areaOut)
        *areaOut = area;
    if (page->layout())
        page->layout()->addWidget(area);
    return layout;
}

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text.toUpper(), parent);
    label->setProperty("tolviRole", QStringLiteral("sectionHeader"));
    label->setContentsMargins(16, 20, 16, 4);
    return label;
}

QVBoxLayout *card(QWidget **frameOut, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setProperty("tolviRole", QStringLiteral("card"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(4);
    if (frameOut)
        *frameOut = frame;
    return layout;
}

// Starts without focus, so the row shows no hover and ignores Enter until setTap(). The whole
// texts are kept beside the labels, which may hold a shortened form.
ListRow::ListRow(const QString &key, const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(key);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title);
    m_fullTitle = title;
    m_fullSubtitle = subtitle;
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 10, 16, 10);
    m_row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setObjectName(key + QStringLiteral(".title"));
    m_title->setFont(interFont(16));
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(key + QStringLiteral(".subtitle"));
    m_subtitle->setProperty("tolviRole", QStringLiteral("muted"));
    m_subtitle->setFont(interFont(14));
    m_subtitle->setWordWrap(true);
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_row->addLayout(texts, 1);
}

void ListRow::setIcon(QChar glyph)
{
    if (!m_icon) {
        m_icon = new QLabel(this);
        m_icon->setObjectName(objectName() + QStringLiteral(".icon"));
        QFont font(iconFamily());
        font.setPixelSize(24);
        m_icon->setFont(font);
        m_icon->setFixedWidth(24);
        m_icon->setAlignment(Qt::AlignCenter);
        m_row->insertWidget(0, m_icon, 0, Qt::AlignTop);
    }
    m_icon->setText(QString(glyph));
}

void ListRow::setSubtitle(const QString &text)
{
    m_fullSubtitle = text;
    m_subtitle->setText(text);
    m_subtitle->setVisible(!text.isEmpty());
    elide();
}

void ListRow::setTitle(const QString &text)
{
    m_fullTitle = text;
    m_title->setText(text);
    setAccessibleName(text);
    elide();
}

QString ListRow::title() const
{
    return m_fullTitle;
}

QString ListRow::subtitle() const
{
    return m_fullSubtitle;
}

// Lasts for the life of the row: nothing turns wrapping on again. Later changes of text or size go
// through elide().
void ListRow::setElided(Qt::TextElideMode title, Qt::TextElideMode subtitle)
{
    m_elided = true;
    m_titleElide = title;
    m_subtitleElide = subtitle;
    for (QLabel *label : {m_title, m_subtitle}) {
        label->setWordWrap(false);
        // The whole text must not widen the row: it is cut to what there is.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(0);
    }
    m_title->setToolTip(m_fullTitle);
    m_subtitle->setToolTip(m_fullSubtitle);
    elide();
}

void ListRow::elide()
{
    if (!m_elided)
        return;
    m_title->setToolTip(m_fullTitle);
    m_subtitle->setToolTip(m_fullSubtitle);
    // Cuts from the whole text, so a wider row gets its words back. Line breaks become spaces to
    // keep one line, and a label with no width yet is cut as if it had 480 pixels.
    const auto fit = [](QLabel *label, const QString &text, Qt::TextElideMode mode) {
        const int room = label->width() > 0 ? label->width() : 480;
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        label->setText(label->fontMetrics().elidedText(line, mode, room));
    };
    fit(m_title, m_fullTitle, m_titleElide);
    fit(m_subtitle, m_fullSubtitle, m_subtitleElide);
}

void ListRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    elide();
}

// Replaces the earlier control. deleteLater() keeps the old one alive until the event loop runs,
// so a call from one of its own signals does not destroy it under its feet. `widget` must not be
// null.
void ListRow::setTrailing(QWidget *widget)
{
    if (m_trailing)
        m_trailing->deleteLater();
    m_trailing = widget;
    widget->setParent(this);
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

// Meant to be called once for a row, since each call adds a connection to clicked. With `chevron`
// the mark takes the trailing place.
void ListRow::setTap(std::function<void()> tap, bool chevron)
{
    m_tap = std::move(tap);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_tap)
            m_tap();
    });
    if (chevron) {
        auto *mark = new QLabel(QString(QChar(0xE5CC)), this); // chevron_right
        mark->setObjectName(objectName() + QStringLiteral(".chevron"));
        QFont font(iconFamily());
        font.setPixelSize(24);
        mark->setFont(font);
        mark->setProperty("tolviRole", QStringLiteral("muted"));
        setTrailing(mark);
    }
}

// The value is set before toggled is connected, so `changed` hears of later changes only. A click
// on the row is passed on as a click on the switch, which gives both the same path. The row itself
// stays out of the focus order.
TolviSwitch *ListRow::setSwitch(bool on, std::function<void(bool)> changed)
{
    m_switch = new TolviSwitch(this);
    m_switch->setObjectName(objectName() + QStringLiteral(".switch"));
    m_switch->setChecked(on);
    m_switch->setAccessibleName(m_title->text());
    setTrailing(m_switch);
    connect(m_switch, &QAbstractButton::toggled, this, [changed = std::move(changed)](bool value) { changed(value); });
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, m_switch, &QAbstractButton::click);
    return m_switch;
}

void ListRow::setIndent(int pixels)
{
    QMargins m = m_row->contentsMargins();
    // Counted from the base margin of 16, not from the present one, so repeated calls do not add
    // up: 24 gives 40.
    m.setLeft(16 + pixels);
    m_row->setContentsMargins(m);
}

QSize ListRow::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

void ListRow::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (focusPolicy() != Qt::NoFocus && (underMouse() || isDown()))
        p.fillPath([&] { QPainterPath path; path.addRoundedRect(r, 12, 12); return path; }(),
                   tolviColor(c.ink, isDown() ? 0.08 : 0.04));
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2));
        p.drawRoundedRect(r, 12, 12);
    }
}

void ListRow::keyPressEvent(QKeyEvent *event)
{
    // Space is left to QAbstractButton. Enter on a row without a tap goes on to the base class as
    // well.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focusPolicy() != Qt::NoFocus) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

ChoiceChip::ChoiceChip(const QString &key, const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(key);
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setFont(interFont(14, QFont::Medium));
    // The check mark widens a chosen chip.
    connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
}

QSize ChoiceChip::sizeHint() const
{
    const int advance = fontMetrics().horizontalAdvance(text());
    // 16 pixels of padding on both sides, and 22 more for the check mark: a 50-pixel label makes a
    // chip 82 wide, or 104 when chosen. paintEvent() then moves the text's left edge by 18, which
    // leaves it 54.
    return {advance + 32 + (isChecked() ? 22 : 0), 32};
}

void ChoiceChip::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(tolviColor(isChecked() ? c.primary : c.line), 1));
    p.setBrush(isChecked() ? tolviColor(c.primary, 0.16) : tolviColor(c.surface));
    p.drawRoundedRect(r, 8, 8);
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2));
        // Without this the focus ring would fill the chip a second time and deepen the tint.
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 7, 7);
    }
    p.setPen(tolviColor(c.ink));
    p.setFont(font());
    QRect textRect = rect().adjusted(16, 0, -16, 0);
    if (isChecked()) {
        p.drawText(QRect(10, 0, 18, height()), Qt::AlignCenter, QStringLiteral("\u2713"));
        textRect.setLeft(textRect.left() + 18);
    }
    p.drawText(textRect, Qt::AlignCenter, text());
}

} // namespace tolvi::shell
