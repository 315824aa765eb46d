/*
 * Tests the ElevenLabs voice engine against a local fake host: the exact request, the reuse of
 * spare previews, the text limits, and the sentence shown for each kind of failure. The Engine
 * helper points a real engine at the fake host and turns its result into an Outcome holding either
 * audio or an error text. One answer can carry several previews. Each design call uses up one of
 * them, and a new request goes out only when none is left for that description and plain text, so
 * many tests count requests to see where audio came from.
 */
#include "voices/elevenlabsvoiceengine.h"

#include "../support/fakeprovider.h"
#include "ai/values/secureapikeystoreport.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "tools.h"
#include "voices/speechmarkup.h"
#include "voices/voicehosts.h"

#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Failures show texts, not code units.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// Made up for the tests; it must never show in a message.
const QString testKey = u"xi-test-3f9a0c1d7e"_s;
constexpr QByteArrayView designPath = "/v1/text-to-voice/design";

// Repeats the sample line until it is long enough, then cuts it to exactly the given length and
// ends it with a full stop. For 1000 characters it joins 8 copies of the 141-character line with
// spaces, 1135 in all, before cutting. The length must be at least 1, as the last character is
// written by index.
QString line(int length)
{
    QString text = designLineFor(u"elevenlabs");
    while (text.size() < length)
        text += u' ' + designLineFor(u"elevenlabs");
    text.truncate(length);
    text[length - 1] = u'.';
    return text;
}

// Writes each sample low byte first, whatever the machine's own byte order: -100 becomes 9C FF.
QByteArray pcmOf(const QList<qint16> &samples)
{
    QByteArray bytes;
    for (qint16 s : samples) {
        bytes.append(char(s & 0xFF));
        bytes.append(char((s >> 8) & 0xFF));
    }
    return bytes;
}

// A 200 answer: one preview per PCM payload.
FakeReply previews(const QList<QByteArray> &pcm, const QString &mediaType = u"audio/pcm"_s)
{
    json::Array list;
    for (const QByteArray &bytes : pcm)
        list.append(json::Object{{u"generated_voice_id"_s, u"v"_s},
                                 {u"audio_base_64"_s, QString::fromLatin1(bytes.toBase64())},
                                 {u"media_type"_s, mediaType}});
    FakeReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = json::writeCompact(json::Object{{u"previews"_s, list}, {u"text"_s, u"t"_s}}).toUtf8();
    return reply;
}

FakeReply answer(int status, QByteArray body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

struct Outcome
{
    // Stays empty when the design throws. error stays empty when it succeeds.
    std::optional<VoiceAudio> audio;
    QString error;
};

struct Engine
{
    // Read anew whenever the engine asks for its key, so a test can change it after construction
    // and before the first design.
    std::optional<QString> key = testKey;
    // Has to be declared before engine, because the engine's initializer asks the host for its
    // address.
    FakeProvider host;
    ElevenLabsVoiceEngine engine;

    // A given base replaces the fake host's address. In both cases a slash is added at the end,
    // and the request target checked in the first test shows that it does not end up doubled in
    // the path.
    explicit Engine(std::chrono::milliseconds timeout = ElevenLabsVoiceEngine::defaultTimeout,
                    std::optional<QUrl> base = std::nullopt)
        : engine(
              [this]() -> QCoro::Task<std::optional<QString>> {
                  std::optional<QString> current = key; // GCC 12 would move from the member itself
                  co_return current;
              },
                 (base ? *base : host.base()).toString() + u"/"_s, timeout)
    {
        // Keeps the machine's proxy settings from diverting requests meant for the loopback
        // address.
        engine.client().setProxy(QNetworkProxy::NoProxy);
    }

    Outcome design(const QString &text, const QString &description = u"A calm voice"_s, int seed = 7)
    {
        Outcome out;
        // A named lambda, because the coroutine reaches its captures through this object, which
        // must live until the task has finished.
        const auto run = [&]() -> QCoro::Task<void> {
            try {
                QCoro::Task<VoiceAudio> designing = engine.design(description, seed, text);
                out.audio = co_await designing;
            } catch (const VoiceEngineException &e) {
                out.error = e.message();
            }
        };
        QCoro::waitFor(run());
        // The key goes in the header and nowhere else.
        EXPECT_FALSE(out.error.contains(testKey)) << "the key shows in a message";
        return out;
    }
};

// Dividing by 32768 maps the lowest sample, -32768, to exactly -1.
QList<float> expectedSamples(const QList<qint16> &samples)
{
    QList<float> out;
    for (qint16 s : samples)
        out.append(float(s / 32768.0));
    return out;
}

} // namespace

TEST(ElevenLabs, TheRequestOnTheWire)
{
    Engine e;
    e.host.script("POST", designPath.toByteArray(), previews({pcmOf({1, 2})}));
    const QString text = line(100);
    // A prefix and a sound tag that push the text past the limit; the length
    // test and the request see the plain text.
    const QString marked = SpeechMarkup::styled(u"[laugh] "_s + line(1000),
                                                SpeechStyle{SpeechEmotion::Happy, u"elevenlabs"_s});
    // Without this the test would prove nothing: the marked text must be over the limit while its
    // plain text is exactly 1000 characters.
    ASSERT_GT(marked.size(), 1000);
    EXPECT_EQ(e.design(marked, u"Warm, “low” voice"_s, -1).error, QString());
    ASSERT_EQ(e.host.requests().size(), 1);
    const testsupport::FakeRequest &request = e.host.requests().first();
    EXPECT_EQ(request.target, "/v1/text-to-voice/design?output_format=pcm_24000");
    EXPECT_TRUE(request.header("xi-api-key") == testKey.toUtf8()); // never printed
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    // Compared byte for byte, so the order of the keys counts too. The markup is gone from the
    // text, the curly quotes travel as plain UTF-8, and the seed -1 goes out as the unsigned
    // 32-bit value 4294967295.
    const QByteArray expected = u"{\"voice_description\":\"Warm, “low” voice\",\"text\":\"%1\",\"model_id\":"
                                u"\"eleven_multilingual_ttv_v2\",\"seed\":4294967295}"_s.arg(line(1000))
                                    .toUtf8();
    EXPECT_EQ(request.body, expected);

    // The cache key is the plain text too: the unmarked line takes the next
    // preview... there is none left here, so it asks again.
    e.host.replace("POST", designPath.toByteArray(), previews({pcmOf({3}), pcmOf({4})}));
    EXPECT_EQ(e.design(text).audio->samples(), expectedSamples({3}));
    // The styled line has the same plain text as the call before, so it gets the second preview of
    // that answer without a new request. Together with the first design this makes 2 requests.
    EXPECT_EQ(e.design(SpeechMarkup::styled(text, SpeechStyle{SpeechEmotion::Sad, std::nullopt})).audio->samples(),
              expectedSamples({4}));
    EXPECT_EQ(e.host.requests().size(), 2);
}

TEST(ElevenLabs, OneRequestServesThreeTakes)
{
    Engine e;
    const QList<QList<qint16>> takes = {{100, -100}, {200, -200}, {300, -300}};
    // One answer with three previews covers the three designs in the loop; the second scripted
    // answer must stay untouched until they are used up.
    e.host.script("POST", designPath.toByteArray(), previews({pcmOf(takes[0]), pcmOf(takes[1]), pcmOf(takes[2])}));
    e.host.script("POST", designPath.toByteArray(), previews({pcmOf({9})}));
    for (int i = 0; i < 3; ++i) {
        const Outcome out = e.design(designLineFor(u"qwen"), u"A calm voice"_s, i); // the seed does not matter
        ASSERT_TRUE(out.audio) << out.error.toStdString();
        EXPECT_EQ(out.audio->samples(), expectedSamples(takes[i]));
        EXPECT_EQ(out.audio->sampleRate(), 24000);
    }
    EXPECT_EQ(e.host.requests().size(), 1);
    // The fourth design finds no preview left and sends the second request.
    EXPECT_EQ(e.design(designLineFor(u"qwen")).audio->samples(), expectedSamples({9}));
    EXPECT_EQ(e.host.requests().size(), 2);

    // Another description is another key; close forgets every preview.
    e.host.replace("POST", designPath.toByteArray(), previews({pcmOf({5}), pcmOf({6})}));
    EXPECT_EQ(e.design(designLineFor(u"qwen"), u"Another"_s).audio->samples(), expectedSamples({5}));
    QCoro::waitFor(e.engine.close());
    // Preview 6 was still waiting when the engine was closed. Getting 5 again shows that it was
    // dropped and that a fourth request fetched the same answer anew.
    EXPECT_EQ(e.design(designLineFor(u"qwen"), u"Another"_s).audio->samples(), expectedSamples({5}));
    EXPECT_EQ(e.host.requests().size(), 4);
}

TEST(ElevenLabs, TextLengthsAtTheLimits)
{
    struct Case
    {
        int length;
        bool sent;
    };
    // Both limits are inclusive. A text outside them is refused before anything is sent, so the
    // host sees no request.
    const Case cases[] = {{100, true}, {1000, true}, {99, false}, {1001, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // A new engine and host for each case, so neither previews nor request counts carry over.
        Engine e;
        e.host.script("POST", designPath.toByteArray(), previews({pcmOf({1})}));
        const Outcome out = e.design(line(c.length));
        EXPECT_EQ(e.host.requests().size(), c.sent ? 1 : 0);
        EXPECT_EQ(out.error, c.sent ? QString()
                                    : u"ElevenLabs needs 100 to 1000 characters to say (this is %1)."_s.arg(c.length));
    }
}

TEST(ElevenLabs, AnswersAndTheirSentences)
{
    // Well-formed brackets, but nested too deeply for the parser, so the answer is reported as not
    // being JSON.
    const QByteArray nested = QByteArray(5000, '[') + QByteArray(5000, ']');
    // The length is a multiple of 4, so it is complete Base64 without padding. 10485760 characters
    // decode to 7864320 bytes, which are 3932160 samples.
    const QByteArray tenMbBase64 = QByteArray(10 * 1024 * 1024, 'A');
    struct Case
    {
        const char *what;
        FakeReply reply;
        QString error;
        // Left at -1 where an error is expected, and the sample count is then not checked.
        qsizetype samples = -1;
    };
    // For an error status the sentence comes from "detail", which may be text, an object with a
    // message, or a list whose first entry counts. An entry without msg shows as "null", and an
    // empty list falls back to the status number. For status 200, previews without Base64 text are
    // passed over, and if none remains the answer counts as having no samples. An odd last byte is
    // dropped, so 4801 bytes give 2400 samples.
    const Case cases[] = {
        {"401", answer(401, R"({"detail":{"message":"bad key"}})"),
         u"ElevenLabs refused the key: check it in Voices ▸ Engines."_s},
        {"422 with a list", answer(422, R"({"detail":[{"loc":["body","text"],"msg":"Text too short"},{"msg":"x"}]})"),
         u"ElevenLabs: Text too short"_s},
        {"422 without msg", answer(422, R"({"detail":[{"loc":[]}]})"), u"ElevenLabs: null"_s},
        {"detail object", answer(400, R"({"detail":{"status":"quota","message":"Quota exceeded"}})"),
         u"ElevenLabs: Quota exceeded"_s},
        {"detail text", answer(429, R"({"detail":"Slow down"})"), u"ElevenLabs: Slow down"_s},
        {"500 empty", answer(500, ""), u"ElevenLabs: it answered 500."_s},
        {"an empty list", answer(503, R"({"detail":[]})"), u"ElevenLabs: it answered 503."_s},
        {"a redirect is not followed", [] {
             FakeReply r = answer(307, "");
             // If the redirect were followed, the message would be about that other address and
             // not about status 307.
             r.headers = {{"Location", "http://127.0.0.1:9/elsewhere"}};
             return r;
         }(), u"ElevenLabs: it answered 307."_s},
        {"no audio", answer(200, R"({"previews":[{"media_type":"audio/pcm"},{"audio_base_64":5},"x"]})"),
         u"ElevenLabs sent no samples."_s},
        {"no previews", answer(200, R"({"text":"t"})"), u"ElevenLabs sent no samples."_s},
        {"mp3", previews({pcmOf({1})}, u"audio/mpeg"_s),
         u"ElevenLabs sent MP3, which Tolvi can’t read; try again later."_s},
        {"odd byte count", previews({QByteArray(4801, '\x01')}), QString(), 2400},
        {"previews not a list", answer(200, R"({"previews":{"audio_base_64":"AAAA"}})"),
         u"ElevenLabs sent an answer whose “previews” is not a list; try again later."_s},
        {"not JSON", answer(200, "<html>Bad gateway</html>"),
         u"ElevenLabs sent an answer that is not JSON; try again later."_s},
        {"not an object", answer(200, "[1,2]"), u"ElevenLabs sent an answer that is not a JSON object; try again later."_s},
        {"bad UTF-8", answer(200, "{\"previews\":[],\"text\":\"\xC0\xAF\"}"),
         u"ElevenLabs sent an answer that is not UTF-8 text; try again later."_s},
        {"bad Base64", answer(200, R"({"previews":[{"audio_base_64":"AA*A"}]})"),
         u"ElevenLabs sent a sample that is not Base64; try again later."_s},
        {"deeply nested", answer(200, "{\"previews\":" + nested + "}"),
         u"ElevenLabs sent an answer that is not JSON; try again later."_s},
        {"10 MB of Base64", answer(200, "{\"previews\":[{\"audio_base_64\":\"" + tenMbBase64 + "\"}]}"), QString(),
         10 * 1024 * 1024 / 4 * 3 / 2},
        {"50 MB answer", answer(200, "{\"previews\":[{\"audio_base_64\":\"" + QByteArray(50'000'000, 'A') + "\"}]}"),
         QString(), 50'000'000 / 4 * 3 / 2},
        {"past the limit", answer(200, QByteArray(ElevenLabsVoiceEngine::maxAnswerBytes + 1, ' ')),
         u"ElevenLabs sent an answer too large to read (over 64 MB); try again later."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        e.host.script("POST", designPath.toByteArray(), c.reply);
        const Outcome out = e.design(line(120));
        EXPECT_EQ(out.error, c.error);
        if (c.samples >= 0) {
            // Ends the test here if there is no audio, before the next line reads from it.
            ASSERT_TRUE(out.audio);
            EXPECT_EQ(out.audio->samples().size(), c.samples);
        }
    }
}

TEST(ElevenLabs, SamplesAreSixteenBitOver32768)
{
    Engine e;
    const QList<qint16> s = {0, 1, -1, 32767, -32768, 12345};
    // The extra byte is half a sample and must be ignored without shifting the others.
    e.host.script("POST", designPath.toByteArray(), previews({pcmOf(s) + '\x7f'}));
    const Outcome out = e.design(line(100));
    ASSERT_TRUE(out.audio);
    EXPECT_EQ(out.audio->samples(), expectedSamples(s));
    // The lowest value reaches -1 exactly, while the highest, 32767, stays just below 1.
    EXPECT_EQ(out.audio->samples()[4], -1.0f);
}

TEST(ElevenLabs, FailuresToReachTheServiceAndTheCache)
{
    {
        SCOPED_TRACE("no key");
        // A missing key and an empty one count as the same thing, and both are noticed before any
        // request goes out.
        for (const std::optional<QString> &key : {std::optional<QString>(), std::optional<QString>(u""_s)}) {
            Engine e;
            e.key = key;
            EXPECT_EQ(e.design(line(100)).error, u"Add your ElevenLabs key first (Voices ▸ Engines)."_s);
            EXPECT_TRUE(e.host.requests().isEmpty());
        }
    }
    {
        SCOPED_TRACE("closed port");
        QTcpServer reserve;
        // Port 0 lets the system choose a free port. Closing the server again leaves a port where
        // nobody listens, so the connection is refused at once.
        ASSERT_TRUE(reserve.listen(QHostAddress::LocalHost, 0));
        const QUrl closed(u"http://127.0.0.1:%1"_s.arg(reserve.serverPort()));
        reserve.close();
        Engine e(ElevenLabsVoiceEngine::defaultTimeout, closed);
        EXPECT_EQ(e.design(line(100)).error, u"Couldn’t reach ElevenLabs (Connection refused)."_s);
    }
    {
        SCOPED_TRACE("a stall past the time-out");
        // Short, so the test does not wait long. The message gives the limit in seconds, so 300 ms
        // reads as 0.3 s.
        Engine e(std::chrono::milliseconds(300));
        FakeReply silent;
        silent.noAnswer = true;
        e.host.script("POST", designPath.toByteArray(), silent);
        EXPECT_EQ(e.design(line(100)).error, u"Couldn’t reach ElevenLabs (no answer within 0.3 s)."_s);
    }
    {
        SCOPED_TRACE("a failed request keeps the cache");
        Engine e;
        e.host.script("POST", designPath.toByteArray(), previews({pcmOf({1}), pcmOf({2}), pcmOf({3})}));
        e.host.script("POST", designPath.toByteArray(), answer(500, ""));
        EXPECT_EQ(e.design(line(100)).audio->samples(), expectedSamples({1}));
        // One character more makes this another text with no previews of its own, so it needs a
        // request and gets the 500. Previews 2 and 3 of the first text must survive that.
        EXPECT_EQ(e.design(line(101)).error, u"ElevenLabs: it answered 500."_s);
        EXPECT_EQ(e.design(line(100)).audio->samples(), expectedSamples({2}));
        EXPECT_EQ(e.design(line(100)).audio->samples(), expectedSamples({3}));
        // The first text's previews are now used up, so this is the third request, and the host
        // repeats its last scripted answer.
        EXPECT_EQ(e.design(line(100)).error, u"ElevenLabs: it answered 500."_s);
        EXPECT_EQ(e.host.requests().size(), 3);
    }
}

TEST(ElevenLabs, ASelfSignedServerIsNeverAccepted)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(u"key.pem"_s);
    const QString cert = dir.filePath(u"cert.pem"_s);
    const test::ToolResult made = test::runTool(
        u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, key, u"-out"_s,
                       cert, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                       u"subjectAltName=IP:127.0.0.1"_s});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QFile keyFile(key);
    QFile certFile(cert);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));

    FakeProvider secure(tls);
    secure.script("POST", designPath.toByteArray(), previews({pcmOf({1})}));
    Engine e(ElevenLabsVoiceEngine::defaultTimeout, secure.base());
    const QString error = e.design(line(100)).error;
    // Only the start and the end are compared, because the text between them comes from the TLS
    // library and can differ between its versions.
    EXPECT_TRUE(error.startsWith(u"Couldn’t reach ElevenLabs (SSL handshake failed"_s)) << error.toStdString();
    EXPECT_TRUE(error.endsWith(u")."_s));
    // The handshake fails before any HTTP is sent, so the header with the key did not leave the
    // engine.
    EXPECT_TRUE(secure.requests().isEmpty());
}

namespace {

// Hands out one stored key, or fails like a locked keyring when broken is set. It also notes which
// names were asked for.
class FakeKeyStore : public ai::SecureApiKeyStorePort
{
public:
    std::optional<QString> stored;
    bool broken = false;
    QStringList names;

    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        // Noted before the failure, so a read that throws is counted as well.
        names.append(name);
        if (broken)
            throw UserError(u"The keyring is locked."_s);
        co_return stored;
    }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

} // namespace

TEST(ElevenLabs, TheKeyStoreReaderSpeakAndTheSampleLine)
{
    FakeKeyStore store;
    const ElevenLabsVoiceEngine::KeyReader reader = ElevenLabsVoiceEngine::keyReaderFor(store);
    // Set after the reader was made, so the reader must ask the store when it is called.
    store.stored = testKey;
    EXPECT_TRUE(QCoro::waitFor(reader()) == testKey);
    store.broken = true;
    // A failing store reads as no key instead of passing its exception on. An engine without a key
    // then asks the user to add one, as tested above.
    EXPECT_EQ(QCoro::waitFor(reader()), std::nullopt);
    EXPECT_EQ(store.names, (QStringList{u"elevenlabs"_s, u"elevenlabs"_s}));

    QTemporaryDir dir;
    data::PreferencesStore preferences(dir.filePath(u"preferences.json"_s));
    EXPECT_EQ(ElevenLabsVoiceEngine(reader, preferences).base(), u"https://api.elevenlabs.io"_s);
    preferences.setValue(VoiceHosts::elevenLabsBaseKey.toString(), u"http://127.0.0.1:1//"_s);
    // The address from the preferences replaces the default, and all its trailing slashes are
    // removed.
    EXPECT_EQ(ElevenLabsVoiceEngine(reader, preferences).base(), u"http://127.0.0.1:1"_s);

    Engine e;
    QString error;
    // The unnamed lambda lasts until the end of this whole statement, and waitFor returns before
    // that, so its captures stay valid while the coroutine runs.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            QCoro::Task<VoiceAudio> speaking = e.engine.speak(u"Hello"_s, VoiceReference{});
            co_await speaking;
        } catch (const VoiceEngineException &ex) {
            error = ex.message();
        }
    }());
    EXPECT_EQ(error, u"ElevenLabs makes voices here; reading aloud uses the other engines."_s);

    // The sample line is the same for every tag, even an empty one.
    for (const QStringView tag : {u"elevenlabs", u"qwen", u""}) {
        EXPECT_EQ(designLineFor(tag), u"Rather than walk the long path to the castle, Martha laughed and caught the "
                                      u"last bus home, with a bottle of water and a new tune in her head."_s);
    }
    // Lies between the limits of 100 and 1000, so the sample line can be sent to ElevenLabs as it
    // stands.
    EXPECT_EQ(designLineFor(u"qwen").size(), 141);
}
