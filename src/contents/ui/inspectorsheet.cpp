#include "inspectorsheet.h"

#include "ai/aicommand.h"
#include "ai/airequestcubitport.h"
#include "ai/airequests.h"
#include "data/projectsession.h"
#include "shell/settingscubit.h"
#include "shell/ui/flowlayout.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolvitheme.h"
#include "shell/ui/tolviswitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::contents::ui {

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tolviRole", QStringLiteral("muted"));
    return label;
}

// A switch with its text (and an optional second line) on the left.
shell::TolviSwitch *switchRow(QVBoxLayout *form, const QString &key, const QString &text, const QString &line,
                              QWidget *parent)
{
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QLabel(text, parent));
    if (!line.isEmpty()) {
        auto *second = new QLabel(line, parent);
        second->setProperty("tolviRole", QStringLiteral("muted"));
        second->setWordWrap(true);
        texts->addWidget(second);
    }
    row->addLayout(texts, 1);
    auto *toggle = new shell::TolviSwitch(parent);
    toggle->setObjectName(key);
    toggle->setAccessibleName(text);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    form->addLayout(row);
    return toggle;
}

} // namespace

InspectorSheet::InspectorSheet(InspectorCubit &cubit, format::ProjectMeta meta, bool aiOn, QWidget *parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_meta(std::move(meta))
{
    setObjectName(QStringLiteral("inspector.sheet"));
    const InspectorState &state = cubit.state();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    auto *scroll = new QScrollArea(m_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(24, 8, 24, 24);
    form->setSpacing(12);

    form->addWidget(shell::safeTextFormField({QStringLiteral("Title"), {}}, state.title, QStringLiteral("inspector.title"),
                                             [this](const QString &t) { m_cubit.setTitle(t); }, {}, body));
    shell::TextFormFieldOptions synopsisLines;
    synopsisLines.minLines = 1;
    synopsisLines.maxLines = 3;
    form->addWidget(shell::safeTextFormField({QStringLiteral("Synopsis"), {}}, state.synopsis,
                                             QStringLiteral("inspector.synopsis"),
                                             [this](const QString &t) { m_cubit.setSynopsis(t); }, synopsisLines, body));
    if (aiOn) {
        auto *suggest = new QPushButton(QStringLiteral("✨ Suggest a synopsis"), body);
        suggest->setObjectName(QStringLiteral("inspector.suggest"));
        suggest->setProperty("tolviRole", QStringLiteral("text"));
        connect(suggest, &QPushButton::clicked, this, [this] {
            if (onSuggest)
                onSuggest();
        });
        form->addWidget(suggest, 0, Qt::AlignRight);
    }
    shell::TextFormFieldOptions notesLines;
    notesLines.minLines = 2;
    notesLines.maxLines = 6;
    form->addWidget(shell::safeTextFormField({QStringLiteral("Notes"), {}}, state.notes, QStringLiteral("inspector.notes"),
                                             [this](const QString &t) { m_cubit.setNotes(t); }, notesLines, body));

    form->addWidget(caption(QStringLiteral("Label"), body));
    auto *labels = new QWidget(body);
    auto *labelFlow = new shell::FlowLayout(labels);
    labelFlow->setContentsMargins(0, 0, 0, 0);
    auto *none = new shell::ChoiceChip(QStringLiteral("inspector.label.none"), QStringLiteral("None"), labels);
    connect(none, &QAbstractButton::clicked, this, [this] {
        m_cubit.setLabel(std::nullopt);
        refresh(m_cubit.state());
    });
    labelFlow->addWidget(none);
    m_labels << none;
    for (const format::LabelDef &l : m_meta.labels) {
        auto *chip = new shell::ChoiceChip(QStringLiteral("inspector.label.") + l.id, QStringLiteral("● ") + l.name, labels);
        const QString id = l.id;
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            m_cubit.setLabel(id);
            refresh(m_cubit.state());
        });
        labelFlow->addWidget(chip);
        m_labels << chip;
    }
    form->addWidget(labels);

    form->addWidget(caption(QStringLiteral("Status"), body));
    auto *statuses = new QWidget(body);
    auto *statusFlow = new shell::FlowLayout(statuses);
    statusFlow->setContentsMargins(0, 0, 0, 0);
    for (const format::StatusDef &s : m_meta.statuses) {
        auto *chip = new shell::ChoiceChip(QStringLiteral("inspector.status.") + s.id, s.name, statuses);
        const QString id = s.id;
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            m_cubit.setStatus(id);
            refresh(m_cubit.state());
        });
        statusFlow->addWidget(chip);
        m_statuses << chip;
    }
    form->addWidget(statuses);

    m_include = switchRow(form, QStringLiteral("inspector.include"), QStringLiteral("Include in export"), {}, body);
    connect(m_include, &QAbstractButton::clicked, this, [this](bool on) { m_cubit.setIncludeInExport(on); });
    if (aiOn) {
        m_keepOut = switchRow(form, QStringLiteral("inspector.keepOutOfAi"), QStringLiteral("Keep out of AI"),
                              QStringLiteral("AI requests never read this document."), body);
        connect(m_keepOut, &QAbstractButton::clicked, this, [this](bool on) { m_cubit.setKeepOutOfAi(on); });
    }
    form->addStretch(1);
    scroll->setWidget(body);
    m_pages->addWidget(scroll);

    auto *gone = new QLabel(QStringLiteral("This item is gone."), m_pages);
    gone->setObjectName(QStringLiteral("inspector.gone"));
    gone->setAlignment(Qt::AlignCenter);
    gone->setMinimumHeight(120);
    m_pages->addWidget(gone);

    refresh(state);
    m_sub = cubit.listen([this](const InspectorState &s) { refresh(s); });
}

void InspectorSheet::refresh(const InspectorState &state)
{
    m_pages->setCurrentIndex(state.missing ? 1 : 0);
    // The chips follow the state (also after a tap on the chosen one, which
    // changes no value and so publishes nothing).
    for (qsizetype i = 0; i < m_labels.size(); ++i) {
        const bool on = i == 0 ? !state.label : state.label == m_meta.labels.at(i - 1).id;
        m_labels[i]->setCheckable(true);
        m_labels[i]->setChecked(on);
    }
    for (qsizetype i = 0; i < m_statuses.size(); ++i) {
        m_statuses[i]->setCheckable(true);
        m_statuses[i]->setChecked(state.status == m_meta.statuses.at(i).id);
    }
    m_include->setChecked(state.includeInExport);
    if (m_keepOut)
        m_keepOut->setChecked(state.keepOutOfAi);
}

namespace {

struct SheetRun
{
    std::unique_ptr<InspectorCubit> cubit;
    bool suggest = false;
};

QWidget *makeSheet(SheetRun &run, const format::ProjectMeta &meta, bool aiOn)
{
    auto *sheet = new InspectorSheet(*run.cubit, meta, aiOn);
    SheetRun *r = &run;
    sheet->onSuggest = [r, sheet] {
        r->suggest = true;
        for (QWidget *p = sheet->parentWidget(); p; p = p->parentWidget())
            if (auto *dialog = qobject_cast<QDialog *>(p)) {
                dialog->accept();
                break;
            }
    };
    return sheet;
}

ai::AiStart summaryRequest(const data::ProjectSession &session, const QString &nodeId, const QString &keptTitle)
{
    std::optional<format::BinderNode> node;
    if (session.current())
        node = session.current()->structure.find(nodeId);
    const bool folder = node && node->kind == format::NodeKind::Folder;
    ai::AiStart start;
    start.text = ai::AiRequests::summarise(node ? node->title : keptTitle, folder);
    start.command = ai::aiCommand(folder ? u"summariseChapter" : u"summariseScene");
    start.docId = nodeId;
    start.scope = folder ? ai::ScopeKind::Chapter : ai::ScopeKind::Scene;
    start.send = true;
    return start;
}

shell::SheetOptions inspectorSheetOptions()
{
    shell::SheetOptions options;
    options.startFraction = 0.6;
    options.maxFraction = 0.95;
    return options;
}

} // namespace

QCoro::Task<void> showInspectorSheet(QWidget *context, InspectorDeps deps, QString nodeId)
{
    QPointer<QWidget> caller(context);
    auto run = std::make_shared<SheetRun>();
    run->cubit = std::make_unique<InspectorCubit>(deps.binder, nodeId, deps.clock);
    auto loaded = run->cubit->load();
    co_await std::move(loaded);
    if (!caller || !deps.session.current()) {
        run->cubit->close();
        co_return;
    }
    ai::AiRequestCubitPort *ai = deps.settings.state().aiMode != ai::AiMode::Off ? deps.ai : nullptr;
    QWidget *content = makeSheet(*run, deps.session.current()->meta, ai != nullptr);
    auto shown = shell::showSheet(caller, content, inspectorSheetOptions());
    co_await std::move(shown);
    try {
        auto saved = run->cubit->save();
        co_await std::move(saved);
    } catch (const std::exception &) {
        // The edits stay unsaved; the binder's own refusal has told the writer.
    }
    const QString kept = run->cubit->state().title.trimmed();
    run->cubit->close();
    if (run->suggest && ai)
        ai->start(summaryRequest(deps.session, nodeId, kept));
}

} // namespace tolvi::contents::ui
