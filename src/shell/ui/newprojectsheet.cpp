/*
 * Shows a form for a new project's title and type and hands both back through a coroutine. The
 * button and a submit from the title field both end in create(), which stores m_answer and accepts
 * the dialog it finds among its parents. showNewProjectSheet() wakes on that, reads the answer
 * while the hidden sheet still exists, and then releases it.
 */
#include "shell/ui/newprojectsheet.h"

#include "common/text/whitespace.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/tolvitheme.h"

#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tolvi::shell {

namespace {

// A radio row whose description takes the click too.
class TypeRow : public QWidget
{
public:
    TypeRow(QRadioButton *radio, const QString &description, QWidget *parent)
        : QWidget(parent), m_radio(radio)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(0);
        radio->setParent(this);
        column->addWidget(radio);
        auto *line = new QLabel(description, this);
        line->setProperty("tolviRole", QStringLiteral("muted"));
        line->setWordWrap(true);
        // Under the label, past the indicator.
        line->setContentsMargins(radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) + 8, 0, 0, 0);
        column->addWidget(line);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Sets the radio rather than toggling it, so a press on the chosen row leaves it chosen. A
        // press on the description arrives here because a plain label does not handle it; one on
        // the radio is taken by the radio.
        m_radio->setChecked(true);
        m_radio->setFocus(Qt::MouseFocusReason);
        event->accept();
    }

private:
    QRadioButton *m_radio;
};

} // namespace

QString NewProjectSheet::describe(format::ProjectType type)
{
    // There is no default case, so a compiler can warn when a type is added without a description.
    // A value outside the enum gives an empty string.
    switch (type) {
    case format::ProjectType::Novel:
        return QStringLiteral("Chapters and scenes, characters and places.");
    case format::ProjectType::ShortStory:
        return QStringLiteral("One draft of scenes, a slim plan.");
    case format::ProjectType::Nonfiction:
        return QStringLiteral("Chapters and sections, sources and an outline.");
    case format::ProjectType::Screenplay:
        return QStringLiteral("Scenes in screenplay format; exports Fountain.");
    case format::ProjectType::StagePlay:
        return QStringLiteral("Acts and scenes in stage-play format.");
    }
    return {};
}

NewProjectSheet::NewProjectSheet(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("newProject"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 20);
    column->setSpacing(12);

    auto *heading = new QLabel(QStringLiteral("New project"), this);
    heading->setObjectName(QStringLiteral("newProject.heading"));
    heading->setFont(literataFont(22, QFont::Bold));
    column->addWidget(heading);

    TextFieldOptions field;
    field.autofocus = true;
    field.textCapitalization = TextCapitalization::Words;
    m_title = safeTextField({QStringLiteral("Working title"), QStringLiteral("You can change it any time")},
                            QStringLiteral("newProject.title"), field, this);
    column->addWidget(m_title);

    // Each radio ends up inside a TypeRow of its own, where Qt's exclusion among siblings cannot
    // reach the others. The group is what keeps one type chosen across the rows.
    auto *group = new QButtonGroup(this);
    QWidget *previous = m_title->editor();
    for (const format::ProjectTypeInfo &info : format::projectTypes) {
        auto *radio = new QRadioButton(format::label(info.type));
        radio->setObjectName(QStringLiteral("newProject.type.") + info.wire.toString());
        radio->setFont(interFont(15, QFont::Medium));
        group->addButton(radio);
        column->addWidget(new TypeRow(radio, describe(info.type), this));
        m_types.emplace_back(info.type, radio);
        // Tab order is linked in pairs, from the title through the types to the button. Both
        // widgets must be in the same window, so this has to come after the row has adopted the
        // radio.
        setTabOrder(previous, radio);
        previous = radio;
    }
    // The first entry of projectTypes is the default type. The list must not be empty, as front()
    // would then be undefined.
    m_types.front().second->setChecked(true);

    m_create = new QPushButton(QStringLiteral("Create project"), this);
    m_create->setObjectName(QStringLiteral("newProject.create"));
    m_create->setProperty("tolviRole", QStringLiteral("filled"));
    // Enter belongs to the field, which checks the title itself.
    m_create->setAutoDefault(false);
    m_create->setDefault(false);
    column->addSpacing(4);
    column->addWidget(m_create);
    setTabOrder(previous, m_create);

    connect(m_title, &SafeTextField::textChanged, this, &NewProjectSheet::refresh);
    connect(m_title, &SafeTextField::submitted, this, &NewProjectSheet::create);
    connect(m_create, &QPushButton::clicked, this, &NewProjectSheet::create);
    // No textChanged has reached refresh() yet, so this sets the button's first state: disabled
    // while the title is empty.
    refresh();
}

format::ProjectType NewProjectSheet::chosenType() const
{
    for (const auto &[type, radio] : m_types) {
        if (radio->isChecked())
            return type;
    }
    // A fallback for when no radio is checked; the constructor checks one and the exclusive group
    // keeps it so.
    return format::ProjectType::Novel;
}

void NewProjectSheet::refresh()
{
    m_create->setEnabled(!text::trim(m_title->text()).isEmpty());
}

void NewProjectSheet::create()
{
    // Checked again because a submit from the field does not pass through the button and its
    // disabled state. The trimmed title is the one handed on.
    const QString title = text::trim(m_title->text());
    if (title.isEmpty())
        return;
    // Must be set before accept(), which ends the wait after which the answer is read.
    m_answer = std::make_pair(title, chosenType());
    // Climbs the parents because the dialog need not be the direct one. With no dialog above, the
    // answer is stored and nothing closes.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(w)) {
            dialog->accept();
            return;
        }
    }
}

QCoro::Task<std::optional<std::pair<QString, format::ProjectType>>> showNewProjectSheet(QWidget *context)
{
    auto *content = new NewProjectSheet;
    SheetOptions options;
    // The sheet may take the whole height on a short window.
    options.startFraction = 1.0;
    QPointer<BottomSheet> sheet = new BottomSheet(context, content, options);
    sheet->setObjectName(QStringLiteral("newProject.sheet"));
    auto showing = showAndWait(sheet);
    co_await showing;
    std::optional<std::pair<QString, format::ProjectType>> answer;
    // The sheet can be destroyed with its window during the wait, taking `content` along. The
    // QPointer is null then, while `content` is a plain pointer, so it is touched only inside this
    // check and the caller gets no answer.
    if (sheet) {
        answer = content->answer();
        sheet->release();
    }
    co_return answer;
}

} // namespace tolvi::shell
