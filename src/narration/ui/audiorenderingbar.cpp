/*
 * Shows what the background audio rendering is doing in two widgets, a status bar and a settings
 * tile, and asks before all rendered audio is thrown away. Both widgets subscribe to the
 * pre-renderer and to the settings, and each notification runs rebuild(), which reads the current
 * state afresh and has a static function turn it into text. Clicks travel the other way, into the
 * pre-renderer or the settings cubit, and the texts follow when those report back. The child
 * widgets must exist before the subscriptions are made, since rebuild() writes to them without
 * checking.
 */
#include "audiorenderingbar.h"

#include "narrationparts.h"

#include "narration/audioprerenderer.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolviswitch.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvi::narration::ui {

namespace {

QString quoted(const QString &title) { return QStringLiteral("\u201C") + title + QStringLiteral("\u201D"); }

// The icon is a single character that only the icon font draws as a waveform, so the label depends
// on glyphFont().
QLabel *waveform(QWidget *parent)
{
    auto *icon = new QLabel(QString(QChar(glyph::waveform)), parent);
    icon->setFont(glyphFont(20));
    shell::themeLabelText(icon, &shell::TolviColors::muted);
    return icon;
}

// The confirmation of rendering everything again.
class RenderAgainDialog : public shell::TolviDialog
{
public:
    // The dialog does nothing itself: its outcome is the QDialog result, accept or reject, which
    // renderAgain() waits for and acts on.
    explicit RenderAgainDialog(QWidget *context) : TolviDialog(context)
    {
        setObjectName(QStringLiteral("contents.audio.again.confirm"));
        setPreferredWidth(440);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        auto *title = new QLabel(QStringLiteral("Render everything again?"), this);
        title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
        title->setWordWrap(true);
        column->addWidget(title);
        auto *text = new QLabel(QStringLiteral("All the rendered audio in this project is deleted and made again from "
                                               "the start, in the background. Performances you chose are lost. This "
                                               "can\u2019t be undone."),
                                this);
        text->setWordWrap(true);
        column->addWidget(text);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("contents.audio.again.cancel"));
        cancel->setProperty("tolviRole", QStringLiteral("text"));
        auto *yes = new QPushButton(QStringLiteral("Delete and render again"), this);
        yes->setObjectName(QStringLiteral("contents.audio.again.yes"));
        yes->setProperty("tolviRole", QStringLiteral("filled"));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then
        // trigger one as the dialog's default. With this off neither is picked that way, which
        // matters because one of them confirms a deletion.
        for (QPushButton *b : {cancel, yes}) {
            b->setAutoDefault(false);
            buttons->addWidget(b);
        }
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    }
};

} // namespace

QString AudioRenderingBar::statusText(const PrerenderState &s)
{
    const QString lead = QStringLiteral("Audio rendering: ");
    // The order of the tests decides the text when several flags hold at once: a paused state that
    // is also waiting reads as paused.
    if (s.paused && !s.scene)
        return lead + QStringLiteral("paused.");
    // Paused with a scene still set means a piece is being finished. The scene is certain to be
    // present here, as the test above has returned without one.
    if (s.paused)
        return lead + QStringLiteral("pausing after this bit of ") + quoted(*s.scene) + QStringLiteral("\u2026");
    if (s.waiting)
        return lead + QStringLiteral("waiting while you listen.");
    if (!s.scene) {
        // With no scene in work the line sums up the project. Scenes with a total of 0 have
        // nothing to voice and are left out: done/total of 4/4, 2/5 and 0/0 gives "1 of 2 scenes
        // ready."
        int ready = 0;
        int voiced = 0;
        for (const SceneAudio &scene : s.scenes) {
            if (scene.total > 0) {
                ++voiced;
                if (scene.done == scene.total)
                    ++ready;
            }
        }
        // No scene has anything to voice yet, so "0 of 0" is avoided.
        if (voiced == 0)
            return lead + QStringLiteral("starts once you stop writing.");
        return lead + QString::number(ready) + QStringLiteral(" of ") + QString::number(voiced) +
               QStringLiteral(" scenes ready.");
    }
    // Every path without a scene has returned by now, so the scene can be read. With 3 done of 12
    // this ends in "3 of 12."
    return lead + QStringLiteral("voicing ") + quoted(*s.scene) + QStringLiteral(", ") + QString::number(s.done) +
           QStringLiteral(" of ") + QString::number(s.total) + QLatin1Char('.');
}

// Both services are kept as references, so they must outlive the bar.
AudioRenderingBar::AudioRenderingBar(AudioPrerenderer &prerenderer, shell::SettingsCubit &settings, QWidget *parent)
    : QWidget(parent), m_prerenderer(prerenderer), m_settings(settings)
{
    setObjectName(QStringLiteral("contents.audio"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 7);
    row->setSpacing(10);
    row->addWidget(waveform(this), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_status = new ElidedText(2, this);
    m_status->setObjectName(QStringLiteral("contents.audio.status"));
    m_status->setFont(shell::interFont(13));
    m_problem = new ElidedText(2, this);
    m_problem->setObjectName(QStringLiteral("contents.audio.problem"));
    m_problem->setFont(shell::interFont(12));
    shell::themeLabelText(m_problem, &shell::TolviColors::accent);
    texts->addWidget(m_status);
    texts->addWidget(m_problem);
    // The stretch gives the texts all the width the buttons leave. ElidedText asks for no width of
    // its own and wraps or cuts to what it gets.
    row->addLayout(texts, 1);

    m_startNow = iconButton(glyph::fastForward, QStringLiteral("contents.audio.startNow"),
                            QStringLiteral("Start voicing now"), this);
    connect(m_startNow, &QToolButton::clicked, this, [this] { m_prerenderer.startNow(); });
    row->addWidget(m_startNow);

    m_menu = iconButton(glyph::more, QStringLiteral("contents.audio.menu"), QStringLiteral("More"), this);
    auto *menu = new QMenu(m_menu);
    QAction *again = menu->addAction(QStringLiteral("Render everything again\u2026"));
    again->setObjectName(QStringLiteral("contents.audio.again"));
    again->setData(QStringLiteral("again"));
    // A signal handler can't wait for a coroutine, so the task is handed to dropped(), which also
    // swallows a failure of the clearing.
    connect(again, &QAction::triggered, this, [this] { dropped(renderAgain(this, m_prerenderer)); });
    menu->setObjectName(QStringLiteral("contents.audio.menu.items"));
    // popup() returns at once instead of blocking as exec() would. The point is the button's lower
    // left corner, so the menu opens beneath it.
    connect(m_menu, &QToolButton::clicked, this,
            [this, menu] { menu->popup(m_menu->mapToGlobal(QPoint(0, m_menu->height()))); });
    row->addWidget(m_menu);

    m_toggle = iconButton(glyph::pause, QStringLiteral("contents.audio.toggle"), QStringLiteral("Pause voicing"), this);
    // The direction is taken from the pre-renderer at the moment of the click, not from the icon
    // shown, so the two can't drift apart.
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        if (m_prerenderer.current().paused)
            m_prerenderer.resume();
        else
            m_prerenderer.pause();
    });
    row->addWidget(m_toggle);

    m_rendering = m_prerenderer.watch([this](const PrerenderState &) { rebuild(); });
    m_settingsChanged = m_settings.listen([this](const data::AppSettings &) { rebuild(); });
    // Fills the bar from the current state, whether or not subscribing has already called a
    // handler.
    rebuild();
}

AudioRenderingBar::~AudioRenderingBar() = default;

void AudioRenderingBar::rebuild()
{
    // unavailable() gives the reason why rendering can't run, or nothing. Here only its presence
    // counts; the tile shows the text.
    const bool shown = m_settings.state().prerenderAudio && !m_prerenderer.unavailable();
    setVisible(shown);
    // A hidden bar keeps its old texts. Whatever notification shows it again also passes through
    // here and refreshes them.
    if (!shown)
        return;
    const PrerenderState &s = m_prerenderer.current();
    m_status->setText(statusText(s));
    // Hiding the label, rather than only emptying it, matters because an empty ElidedText still
    // claims the height of one line.
    m_problem->setVisible(s.problem.has_value());
    m_problem->setText(s.problem ? QStringLiteral("Some lines couldn\u2019t be made: ") + *s.problem : QString());
    m_startNow->setVisible(m_prerenderer.canStartNow());
    setIcon(m_toggle, s.paused ? glyph::play : glyph::pause);
    // Tooltip and accessible name tell what a click will do, so they are the opposite of the
    // current state. The accessible name must change along with the icon, which is only a glyph to
    // a screen reader.
    const QString tip = s.paused ? QStringLiteral("Resume voicing") : QStringLiteral("Pause voicing");
    m_toggle->setToolTip(tip);
    m_toggle->setAccessibleName(tip);
}

void AudioRenderingBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A separator one pixel high on the last row: at a height of 50 it is drawn at y = 49, inside
    // the layout's bottom margin and clear of the children.
    p.fillRect(QRect(0, height() - 1, width(), 1), shell::tolviColor(shell::TolviThemeX::colors(this).line));
}

QCoro::Task<void> renderAgain(QWidget *context, AudioPrerenderer &prerenderer)
{
    // The coroutine is suspended while the dialog is open. Its parameters are a pointer and a
    // reference, so the pre-renderer must still exist when the answer comes.
    auto asking = shell::showModal(new RenderAgainDialog(context));
    const int answer = co_await asking;
    // Any result other than Accepted counts as a no, and nothing is deleted.
    if (answer != QDialog::Accepted)
        co_return;
    // An exception from the clearing passes on to whoever awaits this task.
    auto clearing = prerenderer.clearAll();
    co_await clearing;
}

// The tile -----------------------------------------------------------------

QString PrerenderTile::subtitleText(const PrerenderState &s, bool settingOn, const std::optional<QString> &reason)
{
    // The reason comes before the setting, so a user who has pre-rendering switched off still
    // learns that it could not run.
    if (reason)
        return *reason;
    if (!settingOn)
        return QStringLiteral("Voice each scene in the background once you stop changing it, so it plays at once, "
                              "gapless, with whole paragraphs read together. Kept in the project (about 15 MB an "
                              "hour).");
    if (s.waiting)
        return QStringLiteral("Waiting while you listen.");
    if (!s.scene)
        return QStringLiteral("On. Scenes are voiced a few minutes after you stop changing them.");
    return QStringLiteral("Voicing ") + quoted(*s.scene) + QStringLiteral(": ") + QString::number(s.done) +
           QStringLiteral(" of ") + QString::number(s.total) + QLatin1Char('.');
}

PrerenderTile::PrerenderTile(AudioPrerenderer &prerenderer, shell::SettingsCubit &settings, QWidget *parent)
    : QWidget(parent), m_prerenderer(prerenderer), m_settings(settings)
{
    setObjectName(QStringLiteral("speech.prerender"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    row->addWidget(waveform(this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Pre-render audio"), this);
    title->setObjectName(QStringLiteral("speech.prerender.title"));
    title->setFont(shell::interFont(15));
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("speech.prerender.subtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(shell::interFont(13));
    texts->addWidget(title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_switch = new shell::TolviSwitch(this);
    m_switch->setObjectName(QStringLiteral("speech.prerender.switch"));
    m_switch->setCheckable(true);
    m_switch->setAccessibleName(QStringLiteral("Pre-render audio"));
    // toggled also fires when code changes the switch, so a value the settings already hold is not
    // written back. While rendering is unavailable the switch shows off whatever the setting says,
    // and that must not overwrite the stored choice.
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_prerenderer.unavailable() || on == m_settings.state().prerenderAudio)
            return;
        m_settings.setPrerenderAudio(on);
    });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    m_rendering = m_prerenderer.watch([this](const PrerenderState &) { rebuild(); });
    m_settingsChanged = m_settings.listen([this](const data::AppSettings &) { rebuild(); });
    rebuild();
}

PrerenderTile::~PrerenderTile() = default;

void PrerenderTile::rebuild()
{
    const std::optional<QString> reason = m_prerenderer.unavailable();
    const bool setting = m_settings.state().prerenderAudio;
    {
        // setChecked() would emit toggled and run the handler above as if the user had acted. The
        // braces end the blocking right after the change.
        const QSignalBlocker quiet(m_switch);
        // With the setting on but a reason present the switch shows off, while the setting itself
        // stays on and reappears once the reason is gone.
        m_switch->setChecked(setting && !reason);
    }
    m_switch->setEnabled(!reason);
    m_subtitle->setText(subtitleText(m_prerenderer.current(), setting, reason));
    // Followed once per tone, not once per state.
    const int tone = reason ? 1 : 0;
    // m_tone starts at -1, which neither tone equals, so the first rebuild sets a colour in any
    // case.
    if (tone != m_tone) {
        m_tone = tone;
        shell::themeLabelText(m_subtitle, reason ? &shell::TolviColors::accent : &shell::TolviColors::muted);
    }
}

} // namespace tolvi::narration::ui
