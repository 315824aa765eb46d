#include "voicescreen.h"

#include "enginepicker.h"
#include "speechholders.h"

#include "ai/aiserviceport.h"
#include "common/clock.h"
#include "data/planrepository.h"
#include "shell/fileservice.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/segmentedbutton.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/screen/voicerecorder.h"
#include "voicelib/screen/voicescreencubit.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicetakescubit.h"
#include "voices/voiceengine.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

namespace {

constexpr QChar playGlyph(0xE037);
constexpr QChar stopGlyph(0xE047);
constexpr QChar noVoiceGlyph(0xE14B); // "block"

QFont iconFont(int pixels)
{
    QFont icons(u"Material Icons"_s);
    icons.setPixelSize(pixels);
    return icons;
}

QLabel *mutedLine(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setProperty("tolviRole", u"muted"_s);
    label->setWordWrap(true);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("tolviRole", u"divider"_s);
    return line;
}

void setEmphasis(QLabel *label, bool on)
{
    QFont f = label->font();
    f.setBold(on);
    label->setFont(f);
}

// A tile shows itself selected through its palette role.
void setSelectedLook(QFrame *frame, bool on)
{
    frame->setProperty("selected", on);
    frame->setFrameShape(on ? QFrame::StyledPanel : QFrame::NoFrame);
}

// The labels inside a filled button take the colour the style gives the
// button's own text, which their palette roles do not carry.
void paintFilledLabels(QPushButton *button)
{
    const QPalette &pal = button->palette();
    QColor text = pal.color(QPalette::Active, QPalette::HighlightedText);
    if (!button->isEnabled()) {
        text = pal.color(QPalette::Active, QPalette::WindowText);
        text.setAlphaF(0.38f);
    }
    for (QLabel *label : button->findChildren<QLabel *>()) {
        QPalette own = label->palette();
        own.setColor(QPalette::WindowText, text);
        own.setColor(QPalette::ButtonText, text);
        label->setPalette(own);
    }
}

} // namespace

QLabel *stepHeader(int number, const QString &title, QWidget *parent)
{
    auto *label = new QLabel(u"<b>"_s + QString::number(number) + u"</b>&nbsp;&nbsp;"_s + title.toHtmlEscaped(),
                             parent);
    label->setObjectName(u"voice.recording.step"_s + QString::number(number));
    label->setContentsMargins(0, 8, 0, 0);
    return label;
}

QString aboutText(int seconds)
{
    if (seconds < 50) {
        // Halves away from zero, to the nearest 5 above 10 s.
        const int n = seconds > 10 ? int(std::lround(double(seconds) / 5.0)) * 5 : seconds;
        return u"about "_s + QString::number(n) + u" s"_s;
    }
    if (seconds < 90)
        return u"about a minute"_s;
    return u"about "_s + QString::number(std::lround(double(seconds) / 60.0)) + u" minutes"_s;
}

CandidateTile::CandidateTile(VoiceCandidate candidate, const QString &key, const std::optional<QString> &title,
                             QWidget *parent)
    : QFrame(parent), m_candidate(std::move(candidate))
{
    setObjectName(key);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const QString name = title.value_or(candidateName(m_candidate));
    setAccessibleName(name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 16, 6);
    m_play = new QPushButton(QString(playGlyph), this);
    m_play->setObjectName(key + u".play"_s);
    m_play->setProperty("tolviRole", u"text"_s);
    m_play->setFont(iconFont(24));
    m_play->setFixedSize(40, 40);
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_playing ? bool(onStop) : bool(onPlay))
            (m_playing ? onStop : onPlay)();
    });
    row->addWidget(m_play);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(name, this);
    m_title->setObjectName(key + u".title"_s);
    texts->addWidget(m_title);
    m_fullDescription = candidateDescription(m_candidate);
    m_description = mutedLine(QString(), key + u".description"_s, this);
    m_description->setWordWrap(false);
    m_description->setVisible(!m_fullDescription.isEmpty());
    texts->addWidget(m_description);
    row->addLayout(texts, 1);
    m_onStage = mutedLine(u"On stage"_s, key + u".onStage"_s, this);
    m_onStage->setWordWrap(false);
    row->addWidget(m_onStage);
    show(false, false);
    elide();
}

void CandidateTile::show(bool staged, bool playing)
{
    m_playing = playing;
    m_play->setText(QString(playing ? stopGlyph : playGlyph));
    const QString tip = playing ? u"Stop"_s : u"Play its sample"_s;
    m_play->setToolTip(tip);
    m_play->setAccessibleName(tip);
    setEmphasis(m_title, staged);
    m_onStage->setVisible(staged);
    setSelectedLook(this, staged);
    setProperty("staged", staged);
}

void CandidateTile::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (onStage)
        onStage();
}

void CandidateTile::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && onStage) {
        onStage();
        return;
    }
    QFrame::keyPressEvent(event);
}

void CandidateTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    elide();
}

// Two lines at most: the first line breaks at the last word that fits, the
// second is cut with an ellipsis.
void CandidateTile::elide()
{
    if (m_fullDescription.isEmpty())
        return;
    const QFontMetrics metrics(m_description->font());
    const int width = std::max(80, m_description->width() > 0 ? m_description->width() : 320);
    QString first = m_fullDescription;
    QString rest;
    if (metrics.horizontalAdvance(first) > width) {
        qsizetype cut = first.size();
        while (cut > 0 && metrics.horizontalAdvance(first.left(cut)) > width)
            cut = first.lastIndexOf(u' ', cut - 1);
        if (cut <= 0)
            cut = first.size();
        rest = first.mid(cut).trimmed();
        first = first.left(cut);
    }
    QString text = first;
    if (!rest.isEmpty())
        text += u'\n' + metrics.elidedText(rest, Qt::ElideRight, width);
    m_description->setText(text);
    m_description->setToolTip(m_fullDescription);
}

VoiceScreen::VoiceScreen(Parts parts, QWidget *parent) : QWidget(parent), m_parts(std::move(parts))
{
    setObjectName(u"voice.screen"_s);
    setProperty("tolviRole", u"page"_s);
    if (!m_parts.make || !m_parts.voices) {
        buildUnavailable();
        return;
    }
    m_cubit = std::shared_ptr<VoiceScreenCubit>(m_parts.make());
    if (!m_cubit) {
        buildUnavailable();
        return;
    }
    m_takesKey = m_cubit->takesKey();
    build();
    if (m_parts.takes) {
        m_parts.takes->enter(*m_takesKey);
        const VoiceTakesState &takes = m_parts.takes->state();
        if (m_parts.takes->shows(*m_takesKey)) {
            const QSignalBlocker quiet(m_description);
            m_description->setPlainText(takes.description);
            if (!takes.takes.isEmpty() || takes.making > 0)
                m_tabs->setSelected(1);
        }
        m_takesSubscription = m_parts.takes->listen([this](const VoiceTakesState &) { refreshDescribe(); });
    }
    m_subscription = m_cubit->listen([this](const VoiceScreenState &state) { refresh(state); });
    m_voicesSubscription = m_parts.voices->listen([this] { refresh(m_cubit->state()); });
    refresh(m_cubit->state());
    act([](VoiceScreenCubit &cubit) { return cubit.load(); });
    if (std::holds_alternative<CharacterVoice>(m_cubit->subject()) && m_parts.ai && m_parts.plan)
        readNotesAllowed();
}

VoiceScreen::~VoiceScreen()
{
    if (m_recorder)
        m_recorder->leave();
    m_subscription = {};
    m_voicesSubscription = {};
    m_takesSubscription = {};
    if (!m_cubit)
        return;
    if (m_parts.takes && m_takesKey)
        m_parts.takes->leave(*m_takesKey);
    // The holder goes once its close and any running action have ended.
    [](std::shared_ptr<VoiceScreenCubit> cubit) -> QCoro::Task<void> {
        auto closing = cubit->close();
        co_await closing;
    }(m_cubit);
}

void VoiceScreen::buildUnavailable()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(shell::pageBar(this, u"Voice"_s, u"voice"_s));
    auto *text = new QLabel(u"Voices aren’t part of this version of Tolvi."_s, this);
    text->setObjectName(u"voice.unavailable"_s);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    page->addWidget(text, 1);
}

void VoiceScreen::build()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, m_cubit->title(), u"voice"_s));
    auto *spinner = new shell::Spinner(32, this);
    spinner->setObjectName(u"voice.loading"_s);
    m_spinner = spinner;
    page->addWidget(m_spinner, 1, Qt::AlignCenter);

    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(16, 8, 16, 8);
    body->setSpacing(12);
    m_stageBox = new QScrollArea(m_body);
    m_stageBox->setObjectName(u"voice.stage.box"_s);
    m_stageBox->setWidgetResizable(true);
    m_stageBox->setFrameShape(QFrame::NoFrame);
    m_stageBox->setWidget(buildStage(m_stageBox));
    body->addWidget(m_stageBox);
    m_tabs = new shell::SegmentedButton({{u"My voices"_s, u"voice.tabs.shelf"_s},
                                         {u"Describe"_s, u"voice.tabs.describe"_s},
                                         {u"Recording"_s, u"voice.tabs.recording"_s}},
                                        0, m_body);
    m_tabs->setObjectName(u"voice.tabs"_s);
    body->addWidget(m_tabs, 0, Qt::AlignHCenter);
    m_tabPages = new QStackedWidget(m_body);
    m_tabPages->addWidget(buildShelf(m_tabPages));
    m_tabPages->addWidget(buildDescribe(m_tabPages));
    m_tabPages->addWidget(buildRecording(m_tabPages));
    body->addWidget(m_tabPages, 1);
    connect(m_tabs, &shell::SegmentedButton::selectedChanged, this, [this](int index) {
        m_tabPages->setCurrentIndex(std::min(index, m_tabPages->count() - 1));
    });
    page->addWidget(m_body, 1);
    m_body->hide();
}

QWidget *VoiceScreen::buildStage(QWidget *parent)
{
    QWidget *frame = nullptr;
    auto *holder = new QWidget(parent);
    auto *outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *stage = shell::card(&frame, holder);
    frame->setObjectName(u"voice.stage"_s);
    outer->addWidget(frame);
    outer->addStretch(1);
    stage->setContentsMargins(16, 12, 16, 12);
    stage->setSpacing(8);

    stage->addWidget(shell::sectionHeader(u"On stage"_s, frame));
    m_staged = new QLabel(frame);
    m_staged->setObjectName(u"voice.staged"_s);
    m_staged->setWordWrap(true);
    stage->addWidget(m_staged);
    m_inUse = mutedLine(QString(), u"voice.inUse"_s, frame);
    stage->addWidget(m_inUse);

    m_hear = new QPushButton(frame);
    m_hear->setObjectName(u"voice.hear"_s);
    // The icon is a glyph of the icon face beside the label in the text face.
    auto *hearRow = new QHBoxLayout(m_hear);
    hearRow->setContentsMargins(12, 0, 16, 0);
    hearRow->setSpacing(6);
    auto *hearIcon = new QLabel(QString(playGlyph), m_hear);
    hearIcon->setObjectName(u"voice.hear.icon"_s);
    hearIcon->setFont(iconFont(20));
    hearRow->addWidget(hearIcon);
    auto *hearText = new QLabel(m_hear);
    hearText->setObjectName(u"voice.hear.label"_s);
    hearRow->addWidget(hearText);
    connect(m_hear, &QPushButton::clicked, this, [this] {
        if (m_cubit->state().hear == HearPhase::Playing)
            act([](VoiceScreenCubit &cubit) { return cubit.stop(); });
        else if (m_cubit->state().hear == HearPhase::Idle)
            act([](VoiceScreenCubit &cubit) { return cubit.hear(); });
    });
    stage->addWidget(m_hear, 0, Qt::AlignLeft);

    m_wait = new QWidget(frame);
    m_wait->setObjectName(u"voice.hear.wait"_s);
    auto *wait = new QVBoxLayout(m_wait);
    wait->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_wait);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    wait->addWidget(bar);
    m_waitText = mutedLine(QString(), u"voice.hear.wait.text"_s, m_wait);
    wait->addWidget(m_waitText);
    stage->addWidget(m_wait);

    EnginePicker::Inputs picker;
    picker.label = u"Read by"_s;
    m_readBy = new EnginePicker(u"voice.readBy"_s, picker, frame);
    stage->addWidget(m_readBy);
    m_readByNote = mutedLine(QString(), u"voice.readBy.note"_s, frame);
    stage->addWidget(m_readByNote);

    auto *lineLabel = new QLabel(u"Line"_s, frame);
    stage->addWidget(lineLabel);
    m_line = new QPlainTextEdit(frame);
    m_line->setObjectName(u"voice.line"_s);
    m_line->setAccessibleName(u"Line"_s);
    m_line->setTabChangesFocus(true);
    m_line->setInputMethodHints(Qt::ImhNone);
    const int lineHeight = QFontMetrics(m_line->font()).lineSpacing();
    m_line->setMinimumHeight(lineHeight + 16);
    m_line->setMaximumHeight(3 * lineHeight + 16);
    lineLabel->setBuddy(m_line);
    connect(m_line, &QPlainTextEdit::textChanged, this, [this] {
        if (m_line->toPlainText() != m_cubit->state().line)
            m_cubit->setLine(m_line->toPlainText());
    });
    stage->addWidget(m_line);

    auto *buttons = new QHBoxLayout;
    m_use = new QPushButton(frame);
    m_use->setObjectName(u"voice.use"_s);
    m_use->setProperty("tolviRole", u"filled"_s);
    connect(m_use, &QPushButton::clicked, this, [this] { keep(); });
    buttons->addWidget(m_use);
    m_save = new QPushButton(u"Save to my voices"_s, frame);
    m_save->setObjectName(u"voice.saveToShelf"_s);
    m_save->setAccessibleName(u"Save to my voices"_s);
    connect(m_save, &QPushButton::clicked, this, [this] { saveToShelf(); });
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    stage->addLayout(buttons);

    m_saved = new QLabel(frame);
    m_saved->setObjectName(u"voice.saved"_s);
    m_saved->setWordWrap(true);
    stage->addWidget(m_saved);
    m_error = errorLine(u"voice.error"_s, frame);
    m_error->setContentsMargins(0, 0, 0, 0);
    stage->addWidget(m_error);
    return holder;
}

QWidget *VoiceScreen::buildShelf(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(u"voice.tab.shelf"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    m_shelfColumn = new QVBoxLayout(content);
    m_shelfColumn->setContentsMargins(0, 0, 0, 0);
    m_shelfColumn->setSpacing(0);
    if (const std::optional<NoVoiceOption> none = m_cubit->noVoiceCandidate()) {
        m_noneTile = new QFrame(content);
        m_noneTile->setObjectName(u"voice.none"_s);
        m_noneTile->setAccessibleName(none->title);
        auto *row = new QHBoxLayout(m_noneTile);
        row->setContentsMargins(8, 6, 16, 6);
        auto *icon = new QLabel(QString(noVoiceGlyph), m_noneTile);
        icon->setFont(iconFont(24));
        icon->setFixedSize(40, 40);
        icon->setAlignment(Qt::AlignCenter);
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        m_noneTitle = new QLabel(none->title, m_noneTile);
        m_noneTitle->setObjectName(u"voice.none.title"_s);
        texts->addWidget(m_noneTitle);
        texts->addWidget(mutedLine(none->readsInstead, u"voice.none.readsInstead"_s, m_noneTile));
        row->addLayout(texts, 1);
        m_noneOnStage = mutedLine(u"On stage"_s, u"voice.none.onStage"_s, m_noneTile);
        m_noneOnStage->setWordWrap(false);
        row->addWidget(m_noneOnStage);
        // A click anywhere on the tile stages no voice.
        auto *tap = new QPushButton(m_noneTile);
        tap->setObjectName(u"voice.none.tap"_s);
        tap->setAccessibleName(none->title);
        tap->setFlat(true);
        tap->setStyleSheet(u"background: transparent; border: none;"_s);
        tap->setGeometry(0, 0, 4000, 200);
        tap->lower();
        connect(tap, &QPushButton::clicked, this, [this] { m_cubit->stageNone(); });
        m_shelfColumn->addWidget(m_noneTile);
        m_shelfColumn->addWidget(divider(content));
    }
    m_shelfColumn->addWidget(mutedLine(u"Nothing in My voices yet. A voice you save there is offered here for every "
                                       u"speaker, in every book."_s,
                                       u"voice.shelf.empty"_s, content));
    m_shelfColumn->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

CandidateTile *VoiceScreen::tile(const VoiceCandidate &candidate, const QString &key,
                                 const std::optional<QString> &title, QWidget *parent)
{
    auto *t = new CandidateTile(candidate, key, title, parent);
    t->onStage = [this, candidate] { m_cubit->stage(candidate); };
    t->onPlay = [this, candidate] {
        act([candidate](VoiceScreenCubit &cubit) { return cubit.playSample(candidate); });
    };
    t->onStop = [this] { act([](VoiceScreenCubit &cubit) { return cubit.stop(); }); };
    return t;
}

void VoiceScreen::rebuildShelfList(const VoiceScreenState &state)
{
    m_shownShelf = state.shelf;
    m_tiles.clear();
    QWidget *content = m_shelfColumn->parentWidget();
    auto *list = new QWidget(content);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const SavedCandidate &voice : state.shelf) {
        m_tiles.append(tile(voice, u"voice.shelf."_s + voice.voice.id, std::nullopt, list));
        layout->addWidget(m_tiles.back());
    }
    if (BuiltinVoices::here()) {
        layout->addWidget(divider(list));
        for (const QString &id : {u"builtin:m2"_s, u"builtin:f2"_s}) {
            m_tiles.append(tile(BuiltinCandidate{id}, u"voice.builtin."_s + id.mid(8), std::nullopt, list));
            layout->addWidget(m_tiles.back());
        }
    }
    if (m_shelfList) {
        delete m_shelfColumn->replaceWidget(m_shelfList, list);
        // Out of the page at once, so that its tiles' keys name the new ones;
        // it may be in the middle of a click.
        m_shelfList->hide();
        m_shelfList->setParent(nullptr);
        m_shelfList->deleteLater();
    } else {
        m_shelfColumn->insertWidget(m_shelfColumn->count() - 1, list);
    }
    m_shelfList = list;
    list->show();
}

void VoiceScreen::refreshShelf(const VoiceScreenState &state)
{
    if (!m_shelfList || state.shelf != m_shownShelf)
        rebuildShelfList(state);
    if (QWidget *empty = m_shelfColumn->parentWidget()->findChild<QWidget *>(u"voice.shelf.empty"_s))
        empty->setVisible(state.shelf.isEmpty());
    const std::optional<QString> stagedKey = state.staged ? std::optional(candidateKey(*state.staged)) : std::nullopt;
    for (CandidateTile *t : std::as_const(m_tiles)) {
        const QString key = candidateKey(t->candidate());
        t->show(stagedKey == key, state.playing == key);
    }
    if (m_noneTile) {
        const bool none = !state.staged;
        setEmphasis(m_noneTitle, none);
        m_noneOnStage->setVisible(none);
        setSelectedLook(m_noneTile, none);
        m_noneTile->setProperty("staged", none);
    }
}

void VoiceScreen::refresh(const VoiceScreenState &state)
{
    m_cubit->setElevenLabs(m_parts.voices->state().elevenLabs);
    m_spinner->setVisible(!state.loaded);
    m_body->setVisible(state.loaded);
    if (QLabel *title = findChild<QLabel *>(u"voice.title"_s))
        title->setText(m_cubit->title());

    if (state.staged) {
        m_staged->setText(candidateName(*state.staged));
        m_staged->setProperty("tolviRole", QVariant());
    } else {
        m_staged->setText(m_cubit->noVoice());
        m_staged->setProperty("tolviRole", u"muted"_s);
    }
    setEmphasis(m_staged, state.staged.has_value());
    m_staged->style()->unpolish(m_staged);
    m_staged->style()->polish(m_staged);
    const bool inUse = state.staged && state.current && candidateKey(*state.staged) == candidateKey(*state.current)
                       && !state.changed();
    m_inUse->setText(std::holds_alternative<ShelfVoice>(m_cubit->subject()) ? u"Saved in My voices"_s : u"In use"_s);
    m_inUse->setVisible(inUse);

    const bool playing = state.hear == HearPhase::Playing;
    const QString hearText = playing ? u"Stop"_s : m_cubit->hearLabel();
    m_hear->findChild<QLabel *>(u"voice.hear.icon"_s)->setText(QString(playing ? stopGlyph : playGlyph));
    m_hear->findChild<QLabel *>(u"voice.hear.label"_s)->setText(hearText);
    m_hear->setAccessibleName(hearText);
    m_hear->setMinimumSize(m_hear->layout()->sizeHint().width(), 40);
    m_hear->setEnabled(m_cubit->canHear() && state.hear != HearPhase::Making);
    m_wait->setVisible(state.hear == HearPhase::Making);
    m_waitText->setText(state.hearSeconds ? u"Reading the line: "_s + aboutText(*state.hearSeconds)
                                          : u"Reading the line…"_s);

    EnginePicker::Inputs picker;
    picker.label = u"Read by"_s;
    const bool builtin = state.staged && std::holds_alternative<BuiltinCandidate>(*state.staged);
    const std::optional<voices::EngineInfo> builtinEngine = m_cubit->builtinEngine();
    if (builtin && builtinEngine) {
        picker.engines = {*builtinEngine};
        picker.chosen = builtinEngine->id;
        m_readBy->setEnabled(false); // the built-in voices have one reader
    } else {
        picker.engines = m_cubit->readers();
        picker.chosen = m_cubit->catalogueIdOf(state.readBy);
        picker.automatic = m_cubit->deviceEngine();
        picker.onChanged = [this](std::optional<QString> id) { m_cubit->setReadBy(id); };
        m_readBy->setEnabled(true);
    }
    m_readBy->setInputs(std::move(picker));
    if (builtin) {
        m_readByNote->setText(u"The built-in voices are always read by Ultralight, the same on every device."_s);
    } else if (m_cubit->readByMissing()) {
        const std::optional<QString> id = m_cubit->catalogueIdOf(state.readBy);
        QString missing = u"That engine"_s;
        for (const voices::EngineInfo &engine : m_cubit->readers())
            if (id && engine.id == *id)
                missing = engine.label;
        const std::optional<voices::EngineInfo> device = m_cubit->deviceEngine();
        m_readByNote->setText(missing + u" isn’t on this device: "_s + (device ? device->label : QString())
                              + u" reads here."_s);
    } else {
        m_readByNote->clear();
    }
    m_readByNote->setVisible(!m_readByNote->text().isEmpty());

    if ((state.line != m_lastLine || state.saved != m_lastSaved) && m_line->toPlainText() != state.line) {
        const QSignalBlocker quiet(m_line);
        m_line->setPlainText(state.line);
        m_line->moveCursor(QTextCursor::End);
    }
    m_lastLine = state.line;
    m_lastSaved = state.saved;

    m_use->setText(m_cubit->useLabel());
    m_use->setAccessibleName(m_cubit->useLabel());
    m_use->setEnabled(m_cubit->canUse() && state.hear == HearPhase::Idle);
    m_save->setEnabled(m_cubit->canSaveToShelf());
    m_saved->setText(state.saved ? u"“"_s + *state.saved + u"” is in My voices."_s : QString());
    m_saved->setVisible(state.saved.has_value());
    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    refreshShelf(state);
    refreshDescribe();
    refreshRecording();
}

QWidget *VoiceScreen::buildDescribe(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(u"voice.tab.describe"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    m_describeColumn = new QVBoxLayout(content);
    m_describeColumn->setContentsMargins(0, 8, 0, 8);
    m_describeColumn->setSpacing(8);
    auto *label = new QLabel(u"What the voice is like"_s, content);
    m_describeColumn->addWidget(label);
    m_description = new QPlainTextEdit(content);
    m_description->setObjectName(u"voice.describe.text"_s);
    m_description->setAccessibleName(u"What the voice is like"_s);
    m_description->setPlaceholderText(u"A gravelly Northern man in his sixties, slow and dry"_s);
    m_description->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(m_description->font()).lineSpacing();
    m_description->setMinimumHeight(2 * lineHeight + 16);
    m_description->setMaximumHeight(5 * lineHeight + 16);
    label->setBuddy(m_description);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        if (m_parts.takes)
            m_parts.takes->describe(*m_takesKey, m_description->toPlainText());
    });
    m_describeColumn->addWidget(m_description);
    m_describeColumn->addWidget(mutedLine(u"Left empty, each take is a different person."_s,
                                          u"voice.describe.hint"_s, content));

    m_notesRow = new QWidget(content);
    auto *notesLine = new QHBoxLayout(m_notesRow);
    notesLine->setContentsMargins(0, 0, 0, 0);
    m_notes = new QPushButton(m_notesRow);
    m_notes->setObjectName(u"voice.describe.ai"_s);
    m_notes->setProperty("tolviRole", u"text"_s);
    connect(m_notes, &QPushButton::clicked, this, [this] { describeFromNotes(); });
    notesLine->addWidget(m_notes);
    auto *busy = new shell::Spinner(16, m_notesRow);
    busy->setObjectName(u"voice.describe.ai.busy"_s);
    m_notesBusy = busy;
    notesLine->addWidget(m_notesBusy);
    notesLine->addStretch(1);
    m_describeColumn->addWidget(m_notesRow);

    EnginePicker::Inputs picker;
    picker.label = u"Made with"_s;
    m_madeWith = new EnginePicker(u"voice.madeWith"_s, std::move(picker), content);
    m_describeColumn->addWidget(m_madeWith);
    m_noEngine = mutedLine(u"Nothing on this device makes voices from a description yet. Voice engines lists what "
                           u"can be added."_s,
                           u"voice.describe.noEngine"_s, content);
    m_describeColumn->addWidget(m_noEngine);
    m_engines = new QPushButton(u"Voice engines…"_s, content);
    m_engines->setObjectName(u"voice.describe.engines"_s);
    m_engines->setProperty("tolviRole", u"text"_s);
    connect(m_engines, &QPushButton::clicked, this, [this] {
        if (shell::Router *router = shell::Router::of(this))
            router->push(u"/settings/speech/engines"_s);
    });
    m_describeColumn->addWidget(m_engines, 0, Qt::AlignLeft);
    m_makeTime = mutedLine(QString(), u"voice.make.time"_s, content);
    m_describeColumn->addWidget(m_makeTime);

    auto *row = new QHBoxLayout;
    m_make = new QPushButton(u"Make 3"_s, content);
    m_make->setObjectName(u"voice.make"_s);
    m_make->setProperty("tolviRole", u"tonal"_s);
    connect(m_make, &QPushButton::clicked, this, [this] {
        const std::optional<QString> kind = m_cubit->defaultMaker(m_parts.takes->madeWith());
        if (!kind)
            return;
        shell::runGuarded(this, [takes = m_parts.takes, key = *m_takesKey, text = m_description->toPlainText(),
                             kind = *kind]() -> QCoro::Task<void> {
            auto making = takes->make(key, text, kind);
            co_await making;
        });
    });
    row->addWidget(m_make);
    m_making = mutedLine(QString(), u"voice.making"_s, content);
    m_making->setWordWrap(false);
    row->addWidget(m_making, 1);
    m_makeStop = new QPushButton(u"Stop"_s, content);
    m_makeStop->setObjectName(u"voice.stop"_s);
    connect(m_makeStop, &QPushButton::clicked, this, [this] { m_parts.takes->stop(); });
    row->addWidget(m_makeStop);
    // Takes the room only while the making line is hidden.
    row->addStretch(0);
    m_describeColumn->addLayout(row);
    m_makingBar = new QProgressBar(content);
    m_makingBar->setObjectName(u"voice.making.bar"_s);
    m_makingBar->setRange(0, 0);
    m_makingBar->setTextVisible(false);
    m_makingBar->setMaximumHeight(4);
    m_describeColumn->addWidget(m_makingBar);

    m_elsewhere = mutedLine(u"Takes are still being made for another voice. They will be on that voice’s screen; "
                            u"then you can make some here."_s,
                            u"voice.takes.elsewhere"_s, content);
    m_describeColumn->addWidget(m_elsewhere);
    m_takesError = errorLine(u"voice.takes.error"_s, content);
    m_takesError->setContentsMargins(0, 0, 0, 0);
    m_describeColumn->addWidget(m_takesError);
    m_takeList = new QWidget(content);
    auto *list = new QVBoxLayout(m_takeList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_describeColumn->addWidget(m_takeList);
    m_takesNote = mutedLine(u"Each take says the same sentence, so they compare like for like. They stay until you "
                            u"leave."_s,
                            u"voice.takes.note"_s, content);
    m_describeColumn->addWidget(m_takesNote);
    m_describeColumn->addStretch(1);
    if (!m_parts.takes) {
        // Without the takes holder only the description is offered.
        for (QWidget *rest : std::initializer_list<QWidget *>{m_notesRow, m_madeWith, m_noEngine, m_engines, m_makeTime,
                                                              m_make, m_making, m_makeStop, m_makingBar, m_elsewhere,
                                                              m_takesError, m_takeList, m_takesNote})
            rest->hide();
    }
    scroll->setWidget(content);
    return scroll;
}

// The tab follows the takes holder and the engines in place, so an open
// sheet, the focus and the scroll survive a change of state.
void VoiceScreen::refreshDescribe()
{
    if (!m_describeColumn || !m_parts.takes)
        return;
    VoiceTakesCubit &takes = *m_parts.takes;
    const VoiceTakesState &state = takes.state();
    const bool here = takes.shows(*m_takesKey);
    const bool makingHere = here && state.making > 0;

    const bool notes = m_notesAllowed && (!m_parts.aiOn || m_parts.aiOn());
    m_notesRow->setVisible(notes);
    if (notes) {
        const QString name = u"From "_s + m_cubit->state().who.value_or(u"their"_s) + u"’s notes"_s;
        m_notes->setText(m_busy ? name : u"✨  "_s + name);
        m_notes->setAccessibleName(name);
        m_notes->setEnabled(!m_busy);
        m_notesBusy->setVisible(m_busy);
    }

    const QList<voices::EngineInfo> makers = m_cubit->makers();
    const std::optional<QString> maker = m_cubit->defaultMaker(takes.madeWith());
    // -1: no time recorded for the default maker.
    const qint64 perTake = maker ? takes.secondsPerTake(*maker).value_or(-1) : -1;
    m_madeWith->setVisible(!makers.isEmpty());
    m_noEngine->setVisible(makers.isEmpty());
    m_engines->setVisible(makers.isEmpty());
    if (!makers.isEmpty()) {
        EnginePicker::Inputs picker;
        picker.label = u"Made with"_s;
        picker.engines = makers;
        for (const voices::EngineInfo &entry : makers) {
            if (!entry.kind)
                continue;
            const QString kind = voices::info(*entry.kind).id.toString();
            if (maker && kind == *maker && !picker.chosen)
                picker.chosen = entry.id;
            if (const std::optional<qint64> seconds = takes.secondsPerTake(kind))
                picker.notes.insert(entry.id, aboutText(int(*seconds)) + u" each here"_s);
        }
        picker.onChanged = [this, makers](std::optional<QString> id) {
            for (const voices::EngineInfo &entry : makers) {
                if (id && entry.id == *id && entry.kind) {
                    const QString kind = voices::info(*entry.kind).id.toString();
                    shell::runGuarded(this, [takes = m_parts.takes, kind]() -> QCoro::Task<void> {
                        auto storing = takes->setMadeWith(kind);
                        co_await storing;
                    });
                }
            }
        };
        m_madeWith->setInputs(std::move(picker));
    }
    if (perTake >= 0 && state.making == 0) {
        QString time = aboutText(int(perTake));
        time[0] = time[0].toUpper();
        m_makeTime->setText(time + u" for each take on this device."_s);
    }
    m_makeTime->setVisible(perTake >= 0 && state.making == 0);

    m_make->setEnabled(maker && state.making == 0 && here);
    if (makingHere) {
        QString making = state.stopping ? u"Stopping after this take…"_s
                                        : u"Making take "_s + QString::number(state.made + 1) + u" of "_s
                                              + QString::number(state.making);
        if (!state.stopping && perTake >= 0)
            making += u" · "_s + aboutText(int(perTake)) + u" each"_s;
        m_making->setText(making);
        m_makeStop->setEnabled(!state.stopping);
    }
    m_making->setVisible(makingHere);
    m_makeStop->setVisible(makingHere);
    m_makingBar->setVisible(makingHere);

    m_elsewhere->setVisible(!here);
    m_takesError->setText(state.error.value_or(QString()));
    m_takesError->setVisible(here && state.error.has_value());
    const QList<VoiceTake> shownTakes = here ? state.takes : QList<VoiceTake>();
    if (shownTakes != m_shownTakes)
        rebuildTakeList(shownTakes);
    const VoiceScreenState &screen = m_cubit->state();
    const std::optional<QString> stagedKey = screen.staged ? std::optional(candidateKey(*screen.staged)) : std::nullopt;
    for (CandidateTile *tile : std::as_const(m_takeTiles)) {
        const QString key = candidateKey(tile->candidate());
        tile->show(stagedKey == key, screen.playing == key);
    }
    m_takesNote->setVisible(!shownTakes.isEmpty());
}

// Only when the takes themselves change: a tile in the middle of a click goes
// out of the page at once, so that the keys name the new tiles.
void VoiceScreen::rebuildTakeList(const QList<VoiceTake> &shown)
{
    m_shownTakes = shown;
    for (CandidateTile *old : std::as_const(m_takeTiles)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_takeTiles.clear();
    for (const VoiceTake &t : shown) {
        m_takeTiles.append(tile(FreshCandidate::take(t), u"voice.take."_s + QString::number(t.number),
                                u"Take "_s + QString::number(t.number), m_takeList));
        m_takeList->layout()->addWidget(m_takeTiles.back());
        m_takeTiles.back()->setVisible(true); // at once, not on the layout's next turn of the event loop
    }
}

namespace {

// Only the first 20 s of a clip are used; a file this large is no voice
// recording and is not read at all.
constexpr qint64 tooLargeBytes = qint64(256) << 20;

} // namespace

QString VoiceScreen::promptSentence()
{
    return u"Rather than walk the long path to the castle, Martha laughed and caught the last bus home, with a "
           u"bottle of water and a new tune in her head."_s;
}

QWidget *VoiceScreen::buildRecording(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(u"voice.tab.recording"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    column->addWidget(stepHeader(1, u"Record, or choose a recording"_s, content));
    column->addWidget(mutedLine(u"One person speaking for 5 to 20 seconds, with no music or other voices. The voice "
                                u"copies how they sound, accent and all."_s,
                                u"voice.recording.about"_s, content));

    m_recordPrompt = new QWidget(content);
    auto *prompt = new QVBoxLayout(m_recordPrompt);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->addWidget(new QLabel(u"Something to read aloud:"_s, m_recordPrompt));
    auto *sentence = new QLabel(promptSentence(), m_recordPrompt);
    sentence->setObjectName(u"voice.recording.prompt"_s);
    sentence->setWordWrap(true);
    sentence->setProperty("tolviRole", u"reading"_s);
    QFont reading(u"Literata"_s);
    reading.setPixelSize(18);
    sentence->setFont(reading);
    prompt->addWidget(sentence);
    column->addWidget(m_recordPrompt);

    m_clipTile = new QFrame(content);
    m_clipTile->setObjectName(u"voice.recording.clip"_s);
    auto *clip = new QHBoxLayout(m_clipTile);
    clip->setContentsMargins(8, 6, 8, 6);
    auto *play = new QPushButton(QString(playGlyph), m_clipTile);
    play->setObjectName(u"voice.recording.clip.play"_s);
    play->setFont(iconFont(24));
    play->setFixedSize(40, 40);
    play->setProperty("tolviRole", u"text"_s);
    play->setToolTip(u"Play the recording"_s);
    play->setAccessibleName(u"Play the recording"_s);
    connect(play, &QPushButton::clicked, this, [this] { act([](VoiceScreenCubit &c) { return c.playClip(); }); });
    clip->addWidget(play);
    auto *texts = new QVBoxLayout;
    m_clipName = new QLabel(m_clipTile);
    m_clipName->setObjectName(u"voice.recording.clip.name"_s);
    texts->addWidget(m_clipName);
    m_clipLength = mutedLine(QString(), u"voice.recording.clip.length"_s, m_clipTile);
    texts->addWidget(m_clipLength);
    clip->addLayout(texts, 1);
    auto *clear = new QPushButton(QString(QChar(0xE14C)), m_clipTile); // "clear"
    clear->setObjectName(u"voice.recording.clip.clear"_s);
    clear->setFont(iconFont(24));
    clear->setFixedSize(40, 40);
    clear->setProperty("tolviRole", u"text"_s);
    clear->setToolTip(u"Clear"_s);
    clear->setAccessibleName(u"Clear"_s);
    connect(clear, &QPushButton::clicked, this, [this] {
        m_words->clear();
        m_cubit->clearClip();
    });
    clip->addWidget(clear);
    column->addWidget(m_clipTile);

    if (m_parts.microphone)
        buildRecorder(column, content);

    m_pick = new QPushButton(content);
    m_pick->setObjectName(u"voice.recording.pick"_s);
    m_pick->setProperty("tolviRole", u"outlined"_s);
    connect(m_pick, &QPushButton::clicked, this, [this] { pickClip(); });
    column->addWidget(m_pick, 0, Qt::AlignLeft);

    m_withClip = new QWidget(content);
    auto *with = new QVBoxLayout(m_withClip);
    with->setContentsMargins(0, 0, 0, 0);
    with->setSpacing(8);
    with->addWidget(stepHeader(2, u"What is said in it"_s, m_withClip));
    auto *wordsLabel = new QLabel(u"The words, exactly as spoken"_s, m_withClip);
    with->addWidget(wordsLabel);
    m_words = new QPlainTextEdit(m_withClip);
    m_words->setObjectName(u"voice.recording.words"_s);
    m_words->setAccessibleName(u"The words, exactly as spoken"_s);
    m_words->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(m_words->font()).lineSpacing();
    m_words->setMinimumHeight(2 * lineHeight + 16);
    m_words->setMaximumHeight(4 * lineHeight + 16);
    wordsLabel->setBuddy(m_words);
    connect(m_words, &QPlainTextEdit::textChanged, this, [this] { refreshRecording(); });
    with->addWidget(m_words);
    with->addWidget(mutedLine(u"The voice is made from the words and the sound together."_s,
                              u"voice.recording.words.hint"_s, m_withClip));
    with->addWidget(stepHeader(3, u"Use it"_s, m_withClip));
    auto *buttons = new QHBoxLayout;
    m_recordingUse = new QPushButton(m_withClip);
    m_recordingUse->setObjectName(u"voice.recording.use"_s);
    m_recordingUse->setProperty("tolviRole", u"filled"_s);
    auto *useRow = new QHBoxLayout(m_recordingUse);
    useRow->setContentsMargins(12, 0, 12, 0);
    auto *check = new QLabel(QString(QChar(0xE5CA)), m_recordingUse); // "check"
    check->setFont(iconFont(18));
    useRow->addWidget(check);
    m_recordingUseLabel = new QLabel(m_recordingUse);
    m_recordingUseLabel->setObjectName(u"voice.recording.use.label"_s);
    useRow->addWidget(m_recordingUseLabel);
    connect(m_recordingUse, &QPushButton::clicked, this, [this] { useRecording(true); });
    shell::followTheme(m_recordingUse, [use = m_recordingUse] { paintFilledLabels(use); });
    buttons->addWidget(m_recordingUse);
    m_recordingConfirm = new QPushButton(u"Hear it read a line first"_s, m_withClip);
    m_recordingConfirm->setObjectName(u"voice.recording.confirm"_s);
    m_recordingConfirm->setProperty("tolviRole", u"outlined"_s);
    connect(m_recordingConfirm, &QPushButton::clicked, this, [this] { useRecording(false); });
    buttons->addWidget(m_recordingConfirm);
    buttons->addStretch(1);
    with->addLayout(buttons);
    m_recordingNext = mutedLine(QString(), u"voice.recording.next"_s, m_withClip);
    with->addWidget(m_recordingNext);
    column->addWidget(m_withClip);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

namespace {

// Before the microphone opens, the studio's output stops, so the recording
// does not take in what plays.
QCoro::Task<void> stopPlaying(std::shared_ptr<VoiceScreenCubit> cubit)
{
    auto stopping = cubit->stop();
    co_await stopping;
}

} // namespace

void VoiceScreen::buildRecorder(QVBoxLayout *column, QWidget *parent)
{
    VoiceRecorder::Callbacks callbacks;
    callbacks.recorded = [this](voices::VoiceAudio audio) {
        m_cubit->loadRecorded(audio);
        m_words->setPlainText(promptSentence()); // what the writer was asked to read
    };
    callbacks.starting = [cubit = m_cubit] { return stopPlaying(cubit); };
    callbacks.changed = [this] { refreshRecorder(); };
    m_recorder = std::make_unique<VoiceRecorder>(*m_parts.microphone, m_parts.settings,
                                                 m_parts.clock ? *m_parts.clock : systemClock(), callbacks);

    auto *control = new QWidget(parent);
    control->setObjectName(u"voice.recording.control"_s);
    auto *rows = new QVBoxLayout(control);
    rows->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    m_record = new QPushButton(control);
    m_record->setObjectName(u"voice.recording.record"_s);
    m_record->setProperty("tolviRole", u"filled"_s);
    connect(m_record, &QPushButton::clicked, this, [this] {
        shell::runGuarded(this, [recorder = m_recorder.get(), alive = m_lifetime.alive()]() -> QCoro::Task<void> {
            if (!alive)
                co_return;
            auto starting = recorder->start();
            co_await starting;
        });
    });
    row->addWidget(m_record);
    m_recordStop = new QPushButton(u"Stop"_s, control);
    m_recordStop->setObjectName(u"voice.recording.stop"_s);
    m_recordStop->setAccessibleName(u"Stop"_s);
    connect(m_recordStop, &QPushButton::clicked, this, [this] { m_recorder->stop(); });
    row->addWidget(m_recordStop);
    m_elapsed = new QLabel(control);
    m_elapsed->setObjectName(u"voice.recording.elapsed"_s);
    // Every digit the same width, so the time does not jitter as it counts.
    m_elapsed->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(m_elapsed);
    row->addStretch(1);
    rows->addLayout(row);
    m_level = new QProgressBar(control);
    m_level->setObjectName(u"voice.recording.level"_s);
    m_level->setAccessibleName(u"Level"_s);
    m_level->setRange(0, 1000);
    m_level->setTextVisible(false);
    m_level->setMaximumHeight(6);
    rows->addWidget(m_level);
    m_micError = errorLine(u"voice.recording.micError"_s, control);
    m_micError->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(m_micError);
    column->addWidget(control);
    refreshRecorder();
}

void VoiceScreen::refreshRecorder()
{
    if (!m_recorder)
        return;
    const bool recording = m_recorder->recording();
    m_record->setText(m_recorder->recordLabel());
    m_record->setAccessibleName(m_recorder->recordLabel());
    m_record->setVisible(!recording);
    m_recordStop->setVisible(recording);
    m_elapsed->setText(m_recorder->elapsedText());
    m_elapsed->setAccessibleName(m_recorder->elapsedText());
    m_elapsed->setVisible(recording);
    m_level->setValue(int(std::lround(m_recorder->level().meter() * 1000)));
    m_level->setVisible(recording);
    m_micError->setText(m_recorder->message().value_or(QString()));
    m_micError->setVisible(m_recorder->message().has_value());
}

void VoiceScreen::refreshRecording()
{
    if (!m_words)
        return;
    const VoiceScreenState &state = m_cubit->state();
    const bool hasClip = state.clip.has_value();
    if (m_recorder) {
        m_recorder->setHasClip(hasClip);
        refreshRecorder();
    }
    m_recordPrompt->setVisible(!hasClip);
    m_clipTile->setVisible(hasClip);
    m_withClip->setVisible(hasClip);
    m_pick->setText(hasClip ? u"Choose another file"_s : u"Choose a file"_s);
    m_pick->setAccessibleName(m_pick->text());
    m_pick->setEnabled(m_parts.files != nullptr);
    if (hasClip) {
        m_clipName->setText(state.clip->name);
        const voices::VoiceAudio &audio = state.clip->audio;
        const double seconds = audio.sampleRate() > 0 ? double(audio.samples().size()) / audio.sampleRate() : 0.0;
        m_clipLength->setText(QString::number(seconds, 'f', 1) + u" s"_s
                              + (seconds >= 20.0 ? u" (the first 20 s)"_s : QString()));
    }
    const QString keep = m_cubit->useLabel();
    m_recordingUseLabel->setText(keep);
    m_recordingUse->setAccessibleName(keep);
    m_recordingUse->setMinimumWidth(m_recordingUse->layout()->sizeHint().width());
    const bool words = !m_words->toPlainText().trimmed().isEmpty();
    m_recordingUse->setEnabled(words);
    paintFilledLabels(m_recordingUse);
    m_recordingConfirm->setEnabled(words);
    const bool staged = state.recording && state.staged && candidateKey(*state.staged) == state.recording->key;
    if (!words)
        m_recordingNext->setText(u"Write what is said in the recording to go on."_s);
    else if (staged)
        m_recordingNext->setText(u"It is at the top of this screen now: Hear reads the line in this voice, and "_s + keep
                                 + u" keeps it."_s);
    else
        m_recordingNext->setText(keep + u" makes this recording their voice. To hear it read a line before "
                                        u"deciding, it goes to the top of this screen."_s);
}

// A file that cannot be used leaves the clip as it was: its sentence is the
// stage's error, or a snack bar when the dialog itself fails.
QCoro::Task<void> VoiceScreen::pickClip()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    std::optional<shell::PickedFile> picked;
    auto picking = shell::runGuarded(this, [files = m_parts.files, &picked]() -> QCoro::Task<void> {
        auto asking = files->pickAtMost({u"wav"_s}, tooLargeBytes,
                                        u"That file is too large for a voice recording: choose 5 to 20 seconds "
                                        u"of one person speaking."_s);
        picked = co_await asking;
    });
    co_await picking;
    if (!alive || !picked)
        co_return;
    const std::optional<RecordingClip> before = m_cubit->state().clip;
    m_cubit->loadClip(picked->bytes, picked->name);
    if (m_cubit->state().clip != before)
        m_words->clear();
}

QCoro::Task<void> VoiceScreen::useRecording(bool keep)
{
    m_cubit->confirmWords(m_words->toPlainText());
    const std::optional<FreshCandidate> recording = m_cubit->state().recording;
    if (!recording)
        co_return;
    m_cubit->stage(*recording);
    if (keep) {
        auto keeping = this->keep();
        co_await keeping;
    }
}

QCoro::Task<void> VoiceScreen::readNotesAllowed()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    const QString id = std::get<CharacterVoice>(m_cubit->subject()).entryId;
    std::optional<bool> allowed;
    auto reading = shell::runGuarded(this, [plan = m_parts.plan, id, &allowed]() -> QCoro::Task<void> {
        auto listing = plan->codex();
        const QList<format::CodexEntry> codex = co_await listing;
        for (const format::CodexEntry &entry : codex)
            if (entry.id == id)
                allowed = !entry.keepOutOfAi;
    });
    co_await reading;
    if (!alive)
        co_return;
    m_notesAllowed = allowed.value_or(false);
    refreshDescribe();
}

// The busy flag ends on every path: a described voice, no entry, or a
// failure, whose sentence shows in a snack bar and leaves the field as it was.
QCoro::Task<void> VoiceScreen::describeFromNotes()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    if (m_busy)
        co_return;
    m_busy = true;
    refreshDescribe();
    const QString id = std::get<CharacterVoice>(m_cubit->subject()).entryId;
    std::optional<QString> description;
    auto describing = shell::runGuarded(this, [plan = m_parts.plan, ai = m_parts.ai, id, alive,
                                           &description]() -> QCoro::Task<void> {
        auto listing = plan->codex();
        const QList<format::CodexEntry> codex = co_await listing;
        if (!alive)
            co_return;
        const auto entry = std::find_if(codex.begin(), codex.end(),
                                        [&id](const format::CodexEntry &e) { return e.id == id; });
        // An entry kept out of the AI never goes to it, even when the mark
        // came after the screen opened.
        if (entry == codex.end() || entry->keepOutOfAi)
            co_return;
        QStringList parts;
        if (!entry->aliases.isEmpty())
            parts << u"Also called: "_s + entry->aliases.join(u", "_s);
        parts << entry->body.plainText();
        auto asking = ai->voiceForCharacter(entry->name, parts.join(u'\n'));
        const std::pair<QString, QString> answer = co_await asking;
        description = answer.first;
    });
    co_await describing;
    if (!alive)
        co_return;
    if (description) {
        m_description->setPlainText(*description); // hands it to the takes holder too
    }
    m_busy = false;
    refreshDescribe();
}

void VoiceScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_stageBox)
        m_stageBox->setMaximumHeight(int(height() * 0.62));
}

void VoiceScreen::act(std::function<QCoro::Task<void>(VoiceScreenCubit &)> work)
{
    // The action holds the holder: a write under way finishes after the
    // screen has gone, and the closed holder drops its updates.
    shell::runGuarded(this, [cubit = m_cubit, work = std::move(work)]() -> QCoro::Task<void> {
        auto acting = work(*cubit);
        co_await acting;
    });
}

QCoro::Task<void> VoiceScreen::keep()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    const auto *shelf = std::get_if<ShelfVoice>(&m_cubit->subject());
    if (!shelf || shelf->id) {
        act([](VoiceScreenCubit &cubit) { return cubit.use(); });
        co_return;
    }
    shell::PromptOptions options;
    options.initial = m_cubit->shelfName();
    options.selectAll = true;
    auto asking = shell::promptText(this, u"New voice"_s, u"Name"_s, u"Save"_s, options);
    const std::optional<QString> name = co_await asking;
    if (!alive || !name || name->trimmed().isEmpty())
        co_return;
    act([name = name->trimmed()](VoiceScreenCubit &cubit) { return cubit.use(name); });
}

QCoro::Task<void> VoiceScreen::saveToShelf()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    shell::PromptOptions options;
    options.initial = m_cubit->shelfName();
    options.selectAll = true;
    auto asking = shell::promptText(this, u"Save to my voices"_s, u"Name"_s, u"Save"_s, options);
    const std::optional<QString> name = co_await asking;
    if (!alive || !name || name->trimmed().isEmpty())
        co_return;
    act([name = *name](VoiceScreenCubit &cubit) { return cubit.saveToShelf(name); });
}

} // namespace tolvi::voicelib::ui
