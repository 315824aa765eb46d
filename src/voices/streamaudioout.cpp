/*
 * Turns clips, WAV bytes and part sequences into sample writes on one player, then waits until the
 * player's position reaches the end of what was written. The WAV path decodes first and joins the
 * clip path, while a sequence is written part by part and awaited once at its end. Stopping works
 * through two counters: the player's epoch ends a polling clip, and the generation here ends a
 * sequence still waiting for parts. Joining and cutting clips need no player, but cutting shares
 * its offset arithmetic with playback.
 */
#include "streamaudioout.h"

#include "common/clock.h"
#include "streamplayer.h"
#include "wav.h"

#include <algorithm>
#include <span>

namespace tolvi::voices {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds reportEvery{50};
constexpr milliseconds pollEvery{20};

// The index of the first sample at `offset`, within the clip.
qsizetype firstKept(const VoiceAudio &audio, microseconds offset)
{
    if (offset < microseconds(1))
        return 0;
    // The product is taken in 128 bits because a very large offset times the rate would overflow
    // 64. The division rounds down: 1,500,020 µs at 24000 Hz gives 36000.48, so sample 36000.
    const __int128 index = __int128(offset.count()) * audio.sampleRate() / 1'000'000;
    return qsizetype(std::clamp<__int128>(index, 0, audio.samples().size()));
}

// Borrows the clip's samples, so audio must outlive the span.
std::span<const float> tail(const VoiceAudio &audio, microseconds offset)
{
    const QList<float> &s = audio.samples();
    const qsizetype first = firstKept(audio, offset);
    return std::span<const float>(s.constData() + first, std::size_t(s.size() - first));
}

} // namespace

StreamAudioOut::StreamAudioOut(std::unique_ptr<StreamPlayer> player) : m_player(std::move(player))
{
    Q_ASSERT(m_player);
}

StreamAudioOut::~StreamAudioOut() = default;

QCoro::Task<void> StreamAudioOut::playAudio(VoiceAudio audio)
{
    auto t = playAudio(std::move(audio), PlayOptions());
    co_await t;
}

QCoro::Task<void> StreamAudioOut::playAudio(VoiceAudio audio, PlayOptions options)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    StreamPlayer &player = *m_player;
    player.setTempo(options.speed);
    // The two counts around the write bracket this clip within the player's running total.
    const std::int64_t before = player.written();
    player.write(tail(audio, options.from));
    const std::int64_t after = player.written();
    if (!options.onProgress) {
        auto done = player.reached(after);
        co_await done;
        co_return;
    }

    // The same end as reached(): the target heard, or a clear() in between.
    const int epoch = player.epoch();
    const auto isDone = [&] { return player.epoch() != epoch || player.position() >= after; };
    const auto report = [&] {
        // While earlier audio is still playing, position is below before and the clamp holds
        // progress at options.from. With before 48000, after 72000 and position 60000, 12000
        // samples count as played, or 500,000 µs at 24000 Hz.
        const std::int64_t played = std::clamp<std::int64_t>(player.position() - before, 0, after - before);
        options.onProgress(options.from + microseconds(played * 1'000'000 / audio.sampleRate()));
    };
    Clock &clock = player.clock();
    report();
    qint64 nextReport = clock.monotonicMicros() + microseconds(reportEvery).count();
    while (!isDone()) {
        player.checkPlaying();
        const qint64 untilReport = nextReport - clock.monotonicMicros();
        // An overdue report makes untilReport zero or negative; the 1 ms floor keeps the loop from
        // spinning.
        const qint64 wait = std::clamp<qint64>(untilReport, 1000, microseconds(pollEvery).count());
        auto sleeping = clock.sleep(microseconds(wait));
        co_await sleeping;
        // alive must be tested first: isDone reads the player, which goes with this object.
        if (!alive || isDone())
            break;
        if (clock.monotonicMicros() >= nextReport) {
            report();
            // Stepping from the planned time, not from now, keeps a late wake from delaying later
            // reports.
            nextReport += microseconds(reportEvery).count();
        }
    }
}

QCoro::Task<void> StreamAudioOut::play(QByteArray wav)
{
    DecodedAudio decoded = decodeWav16(wav);
    auto t = playAudio(VoiceAudio(std::move(decoded.first), decoded.second));
    co_await t;
}

QCoro::Task<void> StreamAudioOut::playParts(QCoro::AsyncGenerator<VoiceAudio> parts, double speed)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    StreamPlayer &player = *m_player;
    player.setTempo(speed);
    // A stop() during any wait for a part changes m_generation, so comparing with this copy
    // reveals it.
    const int generation = m_generation;
    QCORO_FOREACH(const VoiceAudio &part, parts) {
        // Stopped, or the output gone: leave the rest of the sequence unheard
        // (returning drops it).
        if (!alive || m_generation != generation)
            co_return;
        player.write(std::span<const float>(part.samples().constData(), std::size_t(part.samples().size())));
    }
    if (!alive || m_generation != generation)
        co_return;
    auto done = player.reached(player.written());
    co_await done;
}

QCoro::Task<void> StreamAudioOut::stop()
{
    // Clearing alone would not end playParts, which would go on writing the parts that follow.
    ++m_generation;
    m_player->clear();
    co_return;
}

QCoro::Task<VoiceAudio> joinParts(QCoro::AsyncGenerator<VoiceAudio> parts)
{
    QList<QList<float>> lists;
    int rate = StreamPlayer::sampleRate;
    qsizetype total = 0;
    QCORO_FOREACH(const VoiceAudio &part, parts) {
        lists.append(part.samples());
        rate = part.sampleRate();
        total += part.samples().size();
    }
    QList<float> joined;
    joined.reserve(total);
    for (const QList<float> &l : lists)
        joined.append(l);
    co_return VoiceAudio(std::move(joined), rate);
}

VoiceAudio _from(const VoiceAudio &audio, std::chrono::microseconds offset)
{
    const qsizetype first = firstKept(audio, offset);
    // This also covers positive offsets shorter than one sample, such as 10 µs at 24000 Hz.
    if (first == 0)
        return audio;
    return VoiceAudio(audio.samples().mid(first), audio.sampleRate());
}

} // namespace tolvi::voices
