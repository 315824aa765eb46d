/*
 * Lays out a strip of chips, three round-the-microphone controls and a hint line, and keeps the
 * chips and the hint in step with dictation and settings. m_config, m_quoteOpen and m_status hold
 * what is now shown; the two listeners compare new values with them and rebuild only the part that
 * differs. A chip click goes through inject(), which sends its words to the dictation port as an
 * utterance, except for the help chip, which opens the cheat sheet.
 */
#include "voicecontrols.h"

#include "longpress.h"
#include "micbutton.h"

#include "shell/settingscubit.h"
#include "shell/ui/compactchip.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvi::dictation::ui {

namespace {

constexpr QChar iconReadBack = QChar(0xE91F);
constexpr QChar iconKeyboard = QChar(0xE312);

QToolButton *iconButton(const QString &key, QChar icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setText(QString(icon));
    button->setToolTip(tip);
    // The button's text is a bare glyph of the icon font, so the tip also serves as the name for
    // screen readers.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(28);
    button->setFont(font);
    button->setFixedSize(52, 52);
    shell::themeButtonText(button, &shell::TolviColors::ink);
    return button;
}

// An empty list gives an empty string. buildChips() then names the chip by its key, and inject()
// sends nothing for it.
QString firstOf(const QStringList &phrases)
{
    return phrases.isEmpty() ? QString() : phrases.first();
}

} // namespace

VoiceControls::VoiceControls(DictationViewDeps deps, std::function<void()> onReadBack, std::function<void()> onType,
                             QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_onReadBack(std::move(onReadBack))
    , m_onType(std::move(onType))
{
    setObjectName(QStringLiteral("voice.controls"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(8);

    // 1. The chips, scrolled sideways when the strip is narrow.
    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("voice.chips"));
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the row grow to the width of the viewport, so the stretch after the chips keeps them to
    // the left; a row that needs more width scrolls.
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->viewport()->setAutoFillBackground(false);
    m_chipRow = new QWidget(scroller);
    m_chips = new QHBoxLayout(m_chipRow);
    m_chips->setContentsMargins(0, 0, 0, 0);
    m_chips->setSpacing(8);
    scroller->setWidget(m_chipRow);
    // setWidget fills the row with the window colour; the strip's own shows through.
    m_chipRow->setAutoFillBackground(false);
    // Height for the horizontal scroll bar is always reserved, so the strip does not jump when the
    // bar comes or goes.
    scroller->setFixedHeight(28 + 4 + scroller->horizontalScrollBar()->sizeHint().height());
    column->addWidget(scroller);

    // 2. Read back, the microphone, type instead.
    auto *row = new QHBoxLayout;
    row->setSpacing(24);
    row->addStretch(1);
    auto *readBack = iconButton(QStringLiteral("voice.readBack"), iconReadBack,
                                QStringLiteral("Read the last paragraph aloud"), this);
    // Both callbacks may be left empty; calling an empty std::function would throw, hence the test
    // here and for the keyboard button.
    connect(readBack, &QToolButton::clicked, this, [this] {
        if (m_onReadBack)
            m_onReadBack();
    });
    new LongPress(readBack, [this] {
        if (m_deps.push)
            m_deps.push(QStringLiteral("/settings/speech?at=readAloud"));
    });
    row->addWidget(readBack, 0, Qt::AlignVCenter);
    // The parameter was moved from in the initialiser list, so the button gets a copy of the
    // member.
    m_mic = new MicButton(m_deps, MicButton::bigSize, true, this);
    row->addWidget(m_mic, 0, Qt::AlignVCenter);
    auto *keyboard = iconButton(QStringLiteral("voice.keyboard"), iconKeyboard, QStringLiteral("Type instead"), this);
    connect(keyboard, &QToolButton::clicked, this, [this] {
        if (m_onType)
            m_onType();
    });
    row->addWidget(keyboard, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);

    // 3. The hint.
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("voice.hint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setFont(shell::interFont(13));
    shell::themeLabelText(m_hint, &shell::TolviColors::muted);
    column->addWidget(m_hint);

    // buildChips() and the hint read these three members, so they are filled first. The listeners
    // come last and compare against them.
    m_config = grammarConfigFrom(m_deps.settings->state());
    const DictationState &now = m_deps.dictation->dictationState();
    m_quoteOpen = now.quoteOpen;
    m_status = now.status;
    buildChips();
    m_hint->setText(hintFor(m_status, m_config.prefix()));
    m_dictationSub = m_deps.dictation->listenDictation([this](const DictationState &s) { followDictation(s); });
    m_settingsSub = m_deps.settings->listen([this](const data::AppSettings &) { followSettings(); });
}

// Depends on its arguments alone. The prefix appears only in the text for Listening; the other
// statuses ignore it.
QString VoiceControls::hintFor(DictationStatus status, const QString &prefix)
{
    switch (status) {
    case DictationStatus::Listening:
        return QStringLiteral("Listening \u00b7 say \"%1\" before a command").arg(prefix);
    case DictationStatus::Starting:
        return QStringLiteral("Starting\u2026");
    case DictationStatus::Paused:
    case DictationStatus::Idle:
        return QStringLiteral("Tap the mic to dictate");
    case DictationStatus::Error:
        return QStringLiteral("Dictation stopped. Tap the mic to try again.");
    case DictationStatus::Unavailable:
        return QStringLiteral("This device has no speech recogniser");
    case DictationStatus::PermissionDenied:
        return QStringLiteral("Microphone blocked");
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new status has no case.
    return {};
}

// Replaces the whole row, working from m_config and m_quoteOpen, so a caller must update those
// before the call.
void VoiceControls::buildChips()
{
    // Deferred: the chip that changed the state may still be in its click.
    while (QLayoutItem *item = m_chips->takeAt(0)) {
        // The stretch at the end is a layout item without a widget, hence the test. takeAt() hands
        // the item over to the caller, who deletes it; the chip is a child of the row and has to
        // be removed separately.
        if (QWidget *old = item->widget()) {
            // Hidden at once, since the deletion waits for the event loop and the old chips would
            // otherwise remain visible beside the new ones.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    struct Chip
    {
        const char *name;
        QString label;
        // Empty: the chip opens the cheat sheet.
        QString utterance;
    };
    // Only the first phrase of each command is used, both as the label and as the words sent, so
    // the chip follows a changed command word.
    const QString scratch = firstOf(m_config.shortcutWords(ShortcutKind::ScratchThat));
    const QString newPara = firstOf(m_config.shortcutWords(ShortcutKind::NewParagraph));
    // The quote chip sends "quote" while no quotation is open and "unquote" while one is, under
    // the same label. This is why a change of m_quoteOpen needs a rebuild.
    const Chip chips[] = {
        {"help", m_config.prefix() + QStringLiteral(" \u2026"), QString()},
        {"scratch", scratch, scratch},
        {"newPara", newPara, newPara},
        {"comma", QStringLiteral(","), QStringLiteral("comma")},
        {"period", QStringLiteral("."), QStringLiteral("period")},
        {"quote", QStringLiteral("\u201c \u201d"), m_quoteOpen ? QStringLiteral("unquote") : QStringLiteral("quote")},
    };
    for (const Chip &c : chips) {
        auto *chip = new shell::CompactChip(QStringLiteral("strip.") + QLatin1StringView(c.name), c.label,
                                            shell::CompactChip::Form::Plain, m_chipRow);
        // A label that is empty or only spaces would leave the chip without a spoken name, so its
        // key stands in, such as "scratch".
        chip->setAccessibleName(c.label.trimmed().isEmpty() ? QString::fromLatin1(c.name) : c.label);
        const bool help = qstrcmp(c.name, "help") == 0;
        const QString utterance = c.utterance;
        // Captures copies, because the chip table is local to this method and is gone by the time
        // of a click.
        connect(chip, &QAbstractButton::clicked, this, [this, help, utterance] {
            if (help) {
                if (m_deps.openCheatSheet)
                    m_deps.openCheatSheet(this);
            } else {
                inject(utterance);
            }
        });
        m_chips->addWidget(chip);
    }
    // Keeps the chips to the left; the next rebuild takes it out together with them.
    m_chips->addStretch(1);
}

void VoiceControls::inject(const QString &utterance)
{
    // An empty phrase list leaves nothing to say.
    if (!utterance.trimmed().isEmpty())
        m_deps.dictation->addDictation(DictationUtteranceInjected{utterance});
}

// A state can be reported for other changes too, so each part is compared first and the chips are
// not replaced without need.
void VoiceControls::followDictation(const DictationState &state)
{
    if (state.quoteOpen != m_quoteOpen) {
        m_quoteOpen = state.quoteOpen;
        buildChips();
    }
    if (state.status != m_status) {
        m_status = state.status;
        m_hint->setText(hintFor(m_status, m_config.prefix()));
    }
}

void VoiceControls::followSettings()
{
    GrammarConfig config = grammarConfigFrom(m_deps.settings->state());
    // Most settings have no part in the grammar; when the derived config is equal, the chips and
    // the hint stay untouched.
    if (config == m_config)
        return;
    m_config = std::move(config);
    buildChips();
    // The prefix may have changed, and the Listening hint quotes it, so the hint is set again
    // although the status is the same.
    m_hint->setText(hintFor(m_status, m_config.prefix()));
}

} // namespace tolvi::dictation::ui
