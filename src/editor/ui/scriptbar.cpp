/*
 * Shows the script element of the caret's paragraph and offers ways to change it, with name chips
 * while a character cue is typed. Edits go through a ScriptOps built on the shared EditorOps for
 * each use. In the other direction, editor, selection and plan note changes start a zero-length
 * timer, and its timeout rebuilds the label and the chips from the current state. The picker is a
 * coroutine that can outlast the bar, so it holds the bar weakly and the EditorOps strongly.
 */
#include "scriptbar.h"

#include "editor/editorops.h"
#include "editor/scriptops.h"
#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "plan/plannotescubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvi::editor {

namespace {

inline constexpr QChar iconTab = QChar(0xE8D8);
inline constexpr int chipHeight = 32;

struct ElementName
{
    const char16_t *name;
    const char16_t *label;
};

// Picker order first; the act headings after, as the picker leaves them out.
inline constexpr ElementName elementNames[] = {
    {u"sceneHeading", u"Scene heading"}, {u"action", u"Action"},         {u"character", u"Character"},
    {u"parenthetical", u"Parenthetical"}, {u"dialogue", u"Dialogue"},    {u"transition", u"Transition"},
    {u"shot", u"Shot"},                   {u"heading1", u"Act heading"}, {u"header1", u"Act heading"},
};
// Counts the leading rows of the table that the picker offers. The two act heading rows, at index
// 7 and 8, serve only the label lookup, so a new picker element goes before them and raises this
// count.
inline constexpr int pickerCount = 7;

QLabel *chipLabel(const QString &text, const QFont &font, quint32 shell::TolviColors::*color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    // A label inside a button draws in ButtonText, elsewhere in WindowText; setting both gives the
    // same colour in either place.
    shell::themePalette(label, {{QPalette::All, QPalette::WindowText, color}, {QPalette::All, QPalette::ButtonText, color}});
    // Lets a press on the label reach the button beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton *nameChip(const QString &name, QWidget *parent)
{
    auto *chip = new QPushButton(name, parent);
    chip->setObjectName(QStringLiteral("script.character.") + name);
    chip->setAccessibleName(name);
    chip->setFont(shell::interFont(14, QFont::DemiBold));
    chip->setFixedHeight(chipHeight);
    // Tab can reach the chip, but a click does not take the focus away from the text being typed.
    chip->setFocusPolicy(Qt::TabFocus);
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}

// One row of the picker: the element's label; a press closes the sheet with
// the element's name.
QPushButton *pickerRow(const QString &name, const QString &label, bool current,
                       const std::shared_ptr<std::optional<QString>> &answer, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("script.pick.") + name);
    button->setAccessibleName(label);
    button->setProperty("tolviRole", QStringLiteral("text"));
    button->setMinimumHeight(48);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(chipLabel(label, shell::interFont(16, current ? QFont::DemiBold : QFont::Normal),
                                current ? &shell::TolviColors::primary : &shell::TolviColors::ink, button),
                      1);
    // The answer is written before the dialog closes, because the coroutine waiting on the sheet
    // reads it as soon as it resumes. The row is built without knowing its dialog, so it climbs
    // its parents to the nearest TolviDialog.
    QObject::connect(button, &QPushButton::clicked, button, [button, answer, name] {
        *answer = name;
        for (QObject *o = button->parent(); o; o = o->parent())
            if (auto *dialog = qobject_cast<shell::TolviDialog *>(o)) {
                dialog->accept();
                break;
            }
    });
    return button;
}

QString pickerTitle() { return QStringLiteral("Element"); }

// The parameters are taken by value because they must live across the wait for the sheet. The bar
// may be destroyed meanwhile, which the QPointer shows as null, so it is tested again after the
// wait; the shared pointer keeps the EditorOps alive until the end.
QCoro::Task<void> runPicker(QPointer<ScriptBar> bar, std::shared_ptr<EditorOps> ops)
{
    if (!bar)
        co_return;
    // Shared with the click handlers of the rows; if it is still empty after the sheet closes, no
    // row was pressed.
    const auto answer = std::make_shared<std::optional<QString>>();
    const QString current = ScriptOps(*ops).caretElement();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("script.picker"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(0);
    auto *title = new QLabel(pickerTitle(), content);
    title->setProperty("tolviRole", QStringLiteral("heading"));
    title->setFont(shell::literataFont(20, QFont::Bold));
    title->setContentsMargins(16, 8, 16, 8);
    column->addWidget(title);
    const QStringList names = scriptPickerElements();
    for (const QString &name : names)
        column->addWidget(pickerRow(name, scriptElementLabel(name), name == current, answer, content));
    auto showing = shell::showSheet(bar, content);
    co_await showing;
    if (!bar)
        co_return;
    Providers *providers = Providers::of(bar);
    // With no editor holder there is nothing to compare with and the pick is applied. With one, a
    // different ops object means another editor has taken over, and the pick is dropped.
    EditorBloc *bloc = providers ? providers->find<EditorBloc>() : nullptr;
    // The answer belongs to the editor the bar was made for.
    if (*answer && (!bloc || bloc->state().ops == ops))
        ScriptOps(*ops).setCaretElement(**answer);
    if (bloc && bar->isVisible())
        bloc->add(EditorContentChanged{});
}

} // namespace

QString scriptElementLabel(const QString &element)
{
    for (const ElementName &e : elementNames)
        if (element == QStringView(e.name))
            return QString::fromUtf16(e.label);
    return QStringLiteral("Action");
}

QStringList scriptPickerElements()
{
    QStringList names;
    for (int i = 0; i < pickerCount; ++i)
        names << QString::fromUtf16(elementNames[i].name);
    return names;
}

// The comparison is case sensitive, so both the typed text and the names must come in capitals.
// With ANNA, ANNE and BOB, typing "AN" gives ANNA and ANNE, while "ANNA" gives nothing, as the one
// match is the text itself. Empty text is a prefix of every name, so it offers the first four.
QStringList cueSuggestions(const QString &element, const QString &typed, const QStringList &names)
{
    QStringList out;
    if (element != QStringLiteral("character"))
        return out;
    for (const QString &name : names) {
        if (out.size() == 4)
            break;
        if (name.startsWith(typed) && name != typed)
            out << name;
    }
    return out;
}

ElementChip::ElementChip(QWidget *parent) : QPushButton(parent)
{
    m_hold.setSingleShot(true);
    m_hold.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    // Fires while the button is still down. The flag tells the release handler that this press has
    // already been answered.
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_held = true;
        emit pickRequested();
    });
    // Relays the button's own click, so pressing it from the keyboard counts as a tap too.
    connect(this, &QPushButton::clicked, this, [this] { emit tapped(); });
}

// The button's own hint knows nothing of the icon and label, which sit in a child layout, so the
// wider of the two widths is taken. The height stays that of the button.
QSize ElementChip::sizeHint() const
{
    const QSize own = QPushButton::sizeHint();
    return layout() ? QSize(std::max(own.width(), layout()->sizeHint().width()), own.height()) : own;
}

void ElementChip::mousePressEvent(QMouseEvent *event)
{
    // A right press never reaches the base class, so it neither starts the hold timer nor ends in
    // a click.
    if (event->button() == Qt::RightButton) {
        event->accept();
        emit pickRequested();
        return;
    }
    // Clears what an earlier hold may have left behind if its release never arrived here, for
    // example because the picker took the mouse.
    m_held = false;
    if (event->button() == Qt::LeftButton)
        m_hold.start();
    QPushButton::mousePressEvent(event);
}

void ElementChip::mouseReleaseEvent(QMouseEvent *event)
{
    // Stopped before anything else, so that a release within the interval stays a tap and the
    // picker does not open afterwards.
    m_hold.stop();
    if (m_held && event->button() == Qt::LeftButton) {
        // The long press opened the picker; the release is no tap.
        m_held = false;
        // The base class does not see this release, which keeps it from emitting a click, so the
        // pressed look has to be cleared by hand.
        setDown(false);
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

ScriptBar::ScriptBar(std::shared_ptr<EditorOps> ops, QWidget *parent) : QWidget(parent), m_ops(std::move(ops))
{
    setObjectName(QStringLiteral("write.scriptBar"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // A press on a key must leave the keyboard with the text, and Qt gives a
    // click's focus to the nearest parent that takes it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget(m_scroll);
    strip->setAutoFillBackground(false);
    m_row = new QHBoxLayout(strip);
    m_row->setContentsMargins(12, 8, 12, 8);
    m_row->setSpacing(8);

    m_element = new ElementChip(strip);
    m_element->setObjectName(QStringLiteral("script.element"));
    m_element->setToolTip(QStringLiteral("Next element (long-press to choose)"));
    m_element->setFixedHeight(chipHeight);
    m_element->setFocusPolicy(Qt::TabFocus);
    m_element->setCursor(Qt::PointingHandCursor);
    auto *chipRow = new QHBoxLayout(m_element);
    chipRow->setContentsMargins(12, 0, 14, 0);
    chipRow->setSpacing(6);
    QFont icons(shell::materialIconFamily());
    icons.setPixelSize(18);
    chipRow->addWidget(chipLabel(QString(iconTab), icons, &shell::TolviColors::primary, m_element));
    auto *label = chipLabel(QString(), shell::interFont(14, QFont::DemiBold), &shell::TolviColors::ink, m_element);
    // The rebuild finds the label by this object name, so the two strings must stay the same.
    label->setObjectName(QStringLiteral("script.element.label"));
    chipRow->addWidget(label);
    m_row->addWidget(m_element);
    // Stays last in the row: the name chips go in before it and so gather at the left, next to the
    // element chip.
    m_row->addStretch(1);
    m_scroll->setWidget(strip);
    outer->addWidget(m_scroll);
    // The chip, the row's margins of 8 above and below, and half a scroll bar. With a scroll bar
    // 14 high that is 32 + 16 + 7 = 55.
    setFixedHeight(chipHeight + 16 + m_scroll->horizontalScrollBar()->sizeHint().height() / 2);

    connect(m_element, &ElementChip::tapped, this, [this] {
        ScriptOps script(*m_ops);
        script.setCaretElement(cycleScriptElement(script.caretElement()));
    });
    connect(m_element, &ElementChip::pickRequested, this, &ScriptBar::pick);

    // Rebuilt once the change that moved the caret or the text is over.
    m_rebuild.setSingleShot(true);
    // Starting a timer that is already running restarts it, so a burst of change and selection
    // notices leads to one rebuild.
    m_rebuild.setInterval(0);
    connect(&m_rebuild, &QTimer::timeout, this, &ScriptBar::rebuild);
    m_changeListener = m_ops->editor().addListener([this](const QList<kit::ChangeEvent> &) { m_rebuild.start(); });
    m_selectionListener = m_ops->editor().composer().addSelectionListener(
        [this](const std::optional<kit::DocumentSelection> &) { m_rebuild.start(); });
    rebuild();
}

// Both listeners capture this bar, and the shared EditorOps can outlive it, so they have to be
// removed by the ids kept at construction.
ScriptBar::~ScriptBar()
{
    m_ops->editor().removeListener(m_changeListener);
    m_ops->editor().composer().removeSelectionListener(m_selectionListener);
}

// The rebuild in the constructor may have run before any Providers could be reached, so the
// character names are looked up again here.
void ScriptBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    listenToPlanNotes();
    rebuild();
}

void ScriptBar::listenToPlanNotes()
{
    if (m_listening)
        return;
    const Providers *providers = Providers::of(this);
    auto *notes = providers ? providers->find<plan::PlanNotesCubit>() : nullptr;
    if (!notes)
        return;
    // Set only once the holder is found: a show without one leaves it false and the next show
    // tries again, while later shows do not subscribe twice.
    m_listening = true;
    m_planNotes = notes->listen([this](const plan::PlanNotesState &) { m_rebuild.start(); });
}

void ScriptBar::rebuild()
{
    ScriptOps script(*m_ops);
    const QString element = script.caretElement();
    m_element->findChild<QLabel *>(QStringLiteral("script.element.label"))->setText(scriptElementLabel(element));
    m_element->setAccessibleName(scriptElementLabel(element));
    // The chip's width follows its label, so the layout has to ask for the size again.
    m_element->updateGeometry();

    QString typed;
    const kit::DocumentPosition caret = m_ops->caret();
    if (const kit::Node *node = m_ops->document().nodeById(caret.nodeId);
        node && node->type == kit::NodeType::Paragraph)
        typed = node->text.text().trimmed().toUpper();
    QStringList names;
    const Providers *providers = Providers::of(this);
    if (auto *notes = providers ? providers->find<plan::PlanNotesCubit>() : nullptr)
        for (const format::CodexEntry &entry : notes->state().codexOf(QStringLiteral("character")))
            names << entry.name.toUpper();
    const QStringList suggestions = cueSuggestions(element, typed, names);
    // The rebuild runs on every caret move; with the same suggestions the chips stay as they are,
    // along with any focus or press on them.
    if (suggestions == m_suggestions)
        return;
    m_suggestions = suggestions;
    // A chip may be the one whose press led here: it goes after the press.
    for (const QPointer<QPushButton> &chip : std::as_const(m_chips))
        if (chip) {
            // Hidden at once, because deletion waits for the event loop and a visible old chip
            // would keep its place in the row until then.
            chip->hide();
            chip->deleteLater();
        }
    m_chips.clear();
    QWidget *strip = m_element->parentWidget();
    for (int i = 0; i < suggestions.size(); ++i) {
        QPushButton *chip = nameChip(suggestions[i], strip);
        const QString name = suggestions[i];
        connect(chip, &QPushButton::clicked, this, [this, name] { ScriptOps(*m_ops).replaceCaretParagraphText(name); });
        // Index 0 is the element chip, so the suggestions take 1, 2 and so on in order, ahead of
        // the stretch and of old chips not yet deleted.
        m_row->insertWidget(1 + i, chip);
        m_chips.append(chip);
    }
}

void ScriptBar::pick()
{
    // The returned task is dropped; the coroutine starts at once and runs on by itself after each
    // wait.
    runPicker(QPointer<ScriptBar>(this), m_ops);
}

} // namespace tolvi::editor
