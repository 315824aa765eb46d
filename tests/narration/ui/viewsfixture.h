#pragma once

#include "renderingfixture.h"

#include "data/planrepository.h"
#include "data/settingsrepository.h"
#include "narration/renderedaudio.h"
#include "editor/editorops.h"
#include "narration/pageops.h"
#include "narration/performancescubit.h"
#include "narration/readaloudcubit.h"
#include "narration/ui/audiorenderingbar.h"
#include "narration/ui/narrationparts.h"
#include "narration/ui/performancesdialog.h"
#include "narration/ui/readaloudbar.h"
#include "plan/plannotescubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/tolviswitch.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"
#include "voices/ttsservice.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>


namespace tolvi::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// What jq reads from a JSON file.
inline QString jq(const QString &filter, const QString &file)
{
    QProcess p;
    p.start(u"jq"_s, {u"-c"_s, filter, file});
    if (!p.waitForFinished(30000))
        return u"(jq did not finish)"_s;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline bool shown(QWidget *w) { return w && w->isVisibleTo(w->window()) && !w->isHidden(); }

// The views over the real pre-renderer and settings, the fixture project
// open, with the settings holder's value read by the pre-renderer.
class NarrationViews : public Rendering
{
protected:
    void SetUp() override
    {
        Rendering::SetUp();
        settings = settingsHolder.state();
        watching = settingsHolder.listen([this](const data::AppSettings &s) { settings = s; });
        window.resize(720, 480);
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != &window)
                w->close();
        Rendering::TearDown();
    }

    std::shared_ptr<editor::EditorOps> opsOf(const QString &docId)
    {
        const format::DocumentText text = session.folder().readText(u"text/"_s + docId + u".md"_s);
        voicelib::SpeakerRepository speakers(session);
        voicelib::SpokenRepository spoken(session);
        return narration::pageOps(text, session.current()->meta.sceneSeparator, await(speakers.forDocument(docId)),
                                  await(spoken.forDocument(docId)));
    }
    narration::SegmentAt firstSegment()
    {
        const QList<narration::SegmentAt> all = await(prerenderer.segmentsIn(opsOf(u"dock0001"_s), u"dock0001"_s));
        EXPECT_FALSE(all.isEmpty());
        return all.value(0);
    }
    void storeTakes(const narration::SegmentAt &s, int count)
    {
        for (int i = 0; i < count; ++i)
            await(prerenderer.store()->add(s.key, ToneEngine::toneFor(s.text), 500 + i, i == 0));
    }
    template<typename T>
    T *find(QWidget *root, const QString &key)
    {
        return root->findChild<T *>(key);
    }
    // A pass after the hold: it voices again only when nothing holds it.
    bool passRunsAgain()
    {
        const qsizetype before = studio.tone.calls.size();
        clock.advance(31s);
        prerenderer.startNow();
        // The pass may outlive this call; it owns what it writes.
        auto ended = std::make_shared<bool>(false);
        [](narration::AudioPrerenderer *p, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            auto ticking = p->tick();
            co_await ticking;
            *flag = true;
        }(&prerenderer, ended);
        return until([&] { return studio.tone.calls.size() > before; }, 20000);
    }

    data::SettingsRepository settingsRepo{preferences, false};
    shell::SettingsCubit settingsHolder{settingsRepo};
    Subscription watching;
    QWidget window;
};

// Says each text in two steps on the fake clock: 1 s making the voice
// (waiting), then 10 s of speech.
class PacedTts : public voices::TtsService
{
public:
    explicit PacedTts(Clock &clock) : m_clock(clock) {}
    QStringList said;
    QCoro::Task<void> speak(QString text, double) override
    {
        said.append(text);
        voices::TtsProgress waiting;
        waiting.waiting = true;
        m_progress.send(waiting);
        auto making = m_clock.sleep(1s);
        co_await making;
        m_progress.send(voices::TtsProgress{});
        auto speaking = m_clock.sleep(10s);
        co_await speaking;
    }
    QCoro::Task<void> stop() override { co_return; }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_progress; }

private:
    Clock &m_clock;
    data::Broadcast<voices::TtsProgress> m_progress;
};

// No stored audio: everything is spoken live.
class NoAudio : public narration::RenderedAudio
{
public:
    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString, std::optional<QString>) override { co_return std::nullopt; }
    QCoro::Task<std::optional<voices::VoiceAudio>> rendering(QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<void> play(voices::VoiceAudio, double) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void readingAt(const QString &, const QString &) override {}
    void liveStarting() override {}
    void liveEnded() override {}
    void readingStopped() override {}
};

class ReadAloudBarTest : public NarrationViews
{
protected:
    void SetUp() override
    {
        NarrationViews::SetUp();
        await(plan.load());
    }
    void TearDown() override
    {
        await(cubit.stop());
        // Every reading ends before its holder and clock go, as it would in
        // the running program.
        EXPECT_TRUE(until([this] { return readsEnded == readsStarted; }));
        cubit.close();
        NarrationViews::TearDown();
    }
    // A narrator line, then a line of the codex's Eve, then one of "zed",
    // whom the codex does not know.
    void read()
    {
        const QList<format::Paragraph> paragraphs{
            format::Paragraph(u"r1"_s, {format::Run(u"The tide turned."_s)}),
            format::Paragraph(u"r2"_s, {format::Run(u"Come in."_s)}),
            format::Paragraph(u"r3"_s, {format::Run(u"Go away."_s)}),
        };
        ops = narration::pageOps(format::DocumentText(paragraphs), u"* * *"_s,
                                 {{u"r2"_s, 0, 8, u"eve"_s}, {u"r3"_s, 0, 8, u"zed"_s}}, {});
        ++readsStarted;
        narration::ui::dropped([](QCoro::Task<void> reading, int *ended) -> QCoro::Task<void> {
            co_await reading;
            ++*ended;
        }(cubit.playDocument(ops, u"doc1"_s, u"Tide"_s, false), &readsEnded));
    }
    int readsStarted = 0;
    int readsEnded = 0;
    narration::ui::ReadAloudBar *makeBar()
    {
        narration::ui::ReadAloudBarDeps deps;
        deps.cubit = &cubit;
        deps.settings = &settingsHolder;
        deps.plan = &plan;
        deps.openOps = [this] { return ops; };
        deps.openDocument = [this](const QString &id) { opened << id; };
        deps.go = [this](const QString &location) { went << location; };
        auto *bar = new narration::ui::ReadAloudBar(std::move(deps), &window);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(bar);
        column->addStretch(1);
        window.show();
        return bar;
    }

    data::PlanRepository planRepo{session, projects};
    plan::PlanNotesCubit plan{planRepo, session};
    PacedTts narrator{clock};
    PacedTts eve{clock};
    NoAudio audio;
    narration::ReadAloudCubit cubit{narrator,
                                    [](QString) -> QCoro::Task<std::optional<narration::Narration>> {
                                        narration::Narration n;
                                        n.narratorVoice = u"narrv"_s;
                                        n.voices = {{u"eve"_s, u"evev"_s}, {u"zed"_s, u"zedv"_s}};
                                        co_return n;
                                    },
                                    []() -> QCoro::Task<std::optional<voicelib::Pronunciations>> { co_return std::nullopt; },
                                    audio,
                                    [this](const QString &) -> voices::TtsService * { return &eve; },
                                    1.0,
                                    &clock};
    std::shared_ptr<editor::EditorOps> ops;
    QStringList opened;
    QStringList went;
};

} // namespace tolvi::test
