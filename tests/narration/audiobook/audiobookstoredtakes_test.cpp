/*
 * These tests tie the audiobook to the background pre-renderer: a take made by either one must be
 * found by the other. The first test lets a view's want start a pass, waits for it to end, then
 * renders the whole plan with an engine that counts its calls. The second keeps a take by hand and
 * looks it up through the view and directly in the pre-renderer's store. Both rest on the key,
 * which is made from a line's text and its resolved voice.
 */
#include "audiobookfixture.h"
#include "rendering/renderingfixture.h"

#include "narration/audiobookrenderer.h"
#include "narration/audiobookstoredtakes.h"
#include "narration/cast.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using narration::AudiobookSection;
using narration::VoicedLine;
using test::await;

namespace {

using AudiobookTakes = test::Rendering;

// Collects each pair of text and voice once, in reading order, and skips blank text such as the
// placeholders for scenes. The same words in two voices stay two entries.
QList<VoicedLine> distinctLines(const QList<AudiobookSection> &plan)
{
    QList<VoicedLine> lines;
    for (const AudiobookSection &s : plan)
        for (const narration::AudiobookLine &l : s.lines)
            if (!l.text.trimmed().isEmpty() && !lines.contains(VoicedLine(l.text, l.voice)))
                lines.append(VoicedLine(l.text, l.voice));
    return lines;
}

TEST_F(AudiobookTakes, TheBookFindsWhatTheBackgroundPassesStoreUnderTheSameKeys)
{
    // Rendering is switched off, and yet the audiobook's want runs a pass.
    settings.prerenderAudio = false;
    narration::AudiobookStoredTakes view(prerenderer);
    const narration::Cast cast = await(narration::Cast::of(session, &libraries));
    const QList<AudiobookSection> plan = await(narration::planAudiobook(session, cast));
    const QList<VoicedLine> lines = distinctLines(plan);
    ASSERT_GT(lines.size(), 10);
    const int before = await(view.missing(lines));
    EXPECT_GT(before, 0);
    // The count may be lower than the number of lines, as a line whose voice has no key is not
    // counted as missing.
    EXPECT_LE(before, lines.size());

    view.wantAll(true);
    EXPECT_TRUE(prerenderer.isRunning());
    // The want is still held while the pass ends by itself. The test stops here if it doesn't, as
    // the counts below only mean something after a finished pass.
    ASSERT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    view.wantAll(false);
    EXPECT_EQ(await(view.missing(lines)), 0);
    EXPECT_FALSE(view.passRunning());
    EXPECT_FALSE(view.hasProblem());

    // Every line comes from the store: the book speaks nothing live.
    test::VoiceToneEngine live;
    // A second view on the same pre-renderer, so that what it finds can't be something the first
    // view object held.
    auto shared = std::make_shared<narration::AudiobookStoredTakes>(prerenderer);
    narration::AudiobookRenderer renderer(
        &live, shared,
        [](std::optional<QString>) -> QCoro::Task<std::optional<voices::VoiceReference>> {
            // Every voice gets a reference, so a line absent from the store could still be spoken
            // and would show in live.calls.
            co_return voices::VoiceReference{};
        },
        u"native"_s);
    const narration::AudiobookResult result =
        await(renderer.render(plan, std::nullopt, u"The Lantern Road"_s, ai::CancelToken(), dir.filePath(u"Out"_s),
                              1.0, narration::AudiobookFormat::flac, narration::AudiobookLayout::single, {}));
    EXPECT_EQ(live.calls, 0);
    EXPECT_GT(result.duration, 0);
}

TEST_F(AudiobookTakes, KeptLinesAreFoundAndVoicesWithoutAReferenceHaveNoKey)
{
    narration::AudiobookStoredTakes view(prerenderer);
    const VoicedLine narrated(u"A line only the audiobook says."_s, std::nullopt);
    const VoicedLine nobody(u"Said by a voice that is gone."_s, u"gonevoice9"_s);
    EXPECT_EQ(await(view.find(narrated.first, narrated.second)), std::nullopt);
    // One of three: the repeated line counts once, and the line without a key not at all.
    EXPECT_EQ(await(view.missing({narrated, nobody, narrated})), 1);

    const voices::VoiceAudio audio(QList<float>(2400, 0.25f), 24000);
    await(view.keep(narrated.first, narrated.second, audio, 77));
    const std::optional<voices::VoiceAudio> found = await(view.find(narrated.first, narrated.second));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sampleRate(), 24000);
    EXPECT_NEAR(double(found->samples().size()), 2400.0, 400.0); // through Ogg Opus
    EXPECT_EQ(await(view.missing({narrated, nobody})), 0);

    // The key is the pre-renderer's: the narrator's voice through it.
    const std::optional<narration::ResolvedVoice> narrator = await(prerenderer.voice(std::nullopt));
    ASSERT_TRUE(narrator.has_value());
    EXPECT_EQ(await(view.keyOf(narrated.first, std::nullopt)),
              narration::AudioSegment::keyOf(narrated.first, narrator->key));
    // Asks the store itself, past the view, to show that the take lies where the pre-renderer
    // looks.
    EXPECT_TRUE(await(prerenderer.store()->has(narration::AudioSegment::keyOf(narrated.first, narrator->key))));

    // A voice without a reference has no key: nothing kept, nothing found.
    await(view.keep(nobody.first, nobody.second, audio, 78));
    EXPECT_EQ(await(view.find(nobody.first, nobody.second)), std::nullopt);
    EXPECT_EQ(await(view.keyOf(nobody.first, nobody.second)), std::nullopt);
}

} // namespace
