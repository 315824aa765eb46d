/*
 * Builds the bottom sheet in which a writer composes one AI request and follows it while it runs.
 * The request itself lives in the requests holder: the widgets send edits there, and its listener
 * brings each new state back through onState, which updates the field, closes the sheet or redraws
 * it with refresh. Dictation and settings changes lead to refresh as well. The m_syncing flag
 * marks changes made by code, so they are not sent back as the writer's own. showAiRequestSheet
 * puts the sheet up, waits for it to close and settles what happens to a request that is still
 * open.
 */
#include "airequestsheet.h"
#include "viewparts.h"

#include "ai/aihistory.h"
#include "ai/airequestcubit.h"
#include "shell/ui/compactchip.h"
#include "shell/ui/flowlayout.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/segmentedbutton.h"
#include "shell/ui/tolviswitch.h"
#include "shell/ui/tolvitheme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvi::ai {

namespace {

const QString fullAiNotice = QStringLiteral("That needs Full AI. Switch in Manage?");

// One choice of the "Acts on" row: the text on the segment and the key handed to the segmented
// button with it.
struct ScopeSegment
{
    const char16_t *label;
    const char16_t *key;
};
// The order is part of the code: segment 0 means no project-wide target, and segment n stands for
// ScopeKind(n - 1). Moving a row here without moving the enum value would send another scope than
// the one the writer sees.
inline constexpr ScopeSegment scopeSegments[] = {
    {u"Paragraph", u"ai.scope.paragraph"},
    {u"Scene", u"ai.scope.scene"},
    {u"Chapter", u"ai.scope.chapter"},
    {u"Whole book", u"ai.scope.book"},
};
// Book has to be the last scope, with the value 2: 2 + 2 makes the four segments. A scope added
// before Book without its segment stops the build, but a mere swap of two rows is not noticed.
static_assert(std::size(scopeSegments) == 2 + int(ScopeKind::Book));

using views::label;
using views::textButton;
using views::thinProgress;
using views::tintedBox;

// Gives the line under the field and says through isError, which must not be null, whether it is a
// problem. The flag starts as true and only the default case takes it back, so a new error status
// needs its own case. Without an error the result is the partial text, which may be empty; refresh
// then hides the line.
QString heardText(const dictation::DictationState &d, bool *isError)
{
    using dictation::DictationStatus;
    *isError = true;
    switch (d.status) {
    case DictationStatus::PermissionDenied:
        return QStringLiteral("Tolvi isn\u2019t allowed to use the microphone.");
    case DictationStatus::Unavailable:
        return QStringLiteral("No speech recogniser is available.");
    case DictationStatus::Error:
        return QStringLiteral("The microphone stopped. Tap it to try again.");
    default:
        *isError = false;
        return d.partial;
    }
}

// The warning level as the settings write amounts.
QString usd(double amount)
{
    // Two decimals whatever the amount, so 0.5 reads US$0.50. QString::number does not follow the
    // locale, so the decimal sign stays a point.
    return QStringLiteral("US$") + QString::number(amount, 'f', 2);
}

} // namespace

// Seven examples fit both modes. Full adds two that ask for new or changed prose, which makes
// nine; otherwise one spelling request makes eight. The place in the list ends up in the button's
// object name, so inserting an example in the middle renames those after it.
QStringList AiRequestSheet::examples(AiMode mode)
{
    QStringList list{
        QStringLiteral("split this chapter into two at the fountain scene"),
        QStringLiteral("write a synopsis for every chapter that has none"),
        QStringLiteral("mark chapters 1 to 3 as revised"),
        QStringLiteral("find every scene where Mara is on the ferry"),
        QStringLiteral("check that the old man's name is consistent"),
        QStringLiteral("make a mind-map branch from my chapter 4 notes"),
        QStringLiteral("tag each scene with its point-of-view character"),
    };
    if (mode == AiMode::Full)
        list << QStringLiteral("flesh that out") << QStringLiteral("revise this paragraph to active voice");
    else
        list << QStringLiteral("fix the spelling in this paragraph");
    return list;
}

// Builds every widget once and leaves the texts and visibility that depend on the state to
// refresh. The phase and text are read from m_services because the services parameter has been
// moved from by then; m_services must therefore be declared before them in the class.
AiRequestSheet::AiRequestSheet(AiHostServices services, shell::Router *router, QWidget *parent)
    : QScrollArea(parent)
    , m_services(std::move(services))
    , m_router(router)
    , m_phase(m_services.requests.state().phase)
    , m_text(m_services.requests.state().text)
    , m_body(new QWidget)
{
    setObjectName(QStringLiteral("ai.sheet"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The scroll area itself takes no focus, so Tab goes from one control to the next without
    // stopping on the frame around them.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(20, 4, 20, 16);
    column->setSpacing(12);

    // Header and mode line.
    auto *header = new QHBoxLayout;
    auto *mark = label(QStringLiteral("\u2728"), QString(), m_body, 20);
    auto *title = label(QStringLiteral("Ask the assistant"), QStringLiteral("ai.title"), m_body);
    title->setFont(shell::literataFont(22, QFont::Bold));
    header->addWidget(mark);
    header->addWidget(title, 1);
    column->addLayout(header);
    m_mode = label(QString(), QStringLiteral("ai.mode"), m_body, 13);
    shell::themeLabelText(m_mode, &shell::TolviColors::muted);
    column->addWidget(m_mode);

    // The request field with the microphone and history at its end.
    shell::TextFieldOptions options;
    options.minLines = 1;
    options.maxLines = 3;
    options.keyboardType = shell::TextInputType::Multiline;
    options.textCapitalization = shell::TextCapitalization::Sentences;
    options.textInputAction = shell::TextInputAction::Send;
    // Only the writer's typing goes to the holder. Text set by putText, onState or this
    // constructor runs with m_syncing on and is skipped here.
    options.onChanged = [this](const QString &text) {
        if (!m_syncing)
            m_services.requests.setText(text);
    };
    m_field = shell::safeTextField({QString(), QStringLiteral("What would you like? e.g. write a synopsis for every chapter")},
                                   QStringLiteral("ai.request"), options, m_body);
    // The field starts with the request's text; that is no change of it (a
    // failed request would otherwise go back to composing).
    m_syncing = true;
    m_field->setText(m_text);
    m_field->moveCaretToEnd();
    m_syncing = false;
    if (QPlainTextEdit *edit = m_field->textEdit()) {
        // The filter sees Enter before the editor does and turns it into a send. With Tab set to
        // change the focus, the key moves along the chain of fixTabOrder and puts no tab character
        // into the request.
        edit->installEventFilter(this);
        edit->setTabChangesFocus(true);
        // A long request scrolls inside its three lines; the sheet keeps its width.
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    connect(m_field, &shell::SafeTextField::submitted, this, [this] { submit(); });
    m_mic = new QToolButton(m_body);
    m_mic->setObjectName(QStringLiteral("ai.mic"));
    m_mic->setAutoRaise(true);
    m_mic->setFocusPolicy(Qt::StrongFocus);
    m_mic->setFixedSize(40, 40);
    connect(m_mic, &QToolButton::clicked, this, [this] { toggleMic(); });
    m_history = new QToolButton(m_body);
    m_history->setObjectName(QStringLiteral("ai.history"));
    m_history->setToolTip(QStringLiteral("Earlier instructions"));
    m_history->setText(QStringLiteral("\u21ba"));
    m_history->setAutoRaise(true);
    m_history->setFocusPolicy(Qt::StrongFocus);
    m_history->setFixedSize(40, 40);
    connect(m_history, &QToolButton::clicked, this, [this] { pickHistory(); });
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_mic, 0, Qt::AlignBottom);
    fieldRow->addWidget(m_history, 0, Qt::AlignBottom);
    column->addLayout(fieldRow);

    m_heard = label(QString(), QStringLiteral("ai.heard"), m_body);
    QFont italic = m_heard->font();
    italic.setItalic(true);
    m_heard->setFont(italic);
    m_voiceHint = label(QStringLiteral("Say \u201cedit send\u201d to send it, or \u201cedit cancel\u201d."),
                        QStringLiteral("ai.voiceHint"), m_body, 13);
    shell::themeLabelText(m_voiceHint, &shell::TolviColors::muted);
    column->addWidget(m_heard);
    column->addWidget(m_voiceHint);

    // Starts with an empty layout; the first refresh fills it through rebuildExamples.
    m_examples = new QWidget(m_body);
    new QVBoxLayout(m_examples);
    m_examples->layout()->setContentsMargins(0, 0, 0, 0);
    m_examples->layout()->setSpacing(0);
    column->addWidget(m_examples);

    // Full AI needed, or the scope.
    auto *needsText = label(fullAiNotice, QString(), m_body);
    m_needsFullAi = tintedBox(needsText, &shell::TolviColors::primary, m_body);
    m_needsFullAi->setObjectName(QStringLiteral("ai.needsFullAi"));
    m_switchMode = textButton(QStringLiteral("Settings"), QStringLiteral("ai.switchMode"), m_needsFullAi);
    m_needsFullAi->layout()->addWidget(m_switchMode);
    // The router is copied to a local first: dismiss can change the phase, which closes this sheet
    // through onState, and what follows should not depend on a member of the sheet.
    connect(m_switchMode, &QPushButton::clicked, this, [this] {
        QPointer<shell::Router> router = m_router;
        m_services.requests.dismiss();
        if (router)
            router->push(QStringLiteral("/settings"));
    });
    column->addWidget(m_needsFullAi);

    m_scopeRow = new QWidget(m_body);
    auto *scopeColumn = new QVBoxLayout(m_scopeRow);
    scopeColumn->setContentsMargins(0, 0, 0, 0);
    scopeColumn->setSpacing(6);
    auto *actsOn = label(QStringLiteral("Acts on"), QString(), m_scopeRow, 13);
    shell::themeLabelText(actsOn, &shell::TolviColors::muted);
    scopeColumn->addWidget(actsOn);
    QList<shell::SegmentedButton::Segment> segments;
    for (const ScopeSegment &s : scopeSegments)
        segments.append({QString::fromUtf16(s.label), QString::fromUtf16(s.key)});
    m_scope = new shell::SegmentedButton(segments, 0);
    m_scope->setObjectName(QStringLiteral("ai.scope"));
    // Sideways when the sheet is narrower than the four segments.
    auto *scopeScroll = new QScrollArea(m_scopeRow);
    scopeScroll->setObjectName(QStringLiteral("ai.scope.scroll"));
    scopeScroll->setFrameShape(QFrame::NoFrame);
    scopeScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scopeScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scopeScroll->setWidget(m_scope);
    scopeScroll->setFixedHeight(m_scope->sizeHint().height() + 14);
    scopeScroll->setFocusPolicy(Qt::NoFocus);
    scopeColumn->addWidget(scopeScroll);
    // Paragraph clears the target; the others are shifted down by one, so Chapter at index 2
    // becomes ScopeKind(1). The m_syncing check keeps the selection that refresh sets from
    // counting as a choice of the writer.
    connect(m_scope, &shell::SegmentedButton::selectedChanged, this, [this](int index) {
        if (m_syncing)
            return;
        if (index == 0)
            m_services.requests.setTarget(std::nullopt);
        else
            m_services.requests.setTarget(ScopeKind(index - 1));
    });
    // Belongs to the project-wide scopes: refresh hides this row while the request acts on a
    // paragraph.
    m_planRow = new QWidget(m_scopeRow);
    auto *planLayout = new QHBoxLayout(m_planRow);
    planLayout->setContentsMargins(0, 4, 0, 0);
    auto *planTexts = new QVBoxLayout;
    planTexts->setSpacing(2);
    planTexts->addWidget(label(QStringLiteral("Include Plan and notes"), QString(), m_planRow));
    auto *planSubtitle =
        label(QStringLiteral("Plan notes, the mind map, and your characters and places"), QString(), m_planRow, 13);
    shell::themeLabelText(planSubtitle, &shell::TolviColors::muted);
    planTexts->addWidget(planSubtitle);
    planLayout->addLayout(planTexts, 1);
    m_includePlan = new shell::TolviSwitch(m_planRow);
    m_includePlan->setObjectName(QStringLiteral("ai.includePlan"));
    m_includePlan->setCheckable(true);
    planLayout->addWidget(m_includePlan, 0, Qt::AlignVCenter);
    connect(m_includePlan, &QAbstractButton::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_services.requests.setIncludePlan(on);
    });
    scopeColumn->addWidget(m_planRow);
    column->addWidget(m_scopeRow);

    // What is sent with it.
    m_context = new QWidget(m_body);
    auto *contextColumn = new QVBoxLayout(m_context);
    contextColumn->setContentsMargins(0, 0, 0, 0);
    contextColumn->setSpacing(6);
    m_contextLoading = thinProgress(m_context);
    m_contextLoading->setObjectName(QStringLiteral("ai.context.loading"));
    m_contextCaption = label(QStringLiteral("Sent with it"), QString(), m_context, 13);
    shell::themeLabelText(m_contextCaption, &shell::TolviColors::muted);
    m_chips = new QWidget(m_context);
    m_chips->setObjectName(QStringLiteral("ai.chips"));
    m_chipFlow = new shell::FlowLayout(m_chips, 6);
    m_fullRequest = textButton(QStringLiteral("Show full request"), QStringLiteral("ai.fullRequest"), m_context);
    connect(m_fullRequest, &QPushButton::clicked, this, [this] { showFullRequest(); });
    contextColumn->addWidget(m_contextLoading);
    contextColumn->addWidget(m_contextCaption);
    contextColumn->addWidget(m_chips);
    contextColumn->addWidget(m_fullRequest, 0, Qt::AlignLeft);
    column->addWidget(m_context);

    // The cost.
    m_estimate = label(QString(), QStringLiteral("ai.estimate"), m_body);
    m_warn = label(QString(), QStringLiteral("ai.warn"), m_body, 12);
    shell::themeLabelText(m_warn, &shell::TolviColors::warning);
    m_estimateHint = label(QStringLiteral("Type a request to see its cost."), QStringLiteral("ai.estimate.hint"), m_body, 13);
    shell::themeLabelText(m_estimateHint, &shell::TolviColors::muted);
    column->addWidget(m_estimate);
    column->addWidget(m_warn);
    column->addWidget(m_estimateHint);

    // refresh shows and hides the tinted box through m_error->parentWidget(), so the label has to
    // stay a direct child of the box. With another widget in between, an empty box would remain on
    // the sheet.
    m_error = label(QString(), QString(), m_body);
    QWidget *errorBox = tintedBox(m_error, &shell::TolviColors::accent, m_body);
    errorBox->setObjectName(QStringLiteral("ai.error"));
    column->addWidget(errorBox);

    m_progressRow = new QWidget(m_body);
    auto *progressColumn = new QVBoxLayout(m_progressRow);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(6);
    progressColumn->addWidget(thinProgress(m_progressRow));
    m_progress = label(QString(), QStringLiteral("ai.progress"), m_progressRow, 13);
    shell::themeLabelText(m_progress, &shell::TolviColors::muted);
    progressColumn->addWidget(m_progress);
    column->addWidget(m_progressRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_body);
    m_cancel->setObjectName(QStringLiteral("ai.cancel"));
    m_cancel->setProperty("tolviRole", QStringLiteral("text"));
    shell::themeButtonText(m_cancel, &shell::TolviColors::primary);
    m_send = new QPushButton(QStringLiteral("Send"), m_body);
    m_send->setObjectName(QStringLiteral("ai.send"));
    m_send->setProperty("tolviRole", QStringLiteral("filled"));
    // During a run the button stops the run; otherwise it gives the request up. It does not close
    // the sheet itself: that follows in onState if the new phase is one that ends the sheet.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (state().phase == AiPhase::Running)
            m_services.requests.cancel();
        else
            m_services.requests.dismiss();
    });
    connect(m_send, &QPushButton::clicked, this, [this] { submit(); });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    column->addLayout(buttons);
    column->addStretch(1);
    // The body had no parent until now; from here on the scroll area owns it. It is set after its
    // layout, as QScrollArea needs the layout in place to size the widget.
    setWidget(m_body);

    // The subscriptions come after all the widgets because their callbacks end in refresh, which
    // touches nearly every one of them, and in fixTabOrder, which links them.
    m_sub = m_services.requests.listen([this](const AiRequestState &s) { onState(s); });
    m_dictationSub = m_services.dictation.listenDictation([this](const dictation::DictationState &) { refresh(); });
    m_settingsSub = m_services.settings.listen([this](const data::AppSettings &) { refresh(); });
    refresh();
    // Only an empty request that is not spoken asks for typing at once. With text already there,
    // or with voice on, the focus is left where it is.
    if (state().text.isEmpty() && !state().voice)
        m_field->setFocus();
}

// Stops the dictation only if this sheet started it and it still runs; a dictation that was
// already going when the microphone was tapped is left alone. The dictation holder must therefore
// still exist when the sheet is destroyed.
AiRequestSheet::~AiRequestSheet()
{
    if (m_micStarted && m_services.dictation.dictationState().active())
        m_services.dictation.addDictation(dictation::DictationStopRequested{});
}

// Read from the holder on every call. The sheet remembers just the phase and text beside it, so
// that onState can tell whether either has moved.
const AiRequestState &AiRequestSheet::state() const
{
    return m_services.requests.state();
}

// A scroll area's own hint is capped and would make the sheet too low for a long body, so the
// body's hint is used, with 2 pixels added to the height.
QSize AiRequestSheet::sizeHint() const
{
    return m_body->sizeHint() + QSize(0, 2);
}

// Both parts are needed: dictation may be active for something other than this request, and a
// spoken request keeps its voice flag after the microphone has stopped.
bool AiRequestSheet::listening() const
{
    return state().voice && m_services.dictation.dictationState().active();
}

// Takes a new state from the holder. Changes of scope, chips or cost go straight to refresh; a new
// phase or text is first remembered and brought into the field. Idle and the three result phases
// then close the sheet without another redraw, while Composing, Running and Failed keep it open.
void AiRequestSheet::onState(const AiRequestState &s)
{
    if (s.phase != m_phase || s.text != m_text) {
        m_phase = s.phase;
        m_text = s.text;
        // Dictated words and texts set elsewhere come in; a field that agrees
        // after cleaning ("edit shorten this") is left as the writer typed it.
        if (AiRequestCubit::clean(m_field->text()) != s.text) {
            m_syncing = true;
            m_field->setText(s.text);
            m_field->moveCaretToEnd();
            m_syncing = false;
        }
        if (s.phase == AiPhase::Idle || s.phase == AiPhase::Proposal || s.phase == AiPhase::Changeset
            || s.phase == AiPhase::Answer) {
            closeSheet();
            return;
        }
    }
    refresh();
}

// Looks upwards for the dialog that holds the sheet and rejects it, which ends the wait in
// showAiRequestSheet. m_closing is set before the reject, so another state arriving while the
// dialog closes does not reject it twice. If no dialog is found the flag stays off and a later
// call can try again.
void AiRequestSheet::closeSheet()
{
    if (m_closing)
        return;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *sheet = qobject_cast<shell::TolviDialog *>(w)) {
            m_closing = true;
            sheet->reject();
            return;
        }
}

// Sets every changing widget from the three holders, with no regard to what changed, so it may be
// called at any time after construction. The costly parts guard themselves: the examples by mode,
// the chips by their signature and the fitting by height.
void AiRequestSheet::refresh()
{
    const AiRequestState &s = state();
    const data::AppSettings settings = m_services.settings.state();
    const bool running = s.phase == AiPhase::Running;
    const bool needsFullAi = s.kind == RequestKind::NeedsFullAi;
    const bool projectWide = s.kind == RequestKind::ProjectWide;
    const bool blank = s.text.trimmed().isEmpty();

    m_mode->setText(label(s.mode) + QStringLiteral(" \u00b7 ")
                    + (s.mode == AiMode::Full ? QStringLiteral("may suggest new prose, always as a proposal")
                                              : QStringLiteral("never writes your story")));

    m_mic->setVisible(settings.voiceOn && !running);
    const bool isListening = listening();
    m_mic->setText(isListening ? QStringLiteral("\u25cf") : QStringLiteral("\u25cb"));
    m_mic->setToolTip(isListening ? QStringLiteral("Stop listening") : QStringLiteral("Say your request"));
    m_mic->setChecked(isListening);
    m_history->setVisible(!m_services.history.all().isEmpty());

    bool heardIsError = false;
    const QString heard = heardText(m_services.dictation.dictationState(), &heardIsError);
    m_heard->setText(heard);
    shell::themeLabelText(m_heard, heardIsError ? &shell::TolviColors::accent : &shell::TolviColors::muted);
    m_heard->setVisible(s.voice && !running && !heard.isEmpty());
    m_voiceHint->setVisible(s.voice && !running);

    // No mode is remembered before the first build, which differs from any real mode, so the first
    // refresh always builds the list.
    if (m_examplesMode != s.mode)
        rebuildExamples();
    // Tests the raw text where the cost hint tests the trimmed one: a single space hides the
    // examples but still leaves the hint, as there is nothing to price yet.
    m_examples->setVisible(s.text.isEmpty());

    m_needsFullAi->setVisible(needsFullAi);
    m_scopeRow->setVisible(!needsFullAi);
    // Selecting a segment or setting the switch can emit the same signals as a click. Without the
    // flag each redraw would write the target and the plan choice back to the holder, which could
    // lead to another redraw.
    m_syncing = true;
    // Paragraph can be chosen only while the request knows a paragraph to act on.
    m_scope->segment(0)->setEnabled(s.paragraphId.has_value());
    // The reverse of the mapping in the selection handler: Book, with the value 2, selects segment
    // 3, and a request that is not project-wide selects segment 0.
    m_scope->setSelected(projectWide ? 1 + int(s.scopeKind) : 0);
    m_scope->setEnabled(!running);
    m_planRow->setVisible(projectWide);
    m_includePlan->setChecked(s.includePlan);
    m_includePlan->setEnabled(!running);
    m_syncing = false;

    // Chips belong to a request about a paragraph. A project-wide one shows its scope and plan
    // switch instead, and an empty one has nothing to send yet.
    const bool showContext = !needsFullAi && !projectWide && !s.text.isEmpty();
    const bool loading = s.loadingContext && !running;
    // The area appears only when it has something in it, the loading bar or at least one block, so
    // that no empty gap is left in the column.
    m_context->setVisible(showContext && (loading || !s.blocks.isEmpty()));
    m_contextLoading->setVisible(loading);
    for (QWidget *w : {static_cast<QWidget *>(m_contextCaption), m_chips, static_cast<QWidget *>(m_fullRequest)})
        w->setVisible(!loading && !s.blocks.isEmpty());
    // While the context loads, the chips of the last one stay as they are, hidden, and are
    // compared with the new blocks when loading ends.
    if (showContext && !loading)
        rebuildChips();

    const std::optional<QString> estimate = s.estimateLabel();
    // During a run the estimate stays even if the text is blank. The warning below depends on the
    // same value, so it never stands without the amount it speaks of.
    const bool showEstimate = (!blank || running) && estimate && !needsFullAi;
    m_estimate->setVisible(showEstimate);
    if (estimate)
        m_estimate->setText(QStringLiteral("Estimate: ") + *estimate);
    m_warn->setVisible(showEstimate && s.warn);
    m_warn->setText(QStringLiteral("That could cost more than your warning level (") + usd(settings.aiWarnUsd)
                    + QStringLiteral("). A smaller scope costs less."));
    m_estimateHint->setVisible(blank && !running);

    m_error->setText(s.error.value_or(QString()));
    m_error->parentWidget()->setVisible(s.error.has_value());
    m_progressRow->setVisible(running);
    m_progress->setText(s.progress.value_or(QStringLiteral("Working\u2026")));

    m_send->setText(running ? QStringLiteral("Working\u2026") : QStringLiteral("Send"));
    m_send->setEnabled(!running && !needsFullAi && !blank);

    // The sheet opened at the height of what showed then; chips and lines
    // that came later open it further (within its 80 %).
    const int wanted = m_body->sizeHint().height();
    // Fits the sheet only when the body's height has changed, not at each keystroke or heard word.
    // On the call from the constructor there is no bottom sheet above this widget yet, so that
    // pass just records the height.
    if (wanted != m_fittedHeight) {
        m_fittedHeight = wanted;
        // A scroll area tells nobody of its content's size: the sheet's
        // layout learns it here.
        updateGeometry();
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *sheet = qobject_cast<shell::BottomSheet *>(w)) {
                sheet->fitContent();
                break;
            }
    }
}

// Replaces the example buttons with those of the current mode. The caption is found by its object
// name and used again; only the buttons are made anew.
void AiRequestSheet::rebuildExamples()
{
    m_examplesMode = state().mode;
    qDeleteAll(m_exampleButtons);
    m_exampleButtons.clear();
    auto *caption = m_examples->findChild<QLabel *>(QStringLiteral("ai.examples.caption"));
    if (!caption) {
        caption = label(QStringLiteral("Try"), QStringLiteral("ai.examples.caption"), m_examples, 13);
        shell::themeLabelText(caption, &shell::TolviColors::muted);
    }
    // Deleting a layout item does not delete its widget, so the caption survives this and goes
    // back in as the first row.
    while (m_examples->layout()->count())
        delete m_examples->layout()->takeAt(0);
    m_examples->layout()->addWidget(caption);
    const QStringList list = examples(*m_examplesMode);
    for (int i = 0; i < list.size(); ++i) {
        const QString text = list.at(i);
        auto *button = textButton(QStringLiteral("\u201c") + text + QStringLiteral("\u201d"),
                                  QStringLiteral("ai.example.") + QString::number(i), m_examples);
        button->setFont(shell::literataFont(15));
        shell::themeButtonText(button, &shell::TolviColors::ink);
        // The text is captured by value, as the list it comes from ends with this method.
        connect(button, &QPushButton::clicked, this, [this, text] { putText(text); });
        m_examples->layout()->addWidget(button);
        qobject_cast<QVBoxLayout *>(m_examples->layout())->setAlignment(button, Qt::AlignLeft);
        m_exampleButtons.append(button);
    }
    // New widgets join the end of the Tab order, so the chain has to be laid again after they are
    // made.
    fixTabOrder();
}

// Shows one chip for each context block, in the order of s.blocks, and does nothing when labels
// and choices are as before.
void AiRequestSheet::rebuildChips()
{
    const AiRequestState &s = state();
    QString signature;
    // Each block adds its label, a plus or minus for kept or left out, and a separator. "Scene"
    // kept and "Notes" left out give "Scene+" and "Notes-", each followed by U+001F, so toggling
    // one chip is enough to change the signature.
    for (int i = 0; i < s.blocks.size(); ++i)
        signature += s.blocks.at(i).label + (s.removed.contains(i) ? u'-' : u'+') + u'\x1f';
    // Typing refreshes the sheet often; leaving equal chips in place spares the rebuild and keeps
    // the focus and tooltip on them.
    if (signature == m_chipsSignature)
        return;
    m_chipsSignature = signature;
    const QWidget *focused = m_chips->focusWidget();
    // The focus is remembered as an object name because the widget does not outlive the rebuild:
    // if ai.chip.2 had it, the new chip at index 2 gets it.
    const QString focusKey = focused && m_chips->isAncestorOf(focused) ? focused->objectName() : QString();
    while (QLayoutItem *item = m_chipFlow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < s.blocks.size(); ++i) {
        const ContextBlock &block = s.blocks.at(i);
        const QString key = QStringLiteral("ai.chip.") + QString::number(i);
        using Form = shell::CompactChip::Form;
        // The target is what the request acts on, so its chip is plain, has no click handler and
        // is never drawn as left out, even if its index is in the removed set.
        const bool target = block.kind == ContextKind::Target;
        const bool leftOut = !target && s.removed.contains(i);
        auto *chip = new shell::CompactChip(key, block.label, target ? Form::Plain : leftOut ? Form::LeftOut : Form::Removable,
                                            m_chips);
        if (target) {
            chip->setToolTip(QStringLiteral("Always included"));
        } else {
            chip->setToolTip(leftOut ? QStringLiteral("Left out: tap to include it")
                                     : QStringLiteral("Included: tap to leave it out"));
            if (!leftOut)
                chip->icon()->setToolTip(QStringLiteral("Leave it out"));
            connect(chip, &QAbstractButton::clicked, this, [this, i] { m_services.requests.toggleChip(i); });
        }
        m_chipFlow->addWidget(chip);
        if (key == focusKey)
            chip->setFocus();
    }
    fixTabOrder();
}

// Links the controls pair by pair in the order they stand on the sheet. It runs whenever examples
// or chips are rebuilt and needs every fixed control to exist. Hidden controls can stay in the
// chain, since Qt passes over them when tabbing.
void AiRequestSheet::fixTabOrder()
{
    QList<QWidget *> chain{m_field->editor(), m_mic, m_history};
    for (QPushButton *b : std::as_const(m_exampleButtons))
        chain << b;
    chain << m_switchMode;
    for (int i = 0; i < m_scope->count(); ++i)
        chain << m_scope->segment(i);
    chain << m_includePlan;
    for (int i = 0; i < m_chipFlow->count(); ++i)
        if (QWidget *w = m_chipFlow->itemAt(i)->widget())
            chain << w;
    chain << m_fullRequest << m_cancel << m_send;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

// Returning true keeps the editor from also adding a line break for the Enter that sends. Every
// other key and event goes on to the base class, Shift+Enter among them.
bool AiRequestSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field->textEdit() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keyboard's action is Send: Enter sends, Shift+Enter breaks the line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submit();
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

// Reached from the Send button, from Enter and from the field's submitted signal. The last two do
// not pass the button, so the conditions that disable it are checked again: no second send during
// a run, none that needs Full AI and none of blanks alone.
void AiRequestSheet::submit()
{
    const AiRequestState &s = state();
    if (s.phase == AiPhase::Running || s.kind == RequestKind::NeedsFullAi || s.text.trimmed().isEmpty())
        return;
    m_services.requests.send();
}

// Fills in a whole text from an example or the history. The field is set first and quietly, then
// the holder is told once; when the state comes back, onState finds a field that agrees and leaves
// it and its caret alone.
void AiRequestSheet::putText(const QString &text)
{
    m_syncing = true;
    m_field->setText(text);
    m_field->moveCaretToEnd();
    m_syncing = false;
    m_services.requests.setText(text);
}

// Stops when the request is listening, and otherwise makes it a spoken one. A dictation that
// already runs is joined instead of started again, and m_micStarted is not set for it, so the
// destructor will not stop what the sheet did not start.
void AiRequestSheet::toggleMic()
{
    if (listening()) {
        m_services.dictation.addDictation(dictation::DictationStopRequested{});
        m_micStarted = false;
        return;
    }
    m_services.requests.listenByVoice();
    if (QWidget *editor = m_field->editor())
        editor->clearFocus();
    if (!m_services.dictation.dictationState().active()) {
        m_services.dictation.addDictation(dictation::DictationStartRequested{});
        m_micStarted = true;
    }
    refresh();
}

// Lets the writer pick or remove an earlier instruction in a second sheet. As a coroutine it can
// outlast this sheet, so the alive token is taken before the wait, and members are used after it
// only if the token still holds.
QCoro::Task<void> AiRequestSheet::pickHistory()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    AiHistory &history = m_services.history;
    auto *picker = new QWidget;
    auto *column = new QVBoxLayout(picker);
    column->setContentsMargins(20, 4, 20, 16);
    auto *title = label(QStringLiteral("Earlier instructions"), QStringLiteral("ai.history.title"), picker);
    title->setFont(shell::literataFont(20, QFont::Bold));
    column->addWidget(title);
    auto *list = new QWidget(picker);
    list->setObjectName(QStringLiteral("ai.history.list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list);
    column->addStretch(1);
    // Shared by the click handlers and this coroutine. It stays empty when the picker is closed
    // without a pick, and the request is then left as it was.
    auto chosen = std::make_shared<std::optional<QString>>();
    auto fill = std::make_shared<std::function<void()>>();
    *fill = [list, rows, &history, chosen, fill, picker] {
        while (QLayoutItem *item = rows->takeAt(0)) {
            // The fill may run from the click of a remove button inside one of these rows, so the
            // row is deleted later, once that handler has returned.
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        const QStringList entries = history.all();
        for (int i = 0; i < entries.size(); ++i) {
            const QString text = entries.at(i);
            // Keys follow the position and are given anew at each fill: after the first entry is
            // removed, the one that was ai.history.1 becomes ai.history.0.
            const QString key = QStringLiteral("ai.history.") + QString::number(i);
            auto *row = new QWidget(list);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *pick = new QPushButton(row);
            pick->setObjectName(key);
            pick->setProperty("tolviRole", QStringLiteral("text"));
            // Up to three lines of the text.
            const QString shown = text.section(u'\n', 0, 2);
            // Only the text on the button is shortened; the tooltip and the pick carry the whole
            // instruction.
            pick->setText(QFontMetrics(pick->font()).elidedText(shown, Qt::ElideRight, 460));
            pick->setToolTip(text);
            auto *remove = new QToolButton(row);
            remove->setObjectName(key + QStringLiteral(".remove"));
            remove->setText(QStringLiteral("\u00d7"));
            remove->setToolTip(QStringLiteral("Remove from the list"));
            remove->setAutoRaise(true);
            layout->addWidget(pick, 1);
            layout->addWidget(remove);
            rows->addWidget(row);
            // The choice is stored before the dialog is accepted, because closing it lets the
            // waiting coroutine go on and read it.
            QObject::connect(pick, &QPushButton::clicked, picker, [picker, chosen, text] {
                *chosen = text;
                for (QWidget *w = picker->parentWidget(); w; w = w->parentWidget())
                    if (auto *sheet = qobject_cast<shell::TolviDialog *>(w)) {
                        sheet->accept();
                        return;
                    }
            });
            // Removes by text and not by index, then fills the list again. When the last entry
            // goes, the picker closes instead of showing an empty list.
            QObject::connect(remove, &QToolButton::clicked, picker, [picker, &history, text, fill] {
                history.remove(text);
                if (history.all().isEmpty()) {
                    for (QWidget *w = picker->parentWidget(); w; w = w->parentWidget())
                        if (auto *sheet = qobject_cast<shell::TolviDialog *>(w)) {
                            sheet->reject();
                            return;
                        }
                }
                (*fill)();
            });
        }
    };
    (*fill)();
    auto showing = shell::showSheet(this, picker, {});
    co_await showing;
    // The fill function holds itself; let it go with the picker.
    *fill = nullptr;
    if (!alive)
        co_return;
    if (*chosen)
        putText(**chosen);
    // The sheet does not listen to the history, so this is what hides the history button when the
    // last entry was removed in the picker.
    refresh();
}

// Shows the request text as it is at the moment of opening; later changes do not reach the dialog.
// Nothing of the sheet is used after the wait, so no alive token is needed here.
QCoro::Task<void> AiRequestSheet::showFullRequest()
{
    auto *dialog = new shell::TolviDialog(this);
    dialog->setObjectName(QStringLiteral("ai.fullRequest.dialog"));
    dialog->setPreferredWidth(520);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(QStringLiteral("The full request"), dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setFont(shell::titleFont());
    column->addWidget(title);
    auto *text = new QPlainTextEdit(m_services.requests.fullRequest(), dialog);
    text->setObjectName(QStringLiteral("ai.fullRequest.text"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setMinimumHeight(240);
    column->addWidget(text, 1);
    auto *close = textButton(QStringLiteral("Close"), QStringLiteral("ai.fullRequest.close"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    auto showing = shell::showModal(dialog);
    co_await showing;
}

// Opens the sheet and decides afterwards what becomes of the request. Closed while composing or
// after a failure, the request is dismissed; closed during a run, the run goes on in the
// background. In the other phases the sheet closed because of the phase itself, as after Cancel,
// and there is nothing left to settle.
QCoro::Task<void> showAiRequestSheet(QWidget *context, AiHostServices services, shell::Router *router)
{
    // Refers to the holder itself, not to the services copy or the sheet, so it can still be read
    // when the sheet has gone.
    AiRequestCubit &requests = services.requests;
    const QPointer<QWidget> guard = context;
    shell::SheetOptions options;
    options.startFraction = 0.8;
    options.maxFraction = 0.8;
    options.dragHandle = true;
    auto *sheet = new AiRequestSheet(services, router);
    auto showing = shell::showSheet(context, sheet, options);
    co_await showing;
    // A window closed under the sheet ends the wait as the application goes
    // down: the holders close their own runs then, so nothing is dropped twice.
    if (!guard)
        co_return;
    // Read only now, since the phase may have changed many times while the sheet was open.
    const AiPhase phase = requests.state().phase;
    if (phase == AiPhase::Composing || phase == AiPhase::Failed)
        requests.dismiss();
    else if (phase == AiPhase::Running)
        requests.runningInBackground();
}

} // namespace tolvi::ai
