/*
 * Checks the stores for speaker marks, spoken forms and pronunciations, and the text functions
 * that go with them. The store tests work through a project session: a store saves into a JSON
 * file under meta, and the test looks at the raw bytes, asks jq, or reads back through the store.
 * Files written by hand cover odd and broken content. Saves are also run overlapped, from two
 * threads, and over a memory backend that counts writes. The last test needs no project and works
 * on plain text.
 */
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/stores/pronunciations.h"
#include "voicelib/stores/speakerguesses.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"

#include "data/awaiting.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/memorybackend.h"
#include "format/projectfolder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::voicelib;
using data::SpeakerSpan;
using test::await;
using test::awaitError;
using voices::SpeechEmotion;

namespace tolvi::data {
// Google Test finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of the
// type it prints.
inline void PrintTo(const SpeakerSpan &s, std::ostream *out)
{
    *out << s.para.toStdString() << "[" << s.start << "," << s.end << ")=" << s.speaker.toStdString();
}
} // namespace tolvi::data

namespace tolvi::voicelib {
// Emotion and engine are printed only when set, so a failure shows whether a value was absent or
// merely different.
inline void PrintTo(const SpokenSpan &s, std::ostream *out)
{
    *out << s.para.toStdString() << "[" << s.start << "," << s.end << ")=" << s.say.toStdString()
         << (s.emotion ? " e=" + voices::info(*s.emotion).name.toString().toStdString() : std::string())
         << (s.engine ? " g=" + s.engine->toStdString() : std::string());
}
inline void PrintTo(const GuessedSpeaker &g, std::ostream *out)
{
    *out << "(" << g.start << "," << g.end << "," << g.name.toStdString() << ")";
}
} // namespace tolvi::voicelib

namespace {

// A real project in a real library, opened in a session.
class SpeechStores : public ::testing::Test
{
protected:
    // The stores reach their files through the session, so the project has to be created and
    // opened before a test body runs.
    void SetUp() override
    {
        project = await(projects.create(QStringLiteral("Novel"), format::ProjectType::Novel));
        await(session.open(project));
    }

    QString path(const QString &relative) const { return project.path + u'/' + relative; }
    QByteArray bytes(const QString &relative) const
    {
        QFile f(path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    // Makes the folder first, as a test may write here before a store has saved anything. The file
    // is closed, and so flushed, when f goes out of scope, which lets the next read see the
    // content.
    void writeRaw(const QString &relative, const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Reads the file with a separate JSON program, so a mistake shared by our own writer and
    // reader would still show. It needs jq on the path; a missing jq or a failing filter is
    // reported as a test failure. The -c option keeps each result on one line.
    QString jq(const QString &filter, const QString &relative) const
    {
        QProcess p;
        p.start(QStringLiteral("jq"), {QStringLiteral("-c"), filter, path(relative)});
        if (!p.waitForFinished() || p.exitCode() != 0) {
            ADD_FAILURE() << "jq failed: " << p.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Member order matters from here on: each object is built from ones declared above it, and
    // destruction runs backwards, so the stores go before the session and the temporary folder
    // goes last.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    data::ProjectSummary project;
    SpeakerRepository speakers{session};
    SpokenRepository spoken{session};
    PronunciationRepository pronunciations{session};
};

const QList<SpeakerSpan> chapterSpeakers{{u"p1aaaa"_qs, 0, 12, u"tom"_qs}, {u"p1aaaa"_qs, 20, 31, u"ann"_qs},
                                         {u"p2bbbb"_qs, 3, 9, u"tom"_qs}};
// Covers a span with neither emotion nor engine, one with both, and one with an engine alone.
const QList<SpokenSpan> chapterSpoken{
    {u"p1aaaa"_qs, 8, 15, u"Friday the third"_qs, std::nullopt, std::nullopt},
    {u"p2bbbb"_qs, 0, 4, u"Hush"_qs, SpeechEmotion::Whispering, u"zonos"_qs},
    {u"p2bbbb"_qs, 6, 9, u"ha"_qs, std::nullopt, u""_qs}};

} // namespace

// The files are compared byte for byte with the fixtures, so key order and indentation count as
// part of the format.
TEST_F(SpeechStores, WriteTheGoldenDocumentsAndReadThemBack)
{
    await(speakers.save(u"doc1"_qs, chapterSpeakers));
    await(speakers.save(u"doc2"_qs, {{u"q1cccc"_qs, 1, 2, u"ann"_qs}}));
    await(spoken.save(u"doc1"_qs, chapterSpoken));
    EXPECT_EQ(bytes(u"meta/speakers.json"_qs), test::readFixture(u"voicelib/speakers.json"_qs));
    EXPECT_EQ(bytes(u"meta/spoken.json"_qs), test::readFixture(u"voicelib/spoken.json"_qs));
    EXPECT_EQ(jq(u"[.documents.doc1[] | .speaker]"_qs, u"meta/speakers.json"_qs), u"[\"tom\",\"ann\",\"tom\"]"_qs);
    // jq sorts what keys returns, so this shows which keys exist; their order in the file is
    // covered by the byte comparison above.
    EXPECT_EQ(jq(u".documents.doc1[1] | keys"_qs, u"meta/spoken.json"_qs),
              u"[\"emotion\",\"end\",\"engine\",\"para\",\"say\",\"start\"]"_qs);
    // Without emotion and engine only the four keys are written.
    EXPECT_EQ(jq(u".documents.doc1[0] | keys"_qs, u"meta/spoken.json"_qs),
              u"[\"end\",\"para\",\"say\",\"start\"]"_qs);

    EXPECT_EQ(await(speakers.forDocument(u"doc1"_qs)), chapterSpeakers);
    // A document without marks reads as an empty list, not as an error.
    EXPECT_EQ(await(speakers.forDocument(u"nothing"_qs)), QList<SpeakerSpan>{});
    EXPECT_EQ(await(speakers.all()).keys(), (QList<QString>{u"doc1"_qs, u"doc2"_qs}));
    EXPECT_EQ(await(spoken.forDocument(u"doc1"_qs)), chapterSpoken);
}

TEST_F(SpeechStores, EmptyListsRemoveTheirDocument)
{
    await(speakers.save(u"doc1"_qs, chapterSpeakers));
    await(speakers.save(u"doc2"_qs, {{u"q1cccc"_qs, 1, 2, u"ann"_qs}}));
    await(speakers.save(u"doc1"_qs, {}));
    EXPECT_EQ(jq(u".documents | keys"_qs, u"meta/speakers.json"_qs), u"[\"doc2\"]"_qs);
    await(speakers.save(u"doc2"_qs, {}));
    // Removing the last document leaves the file in place with an empty map, final newline
    // included.
    EXPECT_EQ(bytes(u"meta/speakers.json"_qs), QByteArray("{\n  \"documents\": {}\n}\n"));

    await(spoken.save(u"doc1"_qs, chapterSpoken));
    await(spoken.save(u"doc1"_qs, {}));
    EXPECT_EQ(bytes(u"meta/spoken.json"_qs), QByteArray("{\n  \"documents\": {}\n}\n"));
}

TEST_F(SpeechStores, TwoSavesStartedBackToBackBothLand)
{
    // All four saves are started before one is awaited. The documents of a store share one file,
    // so a save working from content read before its neighbour's write would drop that neighbour's
    // document.
    auto first = speakers.save(u"doc1"_qs, chapterSpeakers);
    auto second = speakers.save(u"doc2"_qs, {{u"q1cccc"_qs, 1, 2, u"ann"_qs}});
    auto third = spoken.save(u"doc1"_qs, chapterSpoken);
    auto fourth = spoken.save(u"doc2"_qs, chapterSpoken);
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    await(std::move(fourth));
    EXPECT_EQ(await(speakers.all()).keys(), (QList<QString>{u"doc1"_qs, u"doc2"_qs}));
    EXPECT_EQ(await(spoken.forDocument(u"doc1"_qs)), chapterSpoken);
    EXPECT_EQ(await(spoken.forDocument(u"doc2"_qs)), chapterSpoken);
}

TEST(SpeechStoresInMemory, SavingTheSameSpansAgainWritesNothing)
{
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    auto memory = std::make_shared<format::MemoryBackend>();
    format::ProjectFolder::create(memory, QStringLiteral("Novel"), format::ProjectType::Novel);
    // Whatever path it is asked for, the function returns the one shared backend, so the session
    // writes where the test counts. The project is laid out in that memory beforehand so that
    // open() finds it there.
    data::ProjectSession session{projects, [memory](const QString &) { return memory; }, clock};
    await(session.open(await(projects.create(QStringLiteral("Novel"), format::ProjectType::Novel))));
    SpeakerRepository speakers{session};
    SpokenRepository spoken{session};

    await(speakers.save(u"doc1"_qs, chapterSpeakers));
    await(spoken.save(u"doc1"_qs, chapterSpoken));
    // Taken after the first saves, so only writes caused by the repeats below can raise the count.
    const int writes = memory->writeCount();
    await(speakers.save(u"doc1"_qs, chapterSpeakers));
    await(spoken.save(u"doc1"_qs, chapterSpoken));
    // An empty list for a document that was not stored changes nothing either, so it too must not
    // write.
    await(speakers.save(u"other"_qs, {}));
    EXPECT_EQ(memory->writeCount(), writes);
    QList<SpeakerSpan> changed = chapterSpeakers;
    // One number moves from 9 to 10, which is enough to need a write. The check below asks for
    // more writes, not an exact count, so it doesn't depend on how many a save takes.
    changed[2].end = 10;
    await(speakers.save(u"doc1"_qs, changed));
    EXPECT_GT(memory->writeCount(), writes);
}

TEST_F(SpeechStores, SavesOfDifferentDocumentsFromTwoThreadsKeepBoth)
{
    // Each thread rewrites its own document again and again, and adds its own
    // pronunciations; a read and write that were not one step would let one
    // thread's write drop what the other wrote since it read.
    constexpr int rounds = 40;
    // Gives n spans one unit wide, in paragraphs p0 to p(n-1), so the length of a stored list
    // tells which round wrote it.
    const auto spansOf = [](const QString &speaker, int n) {
        QList<SpeakerSpan> spans;
        for (int i = 0; i < n; ++i)
            spans.append({u"p"_qs + QString::number(i), i, i + 1, speaker});
        return spans;
    };
    QList<QThread *> threads;
    for (const QString &name : {u"tom"_qs, u"ann"_qs}) {
        // The name is captured by copy because the loop's strings are gone while the threads still
        // run. Each thread has its own repository objects and shares just the session, so a lock
        // held inside one repository object could not keep the two apart.
        threads.append(QThread::create([this, name, spansOf] {
            SpeakerRepository mine(session);
            PronunciationRepository words(session);
            for (int i = 1; i <= rounds; ++i) {
                // Waits for each save before the next round, so the list of 40 spans is the last
                // one this thread writes.
                QCoro::waitFor(mine.save(u"doc-"_qs + name, spansOf(name, i)));
                QCoro::waitFor(words.set(name + QString::number(i), u"say"_qs));
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        // The main thread handles no events while it waits here, so the saves have to finish
        // without its help. A QThread must have ended before it is deleted.
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(jq(u"[(.documents[\"doc-tom\"] | length), (.documents[\"doc-ann\"] | length)]"_qs,
                 u"meta/speakers.json"_qs),
              u"[40,40]"_qs);
    EXPECT_EQ(await(speakers.forDocument(u"doc-ann"_qs)), spansOf(u"ann"_qs, rounds));
    // Two names times 40 rounds, as in tom1 to tom40 and ann1 to ann40, give 80 separate words.
    EXPECT_EQ(jq(u".entries | length"_qs, u"meta/pronunciations.json"_qs), u"80"_qs);
}

TEST_F(SpeechStores, StoredNumbersAndEmotionsReadAsStored)
{
    // Fractions are cut toward zero, so 2.9 reads as 2 and -3.7 as -3, and an end before its start
    // is not refused. An unknown emotion and a null engine both read as not set, while the rest of
    // the span is kept.
    writeRaw(u"meta/spoken.json"_qs,
             "{\"documents\": {\"d\": [{\"para\": \"p1\", \"start\": 2.9, \"end\": -3.7, \"say\": \"x\", "
             "\"emotion\": \"grumpy\", \"engine\": null}, {\"para\": \"p1\", \"start\": 0, \"end\": 1, \"say\": \"y\", "
             "\"emotion\": \"sad\"}]}}");
    // 2147483647 is the largest 32-bit int and must come through unchanged. The extra top-level
    // key is ignored.
    writeRaw(u"meta/speakers.json"_qs,
             "{\"documents\": {\"d\": [{\"para\": \"p1\", \"start\": 1.5, \"end\": 2147483647, \"speaker\": \"s\"}], "
             "\"e\": []}, \"other\": 1}");
    EXPECT_EQ(await(spoken.forDocument(u"d"_qs)),
              (QList<SpokenSpan>{{u"p1"_qs, 2, -3, u"x"_qs, std::nullopt, std::nullopt},
                                 {u"p1"_qs, 0, 1, u"y"_qs, SpeechEmotion::Sad, std::nullopt}}));
    EXPECT_EQ(await(speakers.forDocument(u"d"_qs)), (QList<SpeakerSpan>{{u"p1"_qs, 1, 2147483647, u"s"_qs}}));
    EXPECT_EQ(await(speakers.forDocument(u"e"_qs)), QList<SpeakerSpan>{});
}

TEST_F(SpeechStores, BadDocumentsFailTheReadByNameAndWriteNothing)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        // A part of the expected error text, not the whole of it.
        QString message;
    };
    const QString file = u"\u201Cmeta/%1.json\u201D"_qs;
    const Case cases[] = {
        {"not JSON", "{\n\"documents\": {\n}}}", u"at line 3"_qs},
        {"not an object", "[1]", u"must hold one JSON object"_qs},
        {"documents not an object", "{\"documents\": []}", u"\u201Cdocuments\u201D must map"_qs},
        {"list not a list", "{\"documents\": {\"d\": {}}}", u"document \u201Cd\u201D must be a list"_qs},
        {"span not an object", "{\"documents\": {\"d\": [1]}}", u"mark 1 of document \u201Cd\u201D"_qs},
        {"missing para", "{\"documents\": {\"d\": [{\"start\": 0, \"end\": 1, \"speaker\": \"s\", \"say\": \"x\"}]}}",
         u"\u201Cpara\u201D"_qs},
        {"start as text",
         "{\"documents\": {\"d\": [{\"para\": \"p\", \"start\": \"0\", \"end\": 1, \"speaker\": \"s\", \"say\": \"x\"}]}}",
         u"\u201Cstart\u201D"_qs},
        {"end beyond int",
         "{\"documents\": {\"d\": [{\"para\": \"p\", \"start\": 0, \"end\": 2147483648, \"speaker\": \"s\", \"say\": "
         "\"x\"}]}}",
         u"\u201Cend\u201D"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(u"meta/speakers.json"_qs, c.content);
        writeRaw(u"meta/spoken.json"_qs, c.content);
        // The four calls are made while this list is built, before a message is checked. The saves
        // name another document, x, yet must fail as well: going ahead would mean writing over
        // content that could not be read.
        for (const auto &[store, message] :
             {std::pair{u"speakers"_qs, awaitError<ParseError>(speakers.forDocument(u"d"_qs))},
              std::pair{u"speakers"_qs, awaitError<ParseError>(speakers.save(u"x"_qs, chapterSpeakers))},
              std::pair{u"spoken"_qs, awaitError<ParseError>(spoken.forDocument(u"d"_qs))},
              std::pair{u"spoken"_qs, awaitError<ParseError>(spoken.save(u"x"_qs, chapterSpoken))}}) {
            EXPECT_TRUE(message.contains(file.arg(store))) << message.toStdString();
            EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
        }
        // Compared after the failed saves, to show that the broken files were left exactly as they
        // were.
        EXPECT_EQ(bytes(u"meta/speakers.json"_qs), c.content);
        EXPECT_EQ(bytes(u"meta/spoken.json"_qs), c.content);
    }
}

TEST_F(SpeechStores, WithoutAProjectEveryStoreSaysSo)
{
    session.close();
    EXPECT_EQ(awaitError<StateError>(speakers.all()), u"No project open"_qs);
    EXPECT_EQ(awaitError<StateError>(speakers.save(u"d"_qs, {})), u"No project open"_qs);
    EXPECT_EQ(awaitError<StateError>(spoken.forDocument(u"d"_qs)), u"No project open"_qs);
    // Loading pronunciations is the exception: without a project it gives an empty list, while set
    // and save report the error.
    EXPECT_EQ(await(pronunciations.load()), Pronunciations());
    EXPECT_EQ(awaitError<StateError>(pronunciations.set(u"a"_qs, u"b"_qs)), u"No project open"_qs);
    EXPECT_EQ(awaitError<StateError>(pronunciations.save({})), u"No project open"_qs);
}

TEST_F(SpeechStores, PronunciationsSetRemoveAndSkipBadEntries)
{
    // Given out of order and with a blank word, to show below that entries come back sorted and
    // the blank one is dropped.
    await(pronunciations.save({{u"julio"_qs, u"hulio"_qs}, {u"Zed"_qs, u"zee"_qs}, {u" "_qs, u"gone"_qs}}));
    // Both sides are trimmed and the word is matched without regard to case, so this replaces
    // julio and its spelling instead of adding a second entry.
    await(pronunciations.set(u"  Julio "_qs, u"Hoolio "_qs));
    await(pronunciations.set(u"apple"_qs, u"appel"_qs));
    // The order ignores case: by plain character codes Julio and Zed would come before apple.
    EXPECT_EQ(await(pronunciations.load()).entries(),
              (QList<Pronunciation>{{u"apple"_qs, u"appel"_qs}, {u"Julio"_qs, u"Hoolio"_qs}, {u"Zed"_qs, u"zee"_qs}}));
    EXPECT_EQ(jq(u".entries[1]"_qs, u"meta/pronunciations.json"_qs), u"{\"say\":\"Hoolio\",\"word\":\"Julio\"}"_qs);
    await(pronunciations.remove(u"JULIO"_qs));
    EXPECT_EQ(await(pronunciations.load()).entries(),
              (QList<Pronunciation>{{u"apple"_qs, u"appel"_qs}, {u"Zed"_qs, u"zee"_qs}}));

    // A number, an entry without say and one whose say is a number are skipped one by one; the
    // good entry after them still loads.
    writeRaw(u"meta/pronunciations.json"_qs,
             "{\"entries\": [1, {\"word\": \"a\"}, {\"word\": \"b\", \"say\": 2}, {\"word\": \"c\", \"say\": \"see\"}]}");
    EXPECT_EQ(await(pronunciations.load()).entries(), (QList<Pronunciation>{{u"c"_qs, u"see"_qs}}));
    writeRaw(u"meta/pronunciations.json"_qs, "{\"entries\": {}}");
    EXPECT_EQ(await(pronunciations.load()), Pronunciations());
    writeRaw(u"meta/pronunciations.json"_qs, "{\"entries\": [\n,]}");
    const QString message = awaitError<ParseError>(pronunciations.load());
    EXPECT_TRUE(message.contains(u"\u201Cmeta/pronunciations.json\u201D at line 2"_qs)) << message.toStdString();
}

TEST(SpeechText, WorkedExamples)
{
    const Pronunciations julio({{u"Julio"_qs, u"Hoolio"_qs}});
    // The shorter word comes first on purpose: New York must still win over New wherever both
    // could match.
    const Pronunciations york({{u"New"_qs, u"Noo"_qs}, {u"New York"_qs, u"Noo Yawk"_qs}});
    const Pronunciations patterns({{u"C++"_qs, u"see plus plus"_qs}, {u"a.b"_qs, u"A B"_qs}, {u"(x)"_qs, u"ex"_qs},
                                   {u"  "_qs, u"blank"_qs}, {u""_qs, u"empty"_qs}});
    struct ApplyCase
    {
        const char *name;
        // A reference, so the lists above have to outlive the table of cases.
        const Pronunciations &list;
        QString text;
        QString said;
    };
    // A match needs a word edge on both sides: the apostrophe in Julio's is one, the s in Julios
    // is not. A lone surrogate also counts as an edge, so both neighbours are replaced and the
    // surrogate itself is kept.
    const ApplyCase applies[] = {
        {"every case of the word", julio, u"Julio julio JULIO"_qs, u"Hoolio Hoolio Hoolio"_qs},
        {"possessive", julio, u"Julio's"_qs, u"Hoolio's"_qs},
        {"inside longer words", julio, u"Julios XJulio"_qs, u"Julios XJulio"_qs},
        {"longer word first", york, u"New York, new town"_qs, u"Noo Yawk, Noo town"_qs},
        {"pattern characters match themselves", patterns, u"C++ C+ Cpp a.b aXb (x) x"_qs,
         u"see plus plus C+ Cpp A B aXb ex x"_qs},
        {"a lone surrogate stays", julio, u"Julio\xD800Julio \xDC00"_qs, u"Hoolio\xD800Hoolio \xDC00"_qs},
        {"empty text", julio, u""_qs, u""_qs},
    };
    for (const ApplyCase &c : applies) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list.apply(c.text), c.said);
    }

    const QStringList tom{u"Tom"_qs};
    // Offsets take in the quote marks and the end is exclusive: the opening mark is at 0 and the
    // closing one at 11, giving 0 to 12. In the next line the quote opens at 14 and closes at 18,
    // giving 14 to 19.
    EXPECT_EQ(guessSpeakers(u"\u201CCome here,\u201D Tom said."_qs, tom), (QList<GuessedSpeaker>{{0, 12, u"Tom"_qs}}));
    EXPECT_EQ(guessSpeakers(u"Tom told Ann, \u201CGo.\u201D"_qs, tom), (QList<GuessedSpeaker>{{14, 19, u"Tom"_qs}}));
    // With 41 spaces between the colon and the quote, the name is too far off to be credited with
    // it.
    EXPECT_EQ(guessSpeakers(u"Tom said:"_qs + QString(41, u' ') + u"\u201CGo.\u201D"_qs, tom), QList<GuessedSpeaker>{});
    EXPECT_EQ(guessSpeakers(u"\u201CCome here,\u201D Tom said."_qs, {u""_qs, u" "_qs}), QList<GuessedSpeaker>{});

    EXPECT_EQ(unknownSpeakers(u"\u201CHello,\u201D said Marcus."_qs, {}), QStringList{u"Marcus"_qs});
    // A pronoun is not reported as a speaker, even with the capital it gets at the start of a
    // sentence, as in the next case.
    EXPECT_EQ(unknownSpeakers(u"\u201CHello,\u201D she said."_qs, {}), QStringList{});
    EXPECT_EQ(unknownSpeakers(u"She said, \u201CHello.\u201D"_qs, {}), QStringList{});
    // Known names are compared without regard to case, so marcus covers Marcus both after and
    // before the verb.
    EXPECT_EQ(unknownSpeakers(u"\u201CHi,\u201D said Marcus. \u201CYo,\u201D Marcus said."_qs, {u"marcus"_qs}),
              QStringList{});
}
