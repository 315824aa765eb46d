/*
 * Checks how voice candidates and voice subjects turn into keys, names, descriptions, sources and
 * references. Candidates are fresh (a take or a recording), saved in a library, or built in, and
 * the same free functions are asked about each kind. Subjects run through one table that pairs
 * each with its expected texts. Some of those texts depend on whether the built-in voices are
 * present, which is shared state rather than an argument, so a guard object sets it for one row
 * and clears it afterwards.
 */
#include "voicelib/voicecandidates.h"
#include "voicelib/voicesubjects.h"

#include "voicelib/stores/voicelibrary.h"

#include "data/awaiting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;

namespace {

// A take as the voice takes holder makes it.
struct Take
{
    // The tests fill these members by position. description and line are both QString, so swapping
    // them would still compile.
    int number;
    QString description;
    qint64 seed;
    QString line;
    voices::VoiceAudio audio;
};

// Every sample has the same level, so two clips of equal length compare equal and tests can check
// audio by value. At 24000 samples a second, clip(480) lasts 20 ms.
voices::VoiceAudio clip(int samples)
{
    return voices::VoiceAudio(QList<float>(samples, 0.1f), 24000);
}

// Forces the answer to whether built-in voices are present for as long as the object lives. The
// destructor clears the override, so the next test or table row does not inherit it.
class Here
{
public:
    explicit Here(bool here) { BuiltinVoices::setHere([here] { return here; }); }
    ~Here() { BuiltinVoices::setHere(nullptr); }
};

} // namespace

TEST(VoiceNames, FromDescriptions)
{
    // At most four words are kept, commas and semicolons are dropped, and the first letter is
    // raised. The no-break space also separates words and comes back as a plain space. When no
    // word is left, as with "...", the name is "Voice".
    const QList<std::pair<QString, QString>> cases = {
        {u"  a gravelly, northern man; in his sixties "_s, u"A gravelly northern man"_s},
        {u"..."_s, u"Voice"_s},
        {u""_s, u"Voice"_s},
        {u"warm"_s, u"Warm"_s},
        {u"\u00E9lan\u00A0vital,,;; and more words"_s, u"\u00C9lan vital and more"_s},
        {u"\U00010428ee voice"_s, u"\U00010400ee voice"_s}, // a first letter past the BMP is upper-cased whole
    };
    for (const auto &[description, name] : cases)
        EXPECT_EQ(voiceNameFrom(description), name) << description.toStdString();
}

TEST(VoiceCandidates, TakesAndRecordings)
{
    const FreshCandidate take = FreshCandidate::take(Take{2, u"Warm and low"_s, 12345, u"The line."_s, clip(10)});
    EXPECT_EQ(take.key, u"take:2:12345"_s);
    EXPECT_EQ(take.name, u"Take 2: Warm and low"_s);
    // The source's own name lacks the "Take 2: " prefix, which only the candidate's name carries.
    EXPECT_EQ(take.source, (NewSource{u"Warm and low"_s, u"Warm and low"_s, u"The line."_s, clip(10), 12345}));
    EXPECT_EQ(candidateDescription(take), u"Warm and low"_s);

    struct Case
    {
        QString clip;
        QString name;
        QString description;
    };
    // A .wav ending is removed whatever its case, and only the last one: take.two.WAV gives
    // take.two. If nothing is left, the name falls back to "Recording". The description keeps the
    // full file name.
    const QList<Case> cases = {
        {u"my clip.wav"_s, u"my clip"_s, u"From a recording: my clip.wav"_s},
        {u".wav"_s, u"Recording"_s, u"From a recording: .wav"_s},
        {u"Recording"_s, u"Recording"_s, u"From a recording: Recording"_s},
        {u"take.two.WAV"_s, u"take.two"_s, u"From a recording: take.two.WAV"_s},
    };
    for (const Case &c : cases) {
        const FreshCandidate r = FreshCandidate::recording(c.clip, clip(480), u"Hello there."_s);
        EXPECT_EQ(r.name, c.name) << c.clip.toStdString();
        EXPECT_EQ(r.source.name, c.name);
        EXPECT_EQ(r.source.description, c.description);
        EXPECT_EQ(r.source.transcript, u"Hello there."_s);
        EXPECT_EQ(r.source.seed, 0);
        // Only the file name and the sample count are pinned here. The rest of the key must change
        // with the transcript, which the comparison below checks.
        EXPECT_TRUE(r.key.startsWith(u"recording:"_s + c.clip + u":480:"_s)) << r.key.toStdString();
    }
    const VoiceCandidate first = FreshCandidate::recording(u"a.wav"_s, clip(480), u"Hello there."_s);
    const VoiceCandidate again = FreshCandidate::recording(u"a.wav"_s, clip(480), u"Hello there."_s);
    // Same file name and same audio, with one comma more in the transcript: that alone has to give
    // another key.
    const VoiceCandidate other = FreshCandidate::recording(u"a.wav"_s, clip(480), u"Hello, there."_s);
    EXPECT_EQ(first, again);
    EXPECT_NE(candidateKey(first), candidateKey(other));
    EXPECT_NE(first, other);
}

TEST(VoiceCandidates, KeysSourcesAndReferences)
{
    QTemporaryDir dir;
    auto project = std::make_shared<VoiceLibrary>(VoiceLibrary::inFolder, dir.filePath(u"p/voices"_s));
    auto shelf = std::make_shared<VoiceLibrary>(VoiceLibrary::inFolder, dir.filePath(u"voices"_s));
    const SavedVoice saved = await(shelf->save(u"Gruff"_s, u"Ann"_s, clip(2400), 3, u"Hi."_s));
    const VoiceCandidate onShelf = SavedCandidate{saved, shelf};
    // The same saved voice paired with another library. The key begins with the library's folder,
    // so one id in two libraries does not clash.
    const VoiceCandidate inProject = SavedCandidate{saved, project};
    EXPECT_EQ(candidateKey(onShelf), shelf->folder() + u'/' + saved.id);
    EXPECT_NE(candidateKey(onShelf), candidateKey(inProject));
    EXPECT_EQ(candidateName(onShelf), u"Ann"_s);
    EXPECT_EQ(candidateDescription(onShelf), u"Gruff"_s);
    EXPECT_EQ(candidateSource(onShelf), VoiceSource(SavedSource{saved, shelf}));
    EXPECT_EQ(await(candidateReference(onShelf)), await(shelf->reference(saved)));

    const VoiceCandidate builtin = BuiltinCandidate{u"builtin:f2"_s};
    EXPECT_EQ(candidateKey(builtin), u"builtin:f2"_s);
    EXPECT_EQ(candidateName(builtin), u"Ultralight female"_s);
    EXPECT_EQ(candidateDescription(builtin), u"zezu-zezo \u00B7 built in \u00B7 the same on every device"_s);
    EXPECT_EQ(candidateSource(builtin), VoiceSource(BuiltinSource{u"builtin:f2"_s}));
    // The reference id has its own form: builtin:f2 as a candidate key becomes zezuzezo:F2 here.
    EXPECT_EQ(await(candidateReference(builtin)).id, u"zezuzezo:F2"_s);

    const FreshCandidate fresh = FreshCandidate::take(Take{1, u"Bright"_s, 7, u"A line."_s, clip(24)});
    const voices::VoiceReference reference = await(candidateReference(fresh));
    // The id is "stage:", the candidate key, and a hash of the line, so a changed line changes the
    // id even when number and seed stay the same.
    EXPECT_EQ(reference.id, u"stage:take:1:7:"_s + QString::number(qHash(u"A line."_s, 0)));
    EXPECT_EQ(reference.clip, clip(24).samples());
    EXPECT_EQ(reference.transcript, u"A line."_s);
    EXPECT_FALSE(reference.embedding);
    EXPECT_EQ(candidateSource(fresh), VoiceSource(fresh.source));
}

TEST(VoiceSubjects, TextsOfEverySubject)
{
    struct Case
    {
        VoiceSubject subject;
        std::optional<QString> name;
        bool here;
        // Filled by position in the rows below, in the order in which the loop checks them.
        QString key, title, use, hear, stage;
        std::optional<NoVoiceOption> option;
    };
    const NoVoiceOption ultralight{u"No voice of their own"_s, u"Read in Ultralight male"_s};
    const NoVoiceOption system{u"No voice of their own"_s, u"Read in the system voice"_s};
    const NoVoiceOption asNarrator{u"No voice of their own"_s, u"Read as the narrator"_s};
    // Tolvi and the narrator fall back to Ultralight male when built-in voices are present and to
    // the system voice otherwise. A character falls back to the narrator in both cases, and a
    // shelf voice has no such option. Without a name, a character reads as "them".
    const QList<Case> cases = {
        {ShelfVoice{}, std::nullopt, true, u"shelf:new"_s, u"New voice"_s, u"Save"_s, u"Hear"_s,
         u"No voice yet: choose one below"_s, std::nullopt},
        {ShelfVoice{u"abcdefghij"_s}, u"Old sailor"_s, false, u"shelf:abcdefghij"_s, u"Old sailor"_s, u"Save"_s,
         u"Hear"_s, u"No voice yet: choose one below"_s, std::nullopt},
        {TolviVoice{}, u"Tolvi"_s, true, u"tolvi"_s, u"Tolvi\u2019s voice"_s, u"Use for Tolvi"_s, u"Hear Tolvi"_s,
         u"No voice yet: read in Ultralight male"_s, ultralight},
        {TolviVoice{}, u"Tolvi"_s, false, u"tolvi"_s, u"Tolvi\u2019s voice"_s, u"Use for Tolvi"_s, u"Hear Tolvi"_s,
         u"No voice yet: read in the system voice"_s, system},
        {NarratorVoice{}, u"the narrator"_s, true, u"narrator"_s, u"Narrator\u2019s voice"_s,
         u"Use for the narrator"_s, u"Hear the narrator"_s, u"No voice yet: read in Ultralight male"_s, ultralight},
        {NarratorVoice{}, std::nullopt, false, u"narrator"_s, u"Narrator\u2019s voice"_s, u"Use for the narrator"_s,
         u"Hear the narrator"_s, u"No voice yet: read in the system voice"_s, system},
        {CharacterVoice{u"ada"_s}, u"Ada"_s, true, u"character:ada"_s, u"Ada\u2019s voice"_s, u"Use for Ada"_s,
         u"Hear Ada"_s, u"No voice yet: read in the narrator\u2019s"_s, asNarrator},
        {CharacterVoice{u"gone"_s}, std::nullopt, false, u"character:gone"_s, u"Voice"_s, u"Use for them"_s,
         u"Hear them"_s, u"No voice yet: read in the narrator\u2019s"_s, asNarrator},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString() + (c.here ? " here" : " absent"));
        // Must come before the calls below: noVoiceText and noVoiceOption take no such argument
        // and read the shared setting.
        const Here here(c.here);
        EXPECT_EQ(subjectKey(c.subject), c.key);
        EXPECT_EQ(subjectTitle(c.subject, c.name), c.title);
        EXPECT_EQ(useLabel(c.subject, c.name), c.use);
        EXPECT_EQ(hearLabel(c.subject, c.name), c.hear);
        EXPECT_EQ(noVoiceText(c.subject), c.stage);
        EXPECT_EQ(noVoiceOption(c.subject), c.option);
    }
}
