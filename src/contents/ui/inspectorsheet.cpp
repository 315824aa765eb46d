/*
 * Edits the details of one binder item in a modal sheet: title, synopsis, notes, label, status,
 * narrator and what may read or export it. showInspectorSheet loads an InspectorCubit, builds the
 * sheet around it, waits until it closes and then saves. Controls write to the cubit, and its
 * states come back through refresh to the chips, the switches and the narrator row. That row reads
 * the codex for itself when first shown. A request for an AI synopsis is only noted in SheetRun
 * while the sheet is open and starts after the save.
 */
#include "inspectorsheet.h"

#include "ai/values/aicommand.h"
#include "ai/airequestcubitport.h"
#include "ai/values/airequests.h"
#include "common/clock.h"
#include "common/providers.h"
#include "data/binderrepository.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "glyphs.h"
#include "narration/narrator.h"
#include "shell/ui/planentries.h"
#include "shell/settingscubit.h"
#include "shell/ui/flowlayout.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "shell/ui/tolviswitch.h"
#include "voicelib/voicescubitport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::contents::ui {

namespace {

// The picker's values against the item's own setting: none is "(unset)",
// "outside" is "(outside)", a character's id stays.
QString pickerValueOf(const std::optional<QString> &narratedBy)
{
    if (!narratedBy)
        return QStringLiteral("(unset)");
    if (*narratedBy == u"outside")
        return QStringLiteral("(outside)");
    return *narratedBy;
}

// The inverse of pickerValueOf, so a setting survives the trip to the picker and back: "outside"
// goes out as "(outside)" and returns as "outside", and no setting goes out as "(unset)" and
// returns as nullopt. A change to one function needs its match in the other.
std::optional<QString> narratedByOf(const QString &picked)
{
    if (picked == u"(unset)")
        return std::nullopt;
    if (picked == u"(outside)")
        return QStringLiteral("outside");
    return picked;
}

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
    // The switch is returned without a value, which refresh sets later. Its text is a separate
    // label, so the accessible name has to be given to the switch itself.
    auto *toggle = new shell::TolviSwitch(parent);
    toggle->setObjectName(key);
    toggle->setAccessibleName(text);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    form->addLayout(row);
    return toggle;
}

} // namespace

// The cubit must have loaded before this runs: the text fields take their starting text here, and
// refresh does not write to them. Typing reaches the cubit but is not written back, which leaves
// the cursor alone. The sheet keeps its own copy of meta, because the chips are matched to its
// lists by position.
InspectorSheet::InspectorSheet(InspectorCubit &cubit, format::ProjectMeta meta, bool aiOn, InspectorNarration narration,
                               QWidget *parent)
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
        // makeSheet sets onSuggest only after this constructor has returned, so it is looked up at
        // the click and may be empty.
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
    // A checkable chip flips by itself when clicked, so a click on the chosen one would switch it
    // off; the direct refresh puts it back.
    connect(none, &QAbstractButton::clicked, this, [this] {
        m_cubit.setLabel(std::nullopt);
        refresh(m_cubit.state());
    });
    labelFlow->addWidget(none);
    // This chip must stay first: refresh takes position 0 as no label and position i as label i -
    // 1 of m_meta.
    m_labels << none;
    for (const format::LabelDef &l : m_meta.labels) {
        auto *chip = new shell::ChoiceChip(QStringLiteral("inspector.label.") + l.id, QStringLiteral("● ") + l.name, labels);
        // The lambda gets its own copy, since it runs long after the loop.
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
    // There is no chip for "none" here, so chip i stands for status i, without the offset of the
    // labels.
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

    m_narratedBy = new NarratedByRow(cubit, narration, body);
    form->addWidget(m_narratedBy);

    m_include = switchRow(form, QStringLiteral("inspector.include"), QStringLiteral("Include in export"), {}, body);
    // clicked comes from the user, while setChecked in refresh emits only toggled. Listening to
    // toggled would send each refresh back into the cubit as an edit.
    connect(m_include, &QAbstractButton::clicked, this, [this](bool on) { m_cubit.setIncludeInExport(on); });
    if (aiOn) {
        m_keepOut = switchRow(form, QStringLiteral("inspector.keepOutOfAi"), QStringLiteral("Keep out of AI"),
                              QStringLiteral("AI requests never read this document."), body);
        connect(m_keepOut, &QAbstractButton::clicked, this, [this](bool on) { m_cubit.setKeepOutOfAi(on); });
    }
    form->addStretch(1);
    scroll->setWidget(body);
    m_pages->addWidget(scroll);

    // Must be added second, because refresh chooses between form and notice by index: 0 is the
    // form, 1 is this text.
    auto *gone = new QLabel(QStringLiteral("This item is gone."), m_pages);
    gone->setObjectName(QStringLiteral("inspector.gone"));
    gone->setAlignment(Qt::AlignCenter);
    gone->setMinimumHeight(120);
    m_pages->addWidget(gone);

    // refresh reaches into the pages, the chips, the switches and the narrator row, so it can run
    // only when all of them have been made.
    refresh(state);
    m_sub = cubit.listen([this](const InspectorState &s) { refresh(s); });
}

void InspectorSheet::refresh(const InspectorState &state)
{
    m_pages->setCurrentIndex(state.missing ? 1 : 0);
    // The chips follow the state (also after a tap on the chosen one, which
    // changes no value and so publishes nothing).
    for (qsizetype i = 0; i < m_labels.size(); ++i) {
        // With the labels red and blue and blue chosen, chip 2 is compared with labels.at(1) and
        // goes on. An id that m_meta does not list leaves all chips off, the one for none
        // included.
        const bool on = i == 0 ? !state.label : state.label == m_meta.labels.at(i - 1).id;
        // setChecked does nothing on a button that is not checkable, so this has to come first.
        m_labels[i]->setCheckable(true);
        m_labels[i]->setChecked(on);
    }
    for (qsizetype i = 0; i < m_statuses.size(); ++i) {
        m_statuses[i]->setCheckable(true);
        m_statuses[i]->setChecked(state.status == m_meta.statuses.at(i).id);
    }
    m_include->setChecked(state.includeInExport);
    // The switch is made only when aiOn is true.
    if (m_keepOut)
        m_keepOut->setChecked(state.keepOutOfAi);
    m_narratedBy->refresh(state);
}

namespace {

constexpr char16_t dropGlyph = 0xe5c5; // arrow drop down

QString outsideNarrator() { return QStringLiteral("An outside narrator"); }

// A missing id, "outside" and an id that no listed character has all end in the same text. Until
// the codex has been read, a chosen character is therefore also named as an outside narrator.
QString nameOf(const QList<format::CodexEntry> &characters, const std::optional<QString> &id)
{
    if (id)
        for (const format::CodexEntry &c : characters)
            if (c.id == *id)
                return c.name;
    return outsideNarrator();
}

// The button of the row: the title over the choice, a drop-down mark at its end.
class RowButton : public QAbstractButton
{
public:
    explicit RowButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the mouse enters or leaves, so the tint in paintEvent
        // follows it.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Both hints give the height 56 and the vertical policy is Fixed, so the height stays while
    // the width can shrink to 120.
    QSize sizeHint() const override { return {320, 56}; }
    QSize minimumSizeHint() const override { return {120, 56}; }

protected:
    // Draws only the tint and the mark; the two lines of text are child labels. At a width of 320
    // the mark's box runs from 288 to 316, and the labels end at 280 because of their right margin
    // of 40.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const shell::TolviColors &c = shell::TolviThemeX::colors(this);
        if (isDown() || underMouse() || hasFocus())
            p.fillRect(rect(), shell::tolviColor(c.ink, isDown() ? 0.10 : 0.05));
        p.setFont(glyphFont(24));
        p.setPen(shell::tolviColor(c.muted));
        p.drawText(QRect(width() - 32, 0, 28, height()), Qt::AlignCenter, QString(QChar(dropGlyph)));
    }
};

} // namespace

NarratedByRow::NarratedByRow(InspectorCubit &cubit, InspectorNarration narration, QWidget *parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_narration(narration)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_button = new RowButton(this);
    m_button->setObjectName(QStringLiteral("inspector.narratedBy"));
    m_button->setAccessibleName(QStringLiteral("Narrated by"));
    auto *texts = new QVBoxLayout(m_button);
    texts->setContentsMargins(0, 6, 40, 6);
    texts->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Narrated by"), m_button);
    // Both labels let the mouse through, so a click on the text counts as a click on the button.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_value = new QLabel(m_button);
    m_value->setObjectName(QStringLiteral("inspector.narratedBy.value"));
    m_value->setProperty("tolviRole", QStringLiteral("muted"));
    m_value->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    texts->addWidget(m_value);
    outer->addWidget(m_button);
    // choose runs on as a coroutine after the click has been handled, so its task can be dropped.
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        auto task = choose();
        Q_UNUSED(task);
    });
    // Hidden until refresh finds that a narrator applies. This also puts off reading the codex,
    // which showEvent starts.
    setVisible(false);
}

QList<format::CodexEntry> NarratedByRow::characters() const
{
    QList<format::CodexEntry> out;
    for (const format::CodexEntry &e : m_codex)
        if (e.kind == u"character")
            out << e;
    return out;
}

QString NarratedByRow::choiceText() const
{
    return m_value->text();
}

// The row appears only with a studio voice setup, a picker, an open project and an item that still
// exists. The item must also lie in the draft or the matter, outside the trash, and not be a root.
// The project is read only once the first group of tests has passed, since the pointer or the
// optional may be empty before that.
void NarratedByRow::refresh(const InspectorState &state)
{
    data::ProjectSession *session = m_narration.session;
    const bool studio = m_narration.voices && m_narration.voices->studio() && m_narration.picker;
    const std::optional<data::OpenProject> *project = session ? &session->current() : nullptr;
    bool show = studio && project && project->has_value() && state.node && !state.missing;
    if (show) {
        const format::Structure &structure = (*project)->structure;
        const QString id = state.node->id;
        show = !format::isRoot(state.node->kind) && (structure.isInDraft(id) || structure.isInMatter(id))
               && !structure.isInTrash(id);
    }
    setVisible(show);
    if (!show)
        return;

    const format::ProjectMeta &meta = (*project)->meta;
    const format::Structure &structure = (*project)->structure;
    const QList<format::CodexEntry> cast = characters();
    const QStringList ancestors = structure.ancestorsOf(state.node->id);
    const std::optional<QString> parent = ancestors.isEmpty() ? std::nullopt : std::optional<QString>(ancestors.first());
    // Asked for the parent and not for the item, so the result is what the item would inherit
    // whatever it has set itself. At the top there is no parent, and nullopt is passed.
    const std::optional<QString> inherited = narration::narratorOf(meta, structure, m_codex, parent);
    QString from = QStringLiteral("the book");
    // The walk stops at the first ancestor with a setting of its own, and that one is named as the
    // source. If a folder "Part One" sets a character called Mara, the text becomes "Same as “Part
    // One” (Mara)"; with no such ancestor it says "the book".
    for (const QString &a : ancestors)
        if (const auto node = structure.find(a); node && node->narratedBy) {
            from = u'“' + node->title + u'”';
            break;
        }
    // Kept in a member because choose hands the same words to the picker, even when the item has
    // its own narrator and the label shows something else.
    m_inherit = QStringLiteral("Same as ") + from + QStringLiteral(" (") + nameOf(cast, inherited) + u')';

    if (!state.narratedBy)
        m_value->setText(m_inherit);
    else if (*state.narratedBy == u"outside")
        m_value->setText(outsideNarrator());
    else
        m_value->setText(nameOf(cast, state.narratedBy));
}

// Showing can happen many times, for instance whenever refresh brings the row back, but the codex
// is asked for once. The flag is set before the reading starts, so a second show during the wait
// does not start another.
void NarratedByRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_codexAsked || !m_narration.plan)
        return;
    m_codexAsked = true;
    auto task = readCodex();
    Q_UNUSED(task);
}

QCoro::Task<void> NarratedByRow::readCodex()
{
    // The row may be deleted during the wait. The result therefore goes into a local list first,
    // and members are touched only after the pointer has been tested.
    QPointer<NarratedByRow> self(this);
    QList<format::CodexEntry> codex;
    try {
        auto reading = m_narration.plan->codex();
        codex = co_await reading;
    } catch (const std::exception &) {
        // Without a readable codex the row offers only the outside narrator.
    }
    if (!self)
        co_return;
    m_codex = codex;
    // The names shown so far were worked out with an empty codex, so the row is filled again from
    // the current state.
    refresh(m_cubit.state());
}

// The picker and its function are tested separately, as the entry can exist with nothing to call.
QCoro::Task<void> NarratedByRow::choose()
{
    if (!m_narration.picker || !m_narration.picker->pick)
        co_return;
    QPointer<NarratedByRow> self(this);
    const std::optional<QString> own = m_cubit.state().narratedBy;
    const QString current = pickerValueOf(own);
    auto picking = m_narration.picker->pick(this, characters(), current, m_inherit);
    const std::optional<QString> picked = co_await picking;
    // No value means the picker was left without a choice, and the setting stays as it was. That
    // differs from "(unset)", which is a choice and clears the item's own narrator.
    if (!self || !picked)
        co_return;
    m_cubit.setNarratedBy(narratedByOf(*picked));
}

namespace {

// What one showing of the sheet shares between the coroutine and the sheet's callback. It has to
// outlive the sheet, which refers to the cubit inside it.
struct SheetRun
{
    std::unique_ptr<InspectorCubit> cubit;
    bool suggest = false;
};

QWidget *makeSheet(SheetRun &run, const format::ProjectMeta &meta, bool aiOn, InspectorNarration narration)
{
    auto *sheet = new InspectorSheet(*run.cubit, meta, aiOn, narration);
    SheetRun *r = &run;
    // The click only leaves a mark and closes the sheet. The request has to wait until
    // showInspectorSheet has saved, so that it finds the item with the latest edits.
    sheet->onSuggest = [r, sheet] {
        r->suggest = true;
        // The sheet has no parent when it is made, so the dialog around it can be looked up only
        // at the click. The nearest one is accepted, which ends the wait for the sheet.
        for (QWidget *p = sheet->parentWidget(); p; p = p->parentWidget())
            if (auto *dialog = qobject_cast<QDialog *>(p)) {
                dialog->accept();
                break;
            }
    };
    return sheet;
}

// The item is looked up again after the save, so its title is the one now in the project. If it is
// gone, the kept title is used and the request is made as for a scene, because only a folder that
// was found counts as a chapter.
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

// The session is a reference and so always has an address, while the other three pointers may be
// null; NarratedByRow tests each before it uses it.
InspectorNarration narrationOf(const InspectorDeps &deps)
{
    return InspectorNarration{&deps.session, deps.plan, deps.voices, deps.picker};
}

shell::SheetOptions inspectorSheetOptions()
{
    shell::SheetOptions options;
    options.startFraction = 0.6;
    options.maxFraction = 0.95;
    return options;
}

} // namespace

// deps and nodeId are taken by value because the coroutine goes on after its caller has returned.
// The objects that deps refers to are not copied and must live until the end. run is held here
// throughout, which keeps the cubit alive for the sheet.
QCoro::Task<void> showInspectorSheet(QWidget *context, InspectorDeps deps, QString nodeId)
{
    QPointer<QWidget> caller(context);
    auto run = std::make_shared<SheetRun>();
    run->cubit = std::make_unique<InspectorCubit>(deps.binder, nodeId, deps.clock);
    auto loaded = run->cubit->load();
    co_await std::move(loaded);
    // The calling widget may have been deleted or the project closed during the load. The sheet
    // needs both, so the cubit is closed and nothing is shown.
    if (!caller || !deps.session.current()) {
        run->cubit->close();
        co_return;
    }
    // A null pointer here means no AI at all: the sheet is built without the synopsis button and
    // the AI switch, and no request can start at the end.
    ai::AiRequestCubitPort *ai = deps.settings.state().aiMode != ai::AiMode::Off ? deps.ai : nullptr;
    QWidget *content = makeSheet(*run, deps.session.current()->meta, ai != nullptr, narrationOf(deps));
    auto shown = shell::showSheet(caller, content, inspectorSheetOptions());
    co_await std::move(shown);
    try {
        // Edits are saved however the sheet was closed, since its result is not looked at. The
        // caller is not needed for this and may be gone by now.
        auto saved = run->cubit->save();
        co_await std::move(saved);
    } catch (const std::exception &) {
        // The edits stay unsaved; the binder's own refusal has told the writer.
    }
    // Read before the cubit is closed, as the title to fall back on should the item no longer be
    // found.
    const QString kept = run->cubit->state().title.trimmed();
    run->cubit->close();
    // Comes last, after the save, and also runs when the save has failed.
    if (run->suggest && ai)
        ai->start(summaryRequest(deps.session, nodeId, kept));
}

editor::InspectorSheetEntry inspectorSheetEntry(const Providers &providers)
{
    // The entry keeps a reference to providers and looks the services up at each call, so
    // providers must outlive the entry.
    return {[&providers](QWidget *context, const QString &docId) {
        auto *binder = providers.find<data::BinderRepository>();
        auto *session = providers.find<data::ProjectSession>();
        auto *settings = providers.find<shell::SettingsCubit>();
        auto *clock = providers.find<Clock>();
        // These four are required, since InspectorDeps holds them by reference. The AI port, the
        // plan, the voices and the picker may be missing, and then only the parts of the sheet
        // that need them are left out.
        if (!binder || !session || !settings || !clock) {
            if (context) {
                shell::SnackBarContent content;
                content.text = QStringLiteral("The inspector is not available in this build yet.");
                content.key = QStringLiteral("inspector.unavailable");
                shell::SnackBarArea::of(context).show(std::move(content));
            }
            return;
        }
        InspectorDeps deps{*binder, *session, *settings, *clock, providers.find<ai::AiRequestCubitPort>()};
        deps.plan = providers.find<data::PlanRepository>();
        deps.voices = providers.find<voicelib::VoicesCubitPort>();
        deps.picker = providers.find<plan::NarratorPickerEntry>();
        // The sheet runs on by itself after this returns; its task is not needed.
        auto task = showInspectorSheet(context, deps, docId);
        Q_UNUSED(task);
    }};
}

} // namespace tolvi::contents::ui
