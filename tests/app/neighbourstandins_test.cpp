#include "app/standins/dictationportstandin.h"
#include "app/standins/narrationstandins.h"

#include "common/errors.h"
#include "data/awaiting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using test::await;
using test::awaitError;

TEST(NeighbourStandIns, DoNothingYetAndSaySo)
{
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
