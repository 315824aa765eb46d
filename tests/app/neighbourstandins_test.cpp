#include "app/standins/dictationportstandin.h"

#include "common/errors.h"
#include "data/awaiting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using test::await;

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
    // The QPointer turns null when the screen is destroyed on the next line. The scene is still
    // flushed, created and opened, but the list must then hold no "go".
    QPointer<QObject> gone = screen.get();
    screen.reset();
    await(dictation.dictateNewScene(gone, std::nullopt, u"ch1"_s));
    EXPECT_EQ(events, (QStringList{u"flush"_s, u"create after - in ch1"_s, u"open new1"_s}));

    events.clear();
    // An existing document needs neither flush nor creation, and here a null screen does not hold
    // back the navigation.
    await(dictation.dictateInto(nullptr, u"note:n1"_s));
    EXPECT_EQ(events, (QStringList{u"open note:n1"_s, u"go /write"_s}));
}
