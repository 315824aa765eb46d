#pragma once

// Dictation into a real project as the application builds it: the dictation
// holder over the on-device engine for "small" (a ConfiguredMic on the real
// capture library, the real recogniser worker and the stand-in recogniser
// library with a grammar of the given phrases), the real editor holder, the
// application voice target, and the app's voice, the system voice on
// espeak-ng behind the speech gate. Under the private PulseAudio daemon the
// microphone hears the null sink, where paplay and the app's voice play.
// Shared by the end-to-end test and the latency benchmark.

#include "dictation/bloc/appvoicetarget.h"
#include "dictation/bloc/dictationbloc.h"
#include "dictation/configuredmic.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/modelrequiredengine.h"
#include "dictation/ondevicevoiceengine.h"
#include "dictation/base/speechgate.h"
#include "dictation/voicemodelsrepository.h"

#include "fakeaimarks.h"

#include "common/clock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "voicelib/stores/speechengines.h"
#include "voices/desktopvoicehost.h"
#include "voices/espeakspeechchannel.h"
#include "voices/gatedttsservice.h"
#include "voices/systemttsservice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

namespace tolvi::dictation::rig {

using namespace Qt::StringLiterals;

// The exit code and the standard output of a tool.
inline std::pair<int, QString> runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000))
        return {-1, QString()};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

// The grammar's lower-case words of each phrase, as the stand-in matches them.
inline QString grammarFor(const QStringList &phrases)
{
    return u"#JSGF V1.0;\ngrammar tolvi;\npublic <phrase> = "_s + phrases.join(u" | "_s) + u";\n"_s;
}

class DictationRig
{
public:
    // `home` is a temporary folder; the recogniser hears only `phrases`.
    DictationRig(const QString &home, const QStringList &phrases)
        : m_home(home), m_phrases(phrases), preferences(home + u"/preferences.json"_s),
          store(home + u"/models"_s, preferences), db(home + u"/tolvi.sqlite"_s),
          projects(db, home + u"/Projects"_s), session(projects), documents(db, session, projects), binder(session),
          plan(session, projects), names(db, session, plan),
          editor(aiMarks, binder, documents, plan, session, projects), systemVoice(channel), appVoice(systemVoice, gate),
          target(AppVoiceTarget::Parts{&editor, &session, &binder, &plan, &names, &appVoice, [] { return 1.0; }, {}})
    {
    }
    ~DictationRig()
    {
        if (bloc)
            test::await(bloc->closeDictation());
        test::await(editor.closeEditor());
        if (engine)
            test::await(engine->unload());
    }

    // Installs the model files and the grammar, opens a new novel's first
    // scene and builds the holder. A sentence when something failed.
    QString setUp()
    {
        const MoonshineModel small = *store.byId(u"small");
        const QString folder = store.dirFor(small);
        if (!QDir().mkpath(folder))
            return u"The model folder could not be made."_s;
        for (const MoonshineModelFile &f : small.files) {
            QFile file(folder + u'/' + f.name);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(f.bytes))
                return u"A model file could not be written."_s;
        }
        QFile grammar(folder + u"/grammar.jsgf"_s);
        if (!grammar.open(QIODevice::WriteOnly) || grammar.write(grammarFor(m_phrases).toUtf8()) < 0)
            return u"The grammar could not be written."_s;
        grammar.close();

        std::vector<std::unique_ptr<DictationEngine>> engines;
        engines.push_back(std::make_unique<ModelRequiredEngine>());
        auto onDevice = std::make_unique<OnDeviceVoiceEngine>(
            small, store, host, [this] { return std::make_unique<ConfiguredMic>(preferences, gate); },
            [](const MoonshineModel &m, bool installed) { return voicelib::dictationEngine(m, installed); });
        engine = onDevice.get();
        engines.push_back(std::move(onDevice));
        registry = std::make_unique<DictationEngineRegistry>(std::move(engines));
        registry->setOrder({engine->id()});

        project = test::await(projects.create(u"Winter Road"_s, format::ProjectType::Novel));
        test::await(session.open(project));
        sceneId = *project.lastDocId;
        editor.add(editor::EditorOpenRequested{sceneId, false, std::nullopt, 0.0});
        if (!waitFor([&] { return editor.state().status == editor::EditorStatus::Ready; }))
            return u"The scene did not open."_s;

        DictationBloc::Inputs in;
        in.registry = registry.get();
        in.voiceTarget = &target;
        in.grammarConfig = [] { return GrammarConfig(); };
        in.loadNames = [this] { return names.all(); };
        in.aiOn = [] { return false; };
        in.speaking = [this] { return gate.closed(); };
        in.appendToAiRequest = [](const QString &) { return false; };
        in.aiTakesVoice = [] { return false; };
        bloc = std::make_unique<DictationBloc>(in);
        test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
        return {};
    }

    bool startListening()
    {
        bloc->add(DictationStartRequested{});
        return waitFor([&] { return bloc->state().status == DictationStatus::Listening; });
    }
    // Stops, waits for the last finals and saves the scene.
    bool stopListening()
    {
        bloc->add(DictationStopRequested{});
        if (!waitFor([&] { return bloc->state().status == DictationStatus::Paused; }))
            return false;
        QTest::qWait(100);
        test::await(editor.flushNow());
        return true;
    }
    // Plays a WAV file into the sink and waits for paplay to end.
    static bool play(const QString &wav)
    {
        QProcess player;
        player.start(u"paplay"_s, {wav});
        if (!player.waitForStarted())
            return false;
        while (player.state() != QProcess::NotRunning)
            QTest::qWait(5);
        return player.exitCode() == 0;
    }
    QString text() const { return editor.state().ops ? editor.state().ops->flatten().text : QString(); }
    QString sceneFile() const { return runTool(u"cat"_s, {project.path + u"/text/"_s + sceneId + u".md"_s}).second; }

private:
    QString m_home;
    QStringList m_phrases;

public:
    data::PreferencesStore preferences;
    VoiceModelsRepository store;
    SpeechGate gate{systemClock()};
    voices::DesktopVoiceHost host;
    OnDeviceVoiceEngine *engine = nullptr;
    std::unique_ptr<DictationEngineRegistry> registry;
    data::AppDatabase db;
    data::ProjectRepository projects;
    data::ProjectSession session;
    data::DocumentRepository documents;
    data::BinderRepository binder;
    data::PlanRepository plan;
    data::NamesRepository names;
    doubles::FakeAiMarks aiMarks;
    editor::EditorBloc editor;
    voices::EspeakSpeechChannel channel{systemClock()};
    voices::SystemTtsService systemVoice;
    voices::GatedTtsService appVoice;
    AppVoiceTarget target;
    std::unique_ptr<DictationBloc> bloc;
    data::ProjectSummary project;
    QString sceneId;
};

} // namespace tolvi::dictation::rig
