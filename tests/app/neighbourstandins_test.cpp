#include "app/standins/aistandins.h"
#include "app/standins/dictationportstandin.h"
#include "app/standins/narrationstandins.h"

#include "ai/llmexception.h"
#include "common/errors.h"
#include "data/planrepository.h"
#include "data/projectfixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using app::AiServiceStandIn;
using format::DocumentText;
using test::await;
using test::awaitError;

namespace {

DocumentText words(const QString &text)
{
    return DocumentText({format::Paragraph(u"e5e5e5"_s, {format::Run(text)})});
}

class AiServiceStandInTest : public test::OpenFixtureProject
{
protected:
    ai::AiMode mode = ai::AiMode::Full;
    std::optional<QString> openInEditor = u"aaaa0001"_s;
    AiServiceStandIn service{session, [this] { return mode; }, [this](const QString &id) -> std::optional<DocumentText> {
                                 if (id == openInEditor)
                                     return words(u"Typed but not yet saved."_s);
                                 return std::nullopt;
                             }};
};

TEST_F(AiServiceStandInTest, TextOfIsTheLiveTextWhenOpenElseTheSavedText)
{
    data::PlanRepository plan(session, projects);
    const QString note = await(plan.createNote(u"Ideas"_s, words(u"A storm at sea."_s)));
    const QString entry = await(plan.createCodexEntry(u"character"_s, u"Mara"_s));
    await(plan.updateCodexEntry(entry, [](const format::CodexEntry &e) { return e.withBody(words(u"Tall."_s)); }));

    EXPECT_EQ(await(service.textOf(u"aaaa0001"_s)).plainText(), u"Typed but not yet saved."_s);
    EXPECT_EQ(await(service.textOf(u"aaaa0002"_s)), folder().readText(u"text/aaaa0002.md"_s));
    EXPECT_FALSE(await(service.textOf(u"aaaa0002"_s)).isEmpty());
    EXPECT_EQ(await(service.textOf(u"note:"_s + note)).plainText(), u"A storm at sea."_s);
    EXPECT_EQ(await(service.textOf(u"codex:"_s + entry)).plainText(), u"Tall."_s);
    // The saved text ignores the editor.
    EXPECT_EQ(await(service.readSaved(u"aaaa0001"_s)), folder().readText(u"text/aaaa0001.md"_s));

    for (const QString &missing : {u"note:nosuchnote"_s, u"codex:nosuchentry"_s, u"nosuchnode"_s, u"ch1"_s})
        EXPECT_TRUE(await(service.textOf(missing)).isEmpty()) << missing.toStdString();
}

TEST_F(AiServiceStandInTest, TitlesAndScopes)
{
    EXPECT_EQ(service.titleOf(u"note:anything"_s), u"a note"_s);
    EXPECT_EQ(service.titleOf(u"aaaa0002"_s), u"Scene 2"_s);
    EXPECT_EQ(service.titleOf(u"codex:c1"_s), u"codex:c1"_s);
    EXPECT_EQ(service.titleOf(u"nosuchnode"_s), u"nosuchnode"_s);
    EXPECT_EQ(service.scopeFor(ai::ScopeKind::Scene, u"aaaa0001"_s, false), (ai::Scope{ai::ScopeKind::Scene, false}));
    EXPECT_FALSE(service.projectRequestsUnavailable());

    session.close();
    EXPECT_EQ(service.scopeFor(ai::ScopeKind::Chapter, u"aaaa0001"_s, true), (ai::Scope{ai::ScopeKind::Book, true}));
    EXPECT_EQ(service.titleOf(u"aaaa0002"_s), u"aaaa0002"_s);
    EXPECT_EQ(awaitError<StateError>(service.readSaved(u"aaaa0002"_s)), u"No project open"_s);
}

TEST_F(AiServiceStandInTest, UnattendedRequestsFailWithTheirSentenceByMode)
{
    struct Row
    {
        ai::AiMode mode;
        QString project, scene, voice;
        bool toolsUnsupported;
    };
    const QList<Row> rows = {
        {ai::AiMode::Off, u"AI is off."_s, u"AI is off."_s, u"AI is off."_s, false},
        {ai::AiMode::Editing, AiServiceStandIn::noTools.toString(), AiServiceStandIn::noSceneWriter.toString(),
         AiServiceStandIn::noVoiceDescription.toString(), true},
        {ai::AiMode::Full, AiServiceStandIn::noTools.toString(), AiServiceStandIn::noSceneWriter.toString(),
         AiServiceStandIn::noVoiceDescription.toString(), true},
    };
    for (const Row &row : rows) {
        mode = row.mode;
        const std::string name = ai::name(row.mode).toString().toStdString();
        try {
            await(service.runProjectRequest(u"tidy"_s, ai::Scope{}, {}, std::nullopt));
            ADD_FAILURE() << name;
        } catch (const ai::LlmException &e) {
            EXPECT_EQ(e.message(), row.project) << name;
            EXPECT_EQ(dynamic_cast<const ai::ToolsUnsupportedException *>(&e) != nullptr, row.toolsUnsupported)
                << name;
        }
        EXPECT_EQ(awaitError<ai::LlmException>(service.runSceneWrite(u"w"_s, u"aaaa0001"_s, {})), row.scene) << name;
        EXPECT_EQ(awaitError<ai::LlmException>(service.voiceForCharacter(u"Mara"_s, {})), row.voice) << name;
    }
    EXPECT_EQ(AiServiceStandIn::noTools, u"Project-wide requests are not available yet: the AI service does not "
                                         u"support tools. Paragraph requests still work.");
}

TEST(NeighbourStandIns, DoNothingYetAndSaySo)
{
    app::AiRequestStandIn request;
    ai::AiStart hello;
    hello.text = u"hello"_s;
    hello.send = true;
    request.start(hello);
    request.tryAgain();
    EXPECT_EQ(request.state(), ai::AiRequestState{});

    app::AudioPrerendererStandIn prerenderer;
    EXPECT_EQ(prerenderer.renderNow({u"a"_s, u"b"_s, u"a"_s}), 3);
    EXPECT_EQ(prerenderer.renderNow({u"a"_s}, u"n1"_s), 1);
    EXPECT_EQ(await(prerenderer.whenMade(nullptr, u"n1"_s, 0, u"a"_s)), std::nullopt);
    prerenderer.hold();
    prerenderer.release();
    EXPECT_EQ(prerenderer.state(), narration::AudioPrerendererState{});

    app::StoredTakesStandIn takes;
    EXPECT_EQ(await(takes.find(u"Snow."_s, std::nullopt)), std::nullopt);
    EXPECT_EQ(await(takes.rendering(u"Snow."_s, u"v1"_s)), std::nullopt);
    EXPECT_EQ(awaitError<UserError>(takes.play(voices::VoiceAudio({}, 24000), 1.0)),
              app::StoredTakesStandIn::refusal());
}

TEST(DictationPortStandIn, NewSceneWaitsForTheFlushThenCreatesOpensAndGoes)
{
    QStringList events;
    app::DictationPortStandIn dictation({
        [&events]() -> QCoro::Task<void> {
            events << u"flush"_s;
            co_return;
        },
        [&events](std::optional<QString> after, std::optional<QString> parent) -> QCoro::Task<QString> {
            events << u"create after %1 in %2"_s.arg(after.value_or(u"-"_s), parent.value_or(u"-"_s));
            co_return u"new1"_s;
        },
        [&events](const QString &id) { events << u"open "_s + id; },
        [&events](const QString &route) { events << u"go "_s + route; },
    });
    auto screen = std::make_unique<QObject>();
    await(dictation.dictateNewScene(screen.get(), u"aaaa0001"_s, std::nullopt));
    EXPECT_EQ(events, (QStringList{u"flush"_s, u"create after aaaa0001 in -"_s, u"open new1"_s, u"go /write"_s}));

    events.clear();
    QPointer<QObject> gone = screen.get();
    screen.reset();
    await(dictation.dictateNewScene(gone, std::nullopt, u"ch1"_s));
    EXPECT_EQ(events, (QStringList{u"flush"_s, u"create after - in ch1"_s, u"open new1"_s}));

    events.clear();
    await(dictation.dictateInto(nullptr, u"note:n1"_s));
    EXPECT_EQ(events, (QStringList{u"open note:n1"_s, u"go /write"_s}));
}

} // namespace
