// The scene writer on a copy of the novel fixture: the reply over loopback,
// the changeset it makes, and that changeset applied and undone on disk.

#include "novelfixture.h"

#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/values/llmexception.h"
#include "ai/openaiclient.h"
#include "ai/paraid.h"
#include "common/json/json.h"
#include "data/changesetapplier.h"
#include "../support/fakeprovider.h"
#include "offlinerelay.h"

#include <QTimer>

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace tolvi::testsupport;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Builds a message body in the shape of the Anthropic API: one text block, a stop reason and the
// token usage. The usage is fixed at 1000 in and 200 out, so the cost of a run can be worked out
// beforehand.
FakeReply reply(const QString &text, const char *stop = "end_turn", int delayMs = 0)
{
    FakeReply r;
    // Holds the reply back, which leaves a test time to cancel while the request is under way.
    r.delayMs = delayMs;
    r.body = json::writeCompact(json::Value(json::Object{
                                    {u"content"_s, json::Array{json::Object{{u"type"_s, u"text"_s}, {u"text"_s, text}}}},
                                    {u"stop_reason"_s, QString::fromLatin1(stop)},
                                    {u"usage"_s, json::Object{{u"input_tokens"_s, 1000}, {u"output_tokens"_s, 200}}}}))
                 .toUtf8();
    return r;
}

// Four paragraphs, of which three are new. "Nobody answered him." already stands in the fixture's
// scene, so the writer drops it and the tests expect three.
const QString threeNew = u"Martha Reed knocked twice.\n\nNobody answered him.\n\nThe wheel groaned in the dark.\n\n"
                         "Jo lit the lamp."_s;

// Puts a real AI service on top of the novel project, with its client pointed at the loopback
// server. The service reads settings and models through lambdas at the time of use, so a test can
// change them after construction, as the one on the cost cap does.
class SceneWriterTest : public NovelProject
{
protected:
    SceneWriterTest()
    {
        settings.aiMode = AiMode::Full;
        settings.aiModelId = u"anthropic:claude-test"_s;
        settings.aiReplyLength = AiReplyLength::Long;
        ModelInfo m;
        m.id = u"anthropic:claude-test"_s;
        m.maxOutputTokens = 64000;
        // Prices are in dollars per million tokens. With the fixed usage of reply() they decide
        // the cost that the first test expects.
        m.usdPerMInput = 3;
        m.usdPerMOutput = 15;
        m.provider = u"anthropic"_s;
        models = {m};
        client = providerClient(ApiProvider::Anthropic, server.base(), u"key"_s, [] { return ReasoningEffort::Low; },
                                [](const QString &) { return false; }, std::make_shared<HttpPackageTransport>(10s));
        // Whatever id the routing client asks for, it gets the one client made above. The lambda
        // reads the member through this, so the fixture must outlive the routing client.
        routing = std::make_unique<RoutingLlmClient>(relay, QHash<QString, std::shared_ptr<LlmClient>>(),
                                                     [this](const QString &) { return client; });
        service = std::make_unique<AiService>(*routing, session, plan, [this] { return settings; },
                                              [this] { return models; }, DocumentReader(), reporter, clock);
    }

    // Runs the writer on the fixture's scene with a fresh token that nothing cancels, and waits
    // for the outcome. Nothing is applied to the disk here; that takes a ChangesetApplier.
    ProjectOutcome write(bool includePlan = true)
    {
        return await(service->runSceneWrite(u"Write the rest of the scene"_s, id(NovelIds::scene), CancelToken(),
                                            includePlan));
    }

    // Gives the latest request, so it must be called after a run that reached the server and
    // before the next one. The messages are written back as JSON, so a line feed inside them shows
    // as a backslash and an n, while the system text keeps real ones.
    QString sentPrompt() const
    {
        const json::Object body = json::parseUtf8(server.requests().back().body).toObject();
        return body.value(u"system").toString() + u"\n"_s + json::writeCompact(body.value(u"messages"));
    }

    // Members are destroyed in reverse order. The service therefore goes before the routing
    // client, and both go before the server, relay, reporter and settings that they refer to.
    FakeProvider server;
    NoRelay relay;
    NoReporter reporter;
    data::AppSettings settings;
    QList<ModelInfo> models;
    std::shared_ptr<LlmClient> client;
    std::unique_ptr<RoutingLlmClient> routing;
    std::unique_ptr<AiService> service;
};

} // namespace

// Follows one reply all the way: parsed into a changeset, checked item by item, applied to the
// project folder, checked on disk, and undone.
TEST_F(SceneWriterTest, NewParagraphsAndNotesBecomeOneChangesetThatAppliesAndUndoes)
{
    // Five notes, of which two survive. The second Martha Reed differs in case and a trailing
    // blank and counts as the same name. Silas Crane has details but is neither marked as new nor
    // described, and Tom Marsh's detail makes no item either. "mill" finds the existing entry The
    // Mill.
    const QString notes =
        u"\n---NOTES---\n[{\"name\": \"Martha Reed\", \"kind\": \"character\", \"new\": true, \"description\": "
        "\"A neighbour.\"}, {\"name\": \"martha reed \", \"kind\": \"character\", \"new\": true, \"description\": "
        "\"Again.\"}, {\"name\": \"Silas Crane\", \"kind\": \"character\", \"details\": \"He hid the ledger.\"}, "
        "{\"name\": \"Tom Marsh\", \"kind\": \"character\", \"details\": \"he KEEPS the mill's accounts\"}, "
        "{\"name\": \"mill\", \"kind\": \"place\", \"details\": \"The wheel is cracked.\"}]"_s;
    server.script("POST", "/v1/messages", reply(threeNew + notes));
    const ProjectOutcome outcome = write();

    ASSERT_TRUE(outcome.changeset);
    const data::Changeset &changeset = *outcome.changeset;
    // The id is made from the clock's time. It can be compared exactly because the fake clock has
    // not moved since the run.
    EXPECT_EQ(changeset.id, u"ai-"_s + QString::number(clock.wallMicros()));
    EXPECT_EQ(changeset.source, data::ChangesetSource::Ai);
    EXPECT_EQ(changeset.scope, u"this scene"_s);
    EXPECT_FALSE(changeset.incomplete);
    EXPECT_FALSE(changeset.cutOff);
    EXPECT_EQ(outcome.result.stop, LoopStop::Finished);
    EXPECT_EQ(outcome.result.summary, u"Wrote 3 paragraphs."_s);
    EXPECT_EQ(outcome.result.turns, 1);
    // 1000 tokens at 3 dollars a million and 200 at 15 give 3000 + 3000, so 0.006 dollars.
    EXPECT_DOUBLE_EQ(outcome.result.usd, (1000 * 3 + 200 * 15) / 1e6);
    // The scene's outline went with the request, the scene marked.
    EXPECT_TRUE(sentPrompt().contains(u"→ Homecoming"_s));

    // The order is fixed and the checks below go by index: the paragraphs, the new codex entry,
    // the update of an old entry, and the scene's status.
    ASSERT_EQ(changeset.items.size(), 4);
    // The cast gives null for an item of another kind, and the assertion then ends the test before
    // the pointer is used.
    const auto *insert = dynamic_cast<const data::InsertParagraphsItem *>(changeset.items[0].get());
    ASSERT_NE(insert, nullptr);
    // Read before anything is applied, so the last paragraph here is still the old end of the
    // scene, which the new ones must follow.
    const format::DocumentText scene = await(service->readSaved(id(NovelIds::scene)));
    const int last = int(scene.paragraphs().size()) - 1;
    EXPECT_EQ(insert->after, scene.paragraphs()[last].id()); // the address, resolved by the mapper
    EXPECT_EQ(insert->paragraphs,
              (QStringList{u"Martha Reed knocked twice."_s, u"The wheel groaned in the dark."_s, u"Jo lit the lamp."_s}));
    const auto *create = dynamic_cast<const data::CodexEntryItem *>(changeset.items[1].get());
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->op, data::CodexEntryOp::Create);
    EXPECT_EQ(create->name, u"Martha Reed"_s);
    // Either kind is accepted for the change to the existing entry. What matters is that the
    // reason names The Mill although the note said "mill".
    const auto *update = changeset.items[2].get();
    EXPECT_TRUE(update->kind() == data::ChangeKind::CodexUpdate || update->kind() == data::ChangeKind::CodexEntry);
    EXPECT_TRUE(update->reason.contains(u"The Mill"_s));
    const auto *status = dynamic_cast<const data::LabelStatusItem *>(changeset.items[3].get());
    ASSERT_NE(status, nullptr);
    // New paragraphs bring a status change with them, under a fixed item id, that sets this one
    // scene to draft.
    EXPECT_EQ(status->id, u"drafted"_s);
    EXPECT_EQ(status->status, u"draft"_s);
    EXPECT_EQ(status->docIds, QStringList{id(NovelIds::scene)});

    // Applied for real, then undone.
    const QString before = run(u"sh"_s, {u"-c"_s, u"find . -type f -not -path './.tolvi/*' -not -path './meta/*' | sort | xargs sha256sum"_s});
    data::ChangesetApplier applier(db, session, projects, clock);
    // The applier carries out the items whose ids it is given. Here that is the whole changeset;
    // the test on an empty scene passes just one.
    QSet<QString> all;
    for (const data::ChangesetItemPtr &item : changeset.items)
        all.insert(item->id);
    await(applier.apply(changeset, all));
    // grep prints the matching lines in file order with their numbers, so the expression below can
    // check the sequence: the old last paragraph, then the first new one, then the last new one.
    const QString lines = run(u"grep"_s, {u"-n"_s, u"rising\\|Martha Reed knocked\\|Jo lit"_s, u"text/d656cf22.md"_s});
    EXPECT_TRUE(QRegularExpression(u"^(\\d+):The river kept rising.*\\n(\\d+):Martha Reed knocked.*\\n(\\d+):Jo lit"_s)
                    .match(lines)
                    .hasMatch())
        << lines.toStdString();
    // The jq filter walks the whole tree and picks the object by id, so it does not depend on how
    // deep the scene lies.
    EXPECT_EQ(run(u"jq"_s, {u"-r"_s, u".. | objects | select(.id==\"d656cf22\") | .status"_s, u"structure.json"_s}),
              u"draft"_s);
    EXPECT_FALSE(run(u"grep"_s, {u"-rl"_s, u"A neighbour."_s, u"codex"_s}).isEmpty());
    // The detail went into the mill's existing file, while the check after it makes sure that the
    // dropped note on Silas Crane left no trace in the codex.
    EXPECT_FALSE(run(u"grep"_s, {u"-l"_s, u"The wheel is cracked."_s, u"codex/3b7b1c93.md"_s}).isEmpty());
    EXPECT_TRUE(run(u"grep"_s, {u"-rl"_s, u"He hid the ledger"_s, u"codex"_s}).isEmpty());
    ASSERT_TRUE(await(applier.undo(changeset.id)));
    // The same command as before applying: a checksum of each file outside .tolvi and meta, in
    // sorted order. The lists agree only if undo restored the old bytes and also removed the file
    // of the new codex entry.
    EXPECT_EQ(run(u"sh"_s, {u"-c"_s, u"find . -type f -not -path './.tolvi/*' -not -path './meta/*' | sort | xargs sha256sum"_s}).toStdString(), before.toStdString());
}

// Each of these replies ends in an error and still carries a changeset. incomplete says that no
// usable prose came; cutOff says that some came and was kept although the reply hit its length
// limit.
TEST_F(SceneWriterTest, RepliesThatAddNothingOrAreCut)
{
    struct Case
    {
        const char *what;
        QString reply;
        const char *stop;
        // The start of the message. Two of the messages go on with details after the bracket,
        // which the test leaves open.
        QString error;
        bool changesetItems;
        bool incomplete;
        bool cutOff;
    };
    // In the first case the repeat is indented and has trailing blanks, yet counts as a repeat,
    // and the note on Zed is dropped along with the prose. The two max_tokens cases differ in what
    // arrived: three new paragraphs are kept with cutOff set, while an empty text sets incomplete
    // and gives another message.
    const Case cases[] = {
        {"only repeats", u"Nobody answered him.\n\n  The river kept rising.  \n---NOTES---\n[{\"name\": \"Zed\", \"new\": "
                         "true, \"description\": \"x\"}]"_s,
         "end_turn", u"The model only repeated what is already in the scene. Try again, or say what should happen."_s,
         false, true, false},
        {"blank", u"  \n "_s, "end_turn", u"The model sent back no text. Try again, or lower Thinking."_s, false, true,
         false},
        {"cut off after three", threeNew, "max_tokens", u"the reply was cut off at its length limit ("_s, true, false,
         true},
        {"cut off before any", u""_s, "max_tokens", u"The model used its whole reply budget ("_s, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.replace("POST", "/v1/messages", reply(c.reply, c.stop));
        const ProjectOutcome outcome = write();
        EXPECT_EQ(outcome.result.stop, LoopStop::Error);
        ASSERT_TRUE(outcome.result.error);
        EXPECT_TRUE(outcome.result.error->message().startsWith(c.error)) << outcome.result.error->message().toStdString();
        ASSERT_TRUE(outcome.changeset);
        EXPECT_EQ(!outcome.changeset->items.isEmpty(), c.changesetItems);
        EXPECT_EQ(outcome.changeset->incomplete, c.incomplete);
        EXPECT_EQ(outcome.changeset->cutOff, c.cutOff);
    }
}

TEST_F(SceneWriterTest, OverTheCapOrCancelledStopsWithoutAChangeset)
{
    // A cap of zero means that nothing may be spent, not that there is no limit. The run stops
    // before a request is sent, as the empty request list shows.
    settings.aiCapUsd = 0;
    const ProjectOutcome capped = write();
    EXPECT_EQ(capped.result.stop, LoopStop::CostCap);
    ASSERT_TRUE(capped.result.error);
    EXPECT_EQ(capped.result.error->message(), AiService::capMessage(0));
    EXPECT_FALSE(capped.changeset);
    EXPECT_TRUE(server.requests().isEmpty());

    // The same service sees the new cap, since it reads the settings again for the next run.
    settings.aiCapUsd = 1;
    // The reply is held for five seconds and the cancel comes after a tenth of one, so the cancel
    // arrives first by a wide margin.
    server.script("POST", "/v1/messages", reply(threeNew, "end_turn", 5000));
    CancelToken cancel;
    // The timer fires while await() below runs the event loop. The lambda holds a copy of the
    // token, and cancelling the copy has to reach the run that was given the original.
    QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    const QString sceneFile = run(u"sha256sum"_s, {u"text/d656cf22.md"_s});
    const ProjectOutcome cancelled =
        await(service->runSceneWrite(u"Write"_s, id(NovelIds::scene), cancel, true));
    EXPECT_EQ(cancelled.result.stop, LoopStop::Cancelled);
    // A cancelled run has no error, unlike the capped one, because the user asked for it to stop.
    EXPECT_FALSE(cancelled.result.error);
    EXPECT_FALSE(cancelled.changeset);
    EXPECT_EQ(run(u"sha256sum"_s, {u"text/d656cf22.md"_s}), sceneFile);
}

// Leaving the plan out takes away two things: the codex text and a premise that comes from the
// mind map. A premise from the draft's own synopsis is treated differently, as a later test shows.
TEST_F(SceneWriterTest, WithoutThePlanAPremiseFromTheMindMapAndTheCodexGo)
{
    // The fixture's draft has no synopsis, so its premise is the mind map's root.
    const std::optional<format::MindMapNode> map = folder().readMindMap();
    ASSERT_TRUE(map);
    const QString premise = map->text.trimmed();
    // An empty string is found in any text, so a blank premise would make the first check below
    // pass for nothing.
    ASSERT_FALSE(premise.isEmpty());
    server.script("POST", "/v1/messages", reply(threeNew));
    write(true);
    // Taken before the second run, because sentPrompt() gives the latest request.
    const QString withPlan = sentPrompt();
    write(false);
    const QString withoutPlan = sentPrompt();
    EXPECT_TRUE(withPlan.contains(premise)) << withPlan.toStdString();
    EXPECT_FALSE(withoutPlan.contains(premise)) << withoutPlan.toStdString();
    EXPECT_TRUE(withPlan.contains(u"A stone mill on the river."_s));
    EXPECT_FALSE(withoutPlan.contains(u"A stone mill on the river."_s));
}

// The outline shortens a chapter's synopsis to about 200 characters but gives the synopsis of the
// scene being written in full.
TEST_F(SceneWriterTest, TheOutlineCutsOtherSynopsesButNeverTheScenes)
{
    const std::optional<QString> outline = service->sceneOutline(id(NovelIds::scene));
    ASSERT_TRUE(outline);
    EXPECT_TRUE(outline->contains(u"→ Homecoming"_s));
    EXPECT_FALSE(outline->contains(u"The Ledger"_s)); // kept out with its chapter

    struct Case
    {
        const char *what;
        QString synopsis;
        QString chapterLine;
    };
    const QString a150 = QString(150, u'a');
    const QString b49 = QString(49, u'b');
    // Up to 200 characters stay as they are. A longer text is cut at the last blank within reach:
    // 150 letters, two blanks and 98 letters end after the 150, with both blanks gone. A blank
    // right at 200 keeps all 200 letters. A blank at 50 is too early to cut at, so that text is
    // cut hard at 200, which is 50 + 1 + 149. The ellipsis comes on top of the limit.
    const Case cases[] = {
        {"200 exactly", QString(200, u'x'), QString(200, u'x')},
        {"blank after 100", a150 + u"  "_s + QString(98, u'c'), a150 + u"…"_s},
        {"blank at 200", QString(200, u'd') + u" e"_s, QString(200, u'd') + u"…"_s},
        {"only a blank before 100", QString(50, u'f') + u" "_s + QString(199, u'g'),
         QString(50, u'f') + u" "_s + QString(149, u'g') + u"…"_s},
        {"no blank", QString(201, u'h'), QString(200, u'h') + u"…"_s},
    };
    // 350 characters with a blank at 300, so both the limit and a cut at a blank would show if
    // they were applied to the scene.
    const QString scene = QString(300, u's') + u" "_s + b49;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // jq writes to a second file because a redirect onto structure.json would empty it before
        // jq reads it. The && keeps the old file if jq fails. The synopses are pasted into the
        // filter's quotes, so they must not contain quotes or backslashes.
        run(u"sh"_s, {u"-c"_s, u"jq '(.. | objects | select(.id==\"626b3eda\") | .synopsis) = \""_s + c.synopsis
                                   + u"\" | (.. | objects | select(.id==\"d656cf22\") | .synopsis) = \""_s + scene
                                   + u"\"' structure.json > s.tmp && mv s.tmp structure.json"_s});
        // The file was changed behind the session's back, so the session has to read it again
        // before the outline can show the new synopses.
        await(session.reload());
        const QString lines = service->sceneOutline(id(NovelIds::scene)).value_or(QString());
        // The line feed in the expected text pins the end of the chapter's line, so a longer
        // remainder would not slip through.
        EXPECT_TRUE(lines.contains(u"- Chapter One: "_s + c.chapterLine + u"\n"_s)) << lines.toStdString();
        // Nothing follows the scene in the outline, not even a line feed.
        EXPECT_TRUE(lines.endsWith(u"\n  → Homecoming: "_s + scene)) << lines.toStdString();
    }
    // With the session closed there is no structure to read, and the outline is absent rather than
    // left over from before.
    session.close();
    EXPECT_EQ(service->sceneOutline(id(NovelIds::scene)), std::nullopt);
}

TEST_F(SceneWriterTest, AnEmptySceneTakesTheParagraphsWithoutAnAnchor)
{
    // Empties the file without removing it. A scene whose file is gone is a case of its own
    // further down.
    run(u"sh"_s, {u"-c"_s, u": > text/d656cf22.md"_s});
    server.script("POST", "/v1/messages", reply(u"The lamp was out."_s));
    const ProjectOutcome outcome = write();

    // The doubled backslash is meant: the messages are compared as JSON, where the line feed is
    // written as an escape.
    EXPECT_TRUE(sentPrompt().contains(u"The scene so far:\\n(empty)"_s)) << sentPrompt().toStdString();
    EXPECT_EQ(outcome.result.stop, LoopStop::Finished);
    EXPECT_EQ(outcome.result.summary, u"Wrote 1 paragraphs."_s);
    ASSERT_TRUE(outcome.changeset);
    ASSERT_FALSE(outcome.changeset->items.isEmpty());
    const auto *insert = dynamic_cast<const data::InsertParagraphsItem *>(outcome.changeset->items[0].get());
    ASSERT_NE(insert, nullptr);
    // There is no paragraph to stand after, so the anchor is absent instead of an empty id.
    EXPECT_EQ(insert->after, std::nullopt);
    EXPECT_EQ(insert->paragraphs, QStringList{u"The lamp was out."_s});

    data::ChangesetApplier applier(db, session, projects, clock);
    // Applies the paragraphs alone and leaves the changeset's other items out, so an insert must
    // work without them.
    await(applier.apply(*outcome.changeset, {insert->id}));
    EXPECT_EQ(run(u"grep"_s, {u"-c"_s, u"The lamp was out."_s, u"text/d656cf22.md"_s}), u"1"_s);
}

// The counterpart of the mind map test: here the draft has a synopsis of its own, and that one
// goes with the request even without the plan.
TEST_F(SceneWriterTest, WithoutThePlanAPremiseFromTheDraftsSynopsisStays)
{
    const QString premise = u"Three generations fight the river for their mill."_s;
    // Sets the synopsis on the root of kind draft, again by way of a second file.
    run(u"sh"_s, {u"-c"_s, u"jq '(.roots[] | select(.kind==\"draft\") | .synopsis) = \""_s + premise
                               + u"\"' structure.json > s.tmp && mv s.tmp structure.json"_s});
    await(session.reload());
    server.script("POST", "/v1/messages", reply(threeNew));
    write(false);
    const QString prompt = sentPrompt();
    EXPECT_TRUE(prompt.contains(premise)) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(u"A stone mill on the river."_s)); // the codex still goes
}

// A scene id the structure does not know and a folder (no file) end in an
// outcome with the paragraphs skipped; a scene whose file is gone gets them.
TEST_F(SceneWriterTest, ScenesWithoutAPlaceForTheParagraphs)
{
    struct Case
    {
        const char *what;
        QString sceneId;
        QString prepare;
        bool inserted;
    };
    // The first two have no text file in the structure for the paragraphs to go to. The third
    // does, though the file is missing on disk. It stands last because it changes the project
    // folder that the cases share.
    const Case cases[] = {
        {"unknown id", u"0badc0de"_s, QString(), false},
        {"a folder", id(NovelIds::chapter), QString(), false},
        {"file gone", id(NovelIds::scene), u"rm text/d656cf22.md"_s, true},
    };
    // This one scripted reply serves all three runs.
    server.script("POST", "/v1/messages", reply(threeNew));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.prepare.isEmpty())
            run(u"sh"_s, {u"-c"_s, c.prepare});
        const ProjectOutcome outcome = await(service->runSceneWrite(u"Write"_s, c.sceneId, CancelToken(), true));
        ASSERT_TRUE(outcome.changeset);
        const auto inserts = std::count_if(outcome.changeset->items.begin(), outcome.changeset->items.end(),
                                           [](const data::ChangesetItemPtr &item) {
                                               return item->kind() == data::ChangeKind::InsertParagraphs;
                                           });
        EXPECT_EQ(inserts, c.inserted ? 1 : 0);
        if (!c.inserted) {
            // The paragraphs are not lost without a word: one skipped entry says what could not be
            // placed.
            ASSERT_EQ(outcome.skipped.size(), 1);
            EXPECT_TRUE(outcome.skipped[0].reason.startsWith(u"New paragraphs for "_s))
                << outcome.skipped[0].reason.toStdString();
        }
        // A scene that got no text must not be set to draft, so the status item has to be missing
        // as well.
        if (!c.inserted) {
            for (const data::ChangesetItemPtr &item : outcome.changeset->items)
                EXPECT_NE(item->kind(), data::ChangeKind::LabelStatus) << "no drafted status without an insert";
            continue;
        }
        // The missing file reads as empty, so the paragraphs make it anew.
        data::ChangesetApplier applier(db, session, projects, clock);
        QSet<QString> all;
        for (const data::ChangesetItemPtr &item : outcome.changeset->items)
            all.insert(item->id);
        await(applier.apply(*outcome.changeset, all));
        // grep counts matching lines, so this also shows that the paragraph was written once and
        // not twice.
        EXPECT_EQ(run(u"grep"_s, {u"-c"_s, u"Jo lit the lamp."_s, u"text/d656cf22.md"_s}), u"1"_s);
    }
}

// Bad notes never cost the prose: in each case the run finishes and the three new paragraphs are
// inserted. What varies is how many codex entries come of the notes.
TEST_F(SceneWriterTest, MalformedNotesGiveUsableNotesOrNone)
{
    struct Case
    {
        const char *what;
        QString notes;
        QStringList created;
    };
    // A list that breaks off gives nothing, even where a name could still be read. Inside a whole
    // list, bad items are passed over one by one: blank names and blank descriptions drop out,
    // while the number 7 is taken as the name "7". The last case has no "new" at all, so a
    // description is enough to make an entry.
    const Case cases[] = {
        {"marker only", u"\n---NOTES---"_s, {}},
        {"not JSON", u"\n---NOTES---\nAnn Cole is new."_s, {}},
        {"cut short", u"\n---NOTES---\n[{\"name\": \"Ann Cole\", \"new\": true, \"description\": \"A mil"_s, {}},
        {"an object, not a list", u"\n---NOTES---\n{\"name\": \"Ann Cole\", \"new\": true, \"description\": \"x\"}"_s,
         {}},
        {"items of the wrong shape", u"\n---NOTES---\n[1, \"Ann\", null, [], {\"kind\": \"character\"}]"_s, {}},
        {"blank name or text, numbers", u"\n---NOTES---\n[{\"name\": \"  \", \"new\": true, \"description\": \"x\"}, "
                                        "{\"name\": \"Ned\", \"new\": true, \"description\": \"  \"}, "
                                        "{\"name\": 7, \"new\": \"yes\", \"description\": 12}, "
                                        "{\"name\": \"Ann Cole\", \"new\": true, \"description\": \"A miller.\"}]"_s,
         {u"7"_s, u"Ann Cole"_s}},
        {"prose after the list",
         u"\n---NOTES---\n[{\"name\": \"Ann Cole\", \"description\": \"A miller.\"}]\nThat is all."_s,
         {u"Ann Cole"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.replace("POST", "/v1/messages", reply(threeNew + c.notes));
        const ProjectOutcome outcome = write();
        EXPECT_EQ(outcome.result.stop, LoopStop::Finished);
        ASSERT_TRUE(outcome.changeset);
        // value(0) gives an empty pointer when there are no items, so the assertion below reports
        // it, where [0] would read past the end.
        const auto *insert = dynamic_cast<const data::InsertParagraphsItem *>(outcome.changeset->items.value(0).get());
        ASSERT_NE(insert, nullptr);
        EXPECT_EQ(insert->paragraphs.size(), 3); // nothing of the notes leaks into the prose
        // Collects the names in changeset order. Items of other types fail the cast and are passed
        // over.
        QStringList created;
        for (const data::ChangesetItemPtr &item : outcome.changeset->items)
            if (const auto *codex = dynamic_cast<const data::CodexEntryItem *>(item.get()))
                created.append(codex->name.value_or(QString()));
        EXPECT_EQ(created, c.created);
    }
}
