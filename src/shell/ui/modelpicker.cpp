/*
 * Builds a grouped list of radio-style rows, with a search field when it is long, and turns a
 * click on a row into the result of a coroutine. The constructor makes the rows once and keeps
 * them in m_groups beside their lower-cased id and name; a search then only hides and shows them,
 * and the lookups walk the same groups. A click emits chosen(), whose value pickModel() stores
 * before it accepts the sheet, so the waiting coroutine finds it on waking. m_chosen stays the id
 * the caller passed in, whatever is clicked.
 */
#include "modelpicker.h"

#include "ai/values/approster.h"
#include "common/text/whitespace.h"
#include "modalhost.h"
#include "safetextfield.h"
#include "settingsrows.h"
#include "shell/settingstexts.h"
#include "tolvitheme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tolvi::shell {

namespace {

constexpr int rowHeight = 60;

QString relayHeading()
{
    return QStringLiteral("Through Parlowe");
}

QString accountHeading(const ai::ProviderAccount &account)
{
    return QStringLiteral("Your ") + account.label() + QStringLiteral(" key");
}

} // namespace

ModelChoiceRow::ModelChoiceRow(const QString &key, QString value, QString title, QString subtitle, QWidget *parent)
    : QAbstractButton(parent)
    , m_value(std::move(value))
    , m_title(std::move(title))
    , m_subtitle(std::move(subtitle))
{
    setObjectName(key);
    setCheckable(true);
    // The rows share one parent, so auto-exclusion would let Qt uncheck the chosen row when
    // another is clicked. The picker sets the marks itself.
    setAutoExclusive(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The title is painted by hand and never given to setText(), so a screen reader has no name
    // for the row without this.
    setAccessibleName(m_title);
    setAccessibleDescription(m_subtitle);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ModelChoiceRow::sizeHint() const
{
    return {320, rowHeight};
}

void ModelChoiceRow::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The focus outline is 2 wide and centred on this rectangle's edge; the inset of 1 keeps its
    // outer half inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (underMouse() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(r, 12, 12);
        p.fillPath(path, tolviColor(c.ink, isDown() ? 0.08 : 0.04));
    }
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2));
        p.drawRoundedRect(r, 12, 12);
    }
    // The radio mark.
    const QPointF centre(28, height() / 2.0);
    p.setPen(QPen(tolviColor(isChecked() ? c.primary : c.muted), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 9, 9);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(tolviColor(c.primary));
        p.drawEllipse(centre, 5, 5);
    }
    const int left = 56;
    const int right = width() - 16;
    const QFont titleFont = interFont(16);
    const QFont subFont = interFont(14);
    p.setFont(titleFont);
    p.setPen(tolviColor(c.ink));
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(subFont);
    // Title and subtitle are centred as one block. With font heights of 20 and 17 the block is 20
    // + 2 + 17 = 39 and starts at (60 - 39) / 2 = 10; a title alone starts at 20.
    const int textHeight = tm.height() + (m_subtitle.isEmpty() ? 0 : 2 + sm.height());
    int y = (height() - textHeight) / 2;
    p.drawText(QRect(left, y, right - left, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_title, Qt::ElideRight, right - left));
    if (!m_subtitle.isEmpty()) {
        y += tm.height() + 2;
        p.setFont(subFont);
        p.setPen(tolviColor(c.muted));
        p.drawText(QRect(left, y, right - left, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(m_subtitle, Qt::ElideRight, right - left));
    }
}

void ModelChoiceRow::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter choose the row at once, and returning here keeps the key from travelling on
    // to the dialog around the picker.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

ModelPicker::ModelPicker(const QString &rowKey, const QString &chosenId, const ai::ApiKeysState &keys, bool optional,
                         QWidget *parent)
    : QWidget(parent)
    , m_chosen(chosenId)
{
    setObjectName(QStringLiteral("modelPicker.sheet"));
    setProperty("rowKey", rowKey);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(8);

    const QList<ai::ModelInfo> roster = ai::appRoster();
    qsizetype total = roster.size();
    for (const ai::ProviderAccount &a : keys.accounts)
        total += a.models.size();

    // Models of the user's own accounts count too, and one offered in two places counts twice: 10
    // in the roster and 6 in an account make 16 and bring the field, while exactly 15 leave
    // m_search null.
    if (total > searchAbove) {
        TextFieldOptions options;
        options.onChanged = [this](const QString &text) { applySearch(text); };
        options.textInputAction = TextInputAction::Search;
        m_search = safeTextField({QString(), QStringLiteral("Find a model")}, QStringLiteral("modelPicker.search"),
                                 options, this);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 8, 0);
        auto *icon = new QLabel(QString(QChar(0xE8B6)), this); // search
        QFont font(QStringLiteral("Material Icons"));
        font.setPixelSize(24);
        icon->setFont(font);
        icon->setProperty("tolviRole", QStringLiteral("muted"));
        row->addWidget(icon);
        row->addWidget(m_search, 1);
        column->addLayout(row);
    }

    m_area = new QScrollArea(this);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);

    auto choose = [this](ModelChoiceRow *row) {
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            // A checkable button has already toggled when clicked() arrives. This puts the mark
            // back to the id the picker opened with: another row loses the mark it just gained,
            // and the chosen row regains the one it just lost.
            row->setChecked(row->value() == m_chosen);
            Q_EMIT chosen(row->value());
        });
    };
    if (optional) {
        m_none = new ModelChoiceRow(QStringLiteral("modelPicker.none"), QString(), QStringLiteral("None"), QString(),
                                    m_list);
        m_none->setChecked(chosenId.isEmpty());
        choose(m_none);
        list->addWidget(m_none);
    }
    auto addGroup = [&](const QString &heading, const QList<ai::ModelInfo> &models, bool billed) {
        Group group;
        group.heading = sectionHeader(heading, m_list);
        list->addWidget(group.heading);
        for (const ai::ModelInfo &m : models) {
            auto *row = new ModelChoiceRow(QStringLiteral("modelPicker.model.") + m.id, m.id, modelTitle(m),
                                           priceLine(m, billed), m_list);
            // An id listed in several groups is marked in each of them, while row() returns the
            // first, so the picker scrolls to the topmost.
            row->setChecked(m.id == chosenId);
            choose(row);
            list->addWidget(row);
            // Lower-cased once here so that a keystroke need not do it for each row. A model
            // without a name gets an empty one and is then found by its id alone.
            group.items.append({row, m.id.toLower(), m.name.value_or(QString()).toLower()});
        }
        m_groups.append(group);
    };
    addGroup(relayHeading(), roster, false);
    for (const ai::ProviderAccount &a : keys.accounts)
        addGroup(accountHeading(a), a.models, true);
    // The scroll area stretches the list to fill a taller viewport; the stretch takes that spare
    // height and keeps the rows together at the top.
    list->addStretch(1);
    m_area->setWidget(m_list);
    // The rows sit on the sheet's own surface.
    m_area->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    column->addWidget(m_area, 1);
    // Sets the headings' first state as well: with a single group its heading is hidden from the
    // start.
    applySearch(QString());
}

ModelChoiceRow *ModelPicker::row(const QString &value) const
{
    if (value.isEmpty())
        return m_none;
    for (const Group &g : m_groups)
        for (const Item &item : g.items)
            if (item.row->value() == value)
                return item.row;
    return nullptr;
}

QList<ModelChoiceRow *> ModelPicker::shownRows() const
{
    QList<ModelChoiceRow *> rows;
    if (m_none && !m_none->isHidden())
        rows.append(m_none);
    // isHidden() tells what the search hid. isVisible() would be false for every row until the
    // picker itself is on screen.
    for (const Group &g : m_groups)
        for (const Item &item : g.items)
            if (!item.row->isHidden())
                rows.append(item.row);
    return rows;
}

QStringList ModelPicker::shownHeadings() const
{
    QStringList headings;
    for (const Group &g : m_groups)
        if (!g.heading->isHidden())
            headings.append(g.heading->text());
    return headings;
}

void ModelPicker::applySearch(const QString &text)
{
    const QString needle = text::trim(text).toLower();
    // Rows are only shown and hidden; the layout runs once on the next turn.
    // Turning updates off and on around this repainted the whole list and
    // doubled the keystroke's time with 400 models.
    if (m_none)
        m_none->setHidden(!needle.isEmpty());
    // Counts groups, not groups with a match, so a search that leaves one group still shows its
    // heading. A group without models counts as well, though its own heading stays hidden.
    const bool headings = m_groups.size() >= 2;
    for (const Group &g : m_groups) {
        bool any = false;
        for (const Item &item : g.items) {
            const bool match = needle.isEmpty() || item.id.contains(needle) || item.name.contains(needle);
            item.row->setHidden(!match);
            any = any || match;
        }
        g.heading->setHidden(!(headings && any));
    }
}

QSize ModelPicker::sizeHint() const
{
    QSize size = QWidget::sizeHint();
    const int search = m_search ? m_search->sizeHint().height() + 8 : 0;
    // A scroll area caps its own size hint, so a long list has to be measured directly. The 8s are
    // the column's spacing and bottom margin: a field 40 high over a list of 1200 gives 48 + 1200
    // + 8 = 1256.
    size.setHeight(std::max(size.height(), search + m_list->sizeHint().height() + 8));
    return size;
}

void ModelPicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_scrolled)
        return;
    m_scrolled = true;
    // The sizes may not be final inside the show event, so the scroll waits for the next turn of
    // the event loop; with `this` as context it is dropped if the picker goes first. m_scrolled
    // keeps a later show from moving the list again.
    QTimer::singleShot(0, this, [this] { scrollToChosen(); });
}

void ModelPicker::scrollToChosen()
{
    ModelChoiceRow *chosenRow = row(m_chosen);
    if (!chosenRow || chosenRow->isHidden())
        return;
    // Applies any pending layout now, since the row's position read below would otherwise be out
    // of date.
    m_list->layout()->activate();
    const int y = chosenRow->mapTo(m_list, QPoint(0, 0)).y();
    // A row at 900 in a viewport 500 high gives 900 - 150 = 750. A row at 60 gives -90, which the
    // clamp turns into the top of the list.
    const int target = y - int(m_area->viewport()->height() * 0.3);
    QScrollBar *bar = m_area->verticalScrollBar();
    bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}

QCoro::Task<std::optional<QString>> pickModel(QWidget *context, QString rowKey, QString chosenId,
                                              ai::ApiKeysState keys, bool optional)
{
    // Shared between this coroutine and the signal handler, so the handler still has a valid place
    // to write if the coroutine's frame is destroyed while the sheet is open.
    auto answer = std::make_shared<std::optional<QString>>();
    auto *picker = new ModelPicker(rowKey, chosenId, keys, optional);
    SheetOptions options;
    options.startFraction = 0.8;
    // Equal to the opening limit, so dragging the handle cannot take a long list past 80 %: 720 in
    // a window 900 high.
    options.maxFraction = 0.8;
    auto *sheet = new BottomSheet(context, picker, options);
    QPointer<BottomSheet> guard(sheet);
    QObject::connect(picker, &ModelPicker::chosen, sheet, [answer, guard](const QString &value) {
        *answer = value;
        if (guard)
            guard->accept();
    });
    auto showing = showModal(sheet);
    co_await showing;
    // The dialog's result code is not needed. Closing without a choice leaves the optional empty,
    // while "None" fills it with an empty string, so callers must test the optional and not the
    // string.
    co_return *answer;
}

} // namespace tolvi::shell
