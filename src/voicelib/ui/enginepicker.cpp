/*
 * A field that shows the engine in use and a sheet that hands its answer back as one string.
 * refresh() works out the full texts from the inputs, and elide() cuts them to the labels' widths,
 * again after each resize. A click runs open(), which waits for ask(); there each entry writes its
 * answer into a shared slot and then closes the dialog. open() passes the choice to onChanged or
 * goes to the engines screen. The picker does not store the choice itself: the field changes when
 * its owner calls setInputs().
 */
#include "enginepicker.h"

#include "enginetile.h"

#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolvitheme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

namespace {

constexpr QChar dropDown(0xE5C5);
constexpr QChar radioOn(0xE837);
constexpr QChar radioOff(0xE836);

// Travels the same way as engine ids and the empty text, so no engine may have this id.
const QString moreAnswer = u"#more"_s;

// `text` in at most `lines` lines of `width`, the last cut with an ellipsis.
QString elidedLines(const QString &text, const QFont &font, int width, int lines)
{
    // With no width to fit, the text goes back whole instead of being cut to nothing.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // The layout gives an invalid line once the text is used up, so a short text yields fewer
        // than `lines` lines.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last line takes all the text that is left, not just what wrapped into it, so
        // elidedText() can tell whether anything has to be cut. With two lines, the first stays as
        // wrapped and the second gets the whole rest.
        if (i == lines - 1)
            out << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        else
            out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // The value and name labels do not wrap by themselves; these line breaks are the ones they
    // show.
    return out.join(u'\n');
}

// Looked up when an entry answers, because the content is built before it has a dialog around it.
// Null when no dialog is found; the answer is then stored but nothing closes.
QDialog *dialogOf(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(p))
            return dialog;
    }
    return nullptr;
}

// The sheet's entries: the arrow keys move between them, Enter answers.
class SheetList : public QWidget
{
public:
    explicit SheetList(QWidget *parent = nullptr) : QWidget(parent) {}

    // In the order of the sheet, since the arrow keys step by index. The entries belong to this
    // widget as children; the list only points at them.
    QList<QAbstractButton *> entries;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
        if (!step || entries.isEmpty()) {
            QWidget::keyPressEvent(event);
            return;
        }
        // Stays -1 when no entry has the focus: Down then starts at index 0, while Up starts at -2
        // and moves nowhere.
        qsizetype at = -1;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i]->hasFocus())
                at = i;
        }
        // Disabled tiles are passed over.
        for (qsizetype i = at + step; i >= 0 && i < entries.size(); i += step) {
            if (entries[i]->isEnabled()) {
                entries[i]->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        // Accepted also at either end, where the focus stays put instead of wrapping round.
        event->accept();
    }
};

// Uses the marks and the title font of EngineTile, so these rows line up in looks with the engines
// below them. The title label is found by its object name, `key` + ".title".
shell::ListRow *choiceRow(const QString &key, const QString &title, const QString &subtitle, bool selected,
                          QWidget *parent)
{
    auto *row = new shell::ListRow(key, title, subtitle, parent);
    row->setIcon(selected ? radioOn : radioOff);
    if (auto *label = row->findChild<QLabel *>(key + u".title"_s))
        label->setFont(shell::interFont(16, QFont::DemiBold));
    return row;
}

} // namespace

EnginePicker::EnginePicker(const QString &key, Inputs inputs, QWidget *parent)
    : QAbstractButton(parent), m_inputs(std::move(inputs))
{
    setObjectName(key);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_label = new QLabel(this);
    m_label->setObjectName(key + u".label"_s);
    m_label->setProperty("tolviRole", u"fieldLabel"_s);
    m_value = new QLabel(this);
    m_value->setObjectName(key + u".value"_s);
    m_value->setFont(shell::interFont(16));
    // The field's width, not the text's, sets the labels' widths; elide()
    // fits the texts to them.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name = new QLabel(this);
    m_name->setObjectName(key + u".name"_s);
    m_name->setProperty("tolviRole", u"muted"_s);
    m_name->setFont(shell::interFont(13));
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_label);
    texts->addWidget(m_value);
    texts->addWidget(m_name);
    row->addLayout(texts, 1);
    auto *mark = new QLabel(QString(dropDown), this);
    // The mark is a private-use code point, which shows as a glyph only in the icon font.
    QFont icons(u"Material Icons"_s);
    icons.setPixelSize(24);
    mark->setFont(icons);
    mark->setProperty("tolviRole", u"muted"_s);
    row->addWidget(mark);
    // The returned task is dropped and the coroutine runs on by itself, possibly past the life of
    // the picker.
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
    refresh();
}

// Does not call onChanged, so an owner can call this from its own handler without a loop.
void EnginePicker::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// A chosen id that is not among the engines counts as no choice, as it does in ask(). The
// automatic engine then goes before the unset label, and "Choose…" is the last resort.
void EnginePicker::refresh()
{
    m_label->setText(m_inputs.label);
    const voices::EngineInfo *chosen = nullptr;
    for (const voices::EngineInfo &row : m_inputs.engines) {
        if (m_inputs.chosen && row.id == *m_inputs.chosen)
            chosen = &row;
    }
    QString value;
    QString name;
    if (chosen) {
        value = chosen->label;
        name = chosen->name;
    } else if (m_inputs.automatic) {
        value = u"Automatic: "_s + m_inputs.automatic->label;
        name = m_inputs.automatic->name;
    } else {
        value = m_inputs.unsetLabel.value_or(u"Choose…"_s);
    }
    // Kept apart from the labels, which hold the cut texts: a field that grows wider needs the
    // whole text again.
    m_fullValue = value;
    m_fullName = name;
    m_name->setVisible(!name.isEmpty());
    elide();
    setAccessibleName(m_inputs.label);
    setAccessibleDescription(value);
}

void EnginePicker::elide()
{
    m_value->setText(elidedLines(m_fullValue, m_value->font(), m_value->width(), 2));
    m_name->setText(elidedLines(m_fullName, m_name->font(), m_name->width(), 1));
}

void EnginePicker::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // After the layout gave the labels their widths.
    QTimer::singleShot(0, this, [this] { elide(); });
}

QString EnginePicker::valueText() const
{
    return m_fullValue;
}

QString EnginePicker::nameText() const
{
    return m_fullName;
}

// An answer left unset means the sheet was dismissed; an empty text is a real answer, the one for
// automatic or no choice. The slot is shared between the entries' handlers and this coroutine, so
// it lasts as long as either needs it.
QCoro::Task<std::optional<QString>> EnginePicker::ask()
{
    auto answer = std::make_shared<std::optional<QString>>();
    auto *content = new SheetList;
    content->setObjectName(u"engine.sheet"_s);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 16);
    layout->setSpacing(2);
    auto *heading = new QLabel(m_inputs.label, content);
    heading->setObjectName(u"engine.sheet.heading"_s);
    heading->setProperty("tolviRole", u"heading"_s);
    heading->setContentsMargins(16, 4, 16, 8);
    layout->addWidget(heading);
    const auto answers = [content, answer](QString value) {
        // The answer is written before accept(), because closing the dialog lets the waiting
        // coroutine go on and read it.
        return [content, answer, value] {
            *answer = value;
            if (QDialog *dialog = dialogOf(content))
                dialog->accept();
        };
    };
    // Also true for an id the list no longer holds, so the mark falls on an entry that is there.
    const bool noneChosen = !m_inputs.chosen ||
                            std::none_of(m_inputs.engines.begin(), m_inputs.engines.end(),
                                         [&](const voices::EngineInfo &row) { return row.id == *m_inputs.chosen; });
    QAbstractButton *current = nullptr;
    if (m_inputs.automatic) {
        QString line = m_inputs.automatic->oneLine();
        if (noneChosen)
            line += u" · in use"_s;
        shell::ListRow *row = choiceRow(u"engine.automatic"_s, u"Automatic"_s, line, noneChosen, content);
        row->setTap(answers(QString()), false);
        content->entries.append(row);
        layout->addWidget(row);
        if (noneChosen)
            current = row;
    }
    if (m_inputs.unsetLabel) {
        shell::ListRow *row = choiceRow(u"engine.unset"_s, *m_inputs.unsetLabel, QString(), noneChosen, content);
        row->setTap(answers(QString()), false);
        content->entries.append(row);
        layout->addWidget(row);
        // Automatic stands first and keeps the focus when both entries are present.
        if (noneChosen && !current)
            current = row;
    }
    for (const voices::EngineInfo &engine : m_inputs.engines) {
        const bool selected = !noneChosen && engine.id == *m_inputs.chosen;
        EngineTile::Options options;
        options.inUse = selected;
        options.selected = selected;
        if (m_inputs.notes.contains(engine.id))
            options.extra = m_inputs.notes.value(engine.id);
        // Given to engines that cannot run as well; the tile drops it, and the arrow keys skip the
        // disabled tile.
        options.tap = answers(engine.id);
        auto *tile = new EngineTile(engine, std::move(options), content);
        content->entries.append(tile);
        layout->addWidget(tile);
        if (selected)
            current = tile;
    }
    auto *more = new shell::ListRow(u"engine.more"_s, u"More engines…"_s, QString(), content);
    more->setTap(answers(moreAnswer), false);
    content->entries.append(more);
    layout->addWidget(more);
    // Reached when nothing is chosen and there is neither an automatic nor an unset entry. The
    // "More engines…" row makes sure there is a first entry.
    if (!current && !content->entries.isEmpty())
        current = content->entries.front();
    if (current)
        current->setFocus(Qt::PopupFocusReason);

    shell::SheetOptions options;
    options.startFraction = 0.9;
    auto showing = shell::showSheet(this, content, options);
    co_await showing;
    // Uses nothing of the picker after the wait, since it may be gone by then.
    co_return *answer;
}

QCoro::Task<void> EnginePicker::open()
{
    // Taken before the wait; afterwards it tells whether members may still be used.
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = ask();
    const std::optional<QString> answer = co_await asking;
    if (!alive || !answer)
        co_return;
    // Sorted out before onChanged, which would otherwise get "#more" as if it were an engine's id.
    if (*answer == moreAnswer) {
        if (shell::Router *router = shell::Router::of(this)) {
            auto pushing = router->push(u"/settings/speech/engines"_s);
            co_await pushing;
        }
        co_return;
    }
    // Copied, because the owner may call setInputs() from inside the handler and so replace the
    // stored function while it runs.
    const std::function<void(std::optional<QString>)> changed = m_inputs.onChanged;
    if (!changed)
        co_return;
    if (answer->isEmpty())
        changed(std::nullopt);
    else
        changed(*answer);
}

QSize EnginePicker::sizeHint() const
{
    return layout()->sizeHint();
}

void EnginePicker::paintEvent(QPaintEvent *)
{
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn one pixel inside the edge, so the focus ring, two pixels wide and centred on this
    // path, is not clipped.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (underMouse() || isDown())
        p.fillPath([&] { QPainterPath path; path.addRoundedRect(r, 12, 12); return path; }(),
                   shell::tolviColor(c.ink, isDown() ? 0.08 : 0.04));
    p.setPen(QPen(shell::tolviColor(hasFocus() ? c.primary : c.line), hasFocus() ? 2 : 1));
    p.drawRoundedRect(r, 12, 12);
}

void EnginePicker::keyPressEvent(QKeyEvent *event)
{
    // Clicks on the press for all three keys; QAbstractButton itself would answer Space only on
    // release.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Leaves `automatic` and `notes` unset, so this picker has no "Automatic" entry. An empty
// no-choice label becomes none: with it goes that entry of the sheet, and the field reads
// "Choose…" when nothing is chosen.
EnginePickerFactory enginePickerFactory()
{
    EnginePickerFactory factory;
    factory.make = [](const EnginePickerInputs &in, QWidget *parent) -> QWidget * {
        EnginePicker::Inputs inputs;
        inputs.label = in.title;
        inputs.engines = in.entries;
        inputs.chosen = in.currentId;
        if (!in.noChoiceLabel.isEmpty())
            inputs.unsetLabel = in.noChoiceLabel;
        inputs.onChanged = in.onChanged;
        return new EnginePicker(u"sayItAs.engine"_s, std::move(inputs), parent);
    };
    return factory;
}

} // namespace tolvi::voicelib::ui
