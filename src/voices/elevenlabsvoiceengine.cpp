/*
 * Asks a web service for sample voices that fit a written description and hands the samples out
 * one at a time. design() looks in m_previews first; when nothing is left there, requestPreviews()
 * reads the key, checks the text length, posts the request, and collects and decodes the answer.
 * The surplus samples are then kept for later calls. Failures found on the way become a
 * VoiceEngineException whose sentence comes from the small helpers at the top.
 */
#include "elevenlabsvoiceengine.h"

#include "ai/values/secureapikeystoreport.h"
#include "common/json/json.h"
#include "common/net/replychunks.h"
#include "common/text/utf8.h"
#include "speechmarkup.h"
#include "voicehosts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

namespace {

using net::AwaitingChunk;
using net::NextChunk;
using net::ReplyPtr;

// Must agree with the output format named in designRequest(), because the rate is not read from
// the answer.
constexpr int sampleRate = 24000;

VoiceEngineException noKey()
{
    return VoiceEngineException(u"Add your ElevenLabs key first (Voices ▸ Engines)."_s);
}

VoiceEngineException wrongLength(qsizetype length)
{
    return VoiceEngineException(u"ElevenLabs needs %1 to %2 characters to say (this is %3)."_s.arg(
        ElevenLabsVoiceEngine::minChars).arg(ElevenLabsVoiceEngine::maxChars).arg(length));
}

VoiceEngineException unreachable(const QString &reason)
{
    return VoiceEngineException(u"Couldn’t reach ElevenLabs (%1)."_s.arg(reason));
}

VoiceEngineException refusedKey()
{
    return VoiceEngineException(u"ElevenLabs refused the key: check it in Voices ▸ Engines."_s);
}

// One sentence for an answer that is not what the service sends.
VoiceEngineException unreadable(const QString &what)
{
    return VoiceEngineException(u"ElevenLabs sent %1; try again later."_s.arg(what));
}

VoiceEngineException notUtf8()
{
    return unreadable(u"an answer that is not UTF-8 text"_s);
}

VoiceEngineException speakRefusal()
{
    return VoiceEngineException(u"ElevenLabs makes voices here; reading aloud uses the other engines."_s);
}

QString keyName()
{
    return u"elevenlabs"_s;
}

VoiceEngineException tooLarge()
{
    return unreadable(u"an answer too large to read (over %1 MB)"_s.arg(ElevenLabsVoiceEngine::maxAnswerBytes
                                                                         / (1024 * 1024)));
}

VoiceEngineException noSamples()
{
    return VoiceEngineException(u"ElevenLabs sent no samples."_s);
}

VoiceEngineException mp3()
{
    return VoiceEngineException(u"ElevenLabs sent MP3, which Tolvi can’t read; try again later."_s);
}

VoiceEngineException refusal(const QString &reason)
{
    return VoiceEngineException(u"ElevenLabs: "_s + reason);
}

QNetworkRequest designRequest(const QString &base, const QString &key, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(QUrl(base + u"/v1/text-to-voice/design?output_format=pcm_24000"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json; charset=utf-8"_s);
    request.setRawHeader("xi-api-key", key.toUtf8());
    // The key goes to this host only: a redirect comes back as its status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt starts this time afresh whenever bytes move, so it limits silence, not the length of the
    // whole transfer.
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

QByteArray designBody(const QString &description, const QString &text, int seed)
{
    json::Object body;
    body.insert(u"voice_description"_s, description);
    body.insert(u"text"_s, text);
    body.insert(u"model_id"_s, u"eleven_multilingual_ttv_v2"_s);
    // The cast keeps the number non-negative: a seed of -1 is sent as 4294967295.
    body.insert(u"seed"_s, qint64(quint32(seed))); // modulo 2^32
    return text::encodeUtf8(json::writeCompact(json::Value(std::move(body))));
}

// What had arrived when reading stopped. With tooLarge set, the bytes are incomplete and the reply
// has been aborted.
struct Answer
{
    bool tooLarge = false;
    QByteArray bytes;
};

// Collects the body as it arrives instead of waiting for the end, so the size limit can stop a
// transfer that is still running. The caller keeps ownership of the reply and must hold it until
// this task is done.
QCoro::Task<Answer> readAnswer(QNetworkReply *reply)
{
    Answer answer;
    while (true) {
        NextChunk next(reply);
        AwaitingChunk waiting{next};
        co_await waiting;
        // An aborted reply (the time-out) is closed and has nothing to read.
        if (!reply->isOpen())
            break;
        answer.bytes += reply->readAll();
        if (answer.bytes.size() > ElevenLabsVoiceEngine::maxAnswerBytes) {
            answer.tooLarge = true;
            reply->abort();
            break;
        }
        if (reply->isFinished()) {
            // Takes what is still buffered, since no further chunk will follow.
            answer.bytes += reply->readAll();
            break;
        }
    }
    co_return answer;
}

// Throws the network sentence when no answer came; the status otherwise.
int statusOf(const QNetworkReply &reply, std::chrono::milliseconds timeout)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply.error();
    // Qt flags error statuses too, and those are answers; a connection that
    // failed, or a reply that broke the protocol, is not one.
    const bool broken = (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
    // A status alone is not enough: a 200 whose connection drops halfway has one and still counts
    // as unreachable. A 404 is flagged by Qt as a content error, lies outside the broken range,
    // and is returned as 404.
    if (!status.isValid() || broken) {
        // Nothing but the transfer time-out aborts a request here.
        if (error == QNetworkReply::OperationCanceledError)
            throw unreachable(u"no answer within %1 s"_s.arg(timeout.count() / 1000.0));
        throw unreachable(reply.errorString());
    }
    return status.toInt();
}

// The service's own words for a refusal, else the status.
QString reasonFor(int status, const QString &body)
{
    // Text that does not parse leaves this at its default, so none of the shapes below match and
    // the status is named instead.
    json::Value root;
    try {
        root = json::parse(body);
    } catch (const ParseError &) {
    }
    // Three shapes are tried in turn: an object with a message, a list whose first entry has a
    // msg, and a bare string.
    const json::Value &detail = root.toObject().value(u"detail");
    if (detail.toObject().value(u"message").isString())
        return detail.toObject().value(u"message").toString();
    if (detail.isArray() && !detail.toArray().isEmpty() && detail.toArray().first().isObject()) {
        const json::Value &msg = detail.toArray().first().toObject().value(u"msg");
        return msg.isString() ? msg.toString() : json::writeCompact(msg);
    }
    if (detail.isString())
        return detail.toString();
    return u"it answered %1."_s.arg(status);
}

// Reads signed 16-bit samples, low byte first, and scales them to the range from -1 to just under
// 1. The bytes 00 80 make 0x8000, which is -32768 and gives -1.0; FF 7F gives 32767 / 32768. A
// missing media type is taken as PCM.
VoiceAudio pcm(const QByteArray &bytes, const json::Value &mediaType)
{
    if (mediaType.isString() && mediaType.toString().contains(u"mpeg"))
        throw mp3();
    QList<float> samples(bytes.size() / 2);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const auto s = std::int16_t(std::uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
        samples[i] = float(s / 32768.0);
    }
    return VoiceAudio(std::move(samples), sampleRate);
}

// Decodes the samples in the order sent. An entry without audio text is skipped, but one that is
// not valid Base64 fails the whole answer. The result is never empty, which design() relies on
// when it takes the first sample.
QList<VoiceAudio> previewsIn(const QString &body)
{
    json::Value root;
    try {
        root = json::parse(body);
    } catch (const ParseError &) {
        throw unreadable(u"an answer that is not JSON"_s);
    }
    if (!root.isObject())
        throw unreadable(u"an answer that is not a JSON object"_s);
    const json::Value &previews = root.toObject().value(u"previews");
    // A null list passes here and ends as "no samples" below.
    if (!previews.isNull() && !previews.isArray())
        throw unreadable(u"an answer whose “previews” is not a list"_s);
    QList<VoiceAudio> audio;
    for (const json::Value &preview : previews.toArray()) {
        const json::Value &text = preview.toObject().value(u"audio_base_64");
        if (!text.isString())
            continue;
        const auto decoded = QByteArray::fromBase64Encoding(
            text.toString().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        // toLatin1 turns anything beyond Latin-1 into "?", which Base64 refuses.
        if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
            throw unreadable(u"a sample that is not Base64"_s);
        audio.append(pcm(decoded.decoded, preview.toObject().value(u"media_type")));
    }
    if (audio.isEmpty())
        throw noSamples();
    return audio;
}

QString cacheKey(const QString &description, const QString &text)
{
    // The separator keeps different pairs apart: without it, "ab" with "c" and "a" with "bc" would
    // share one key.
    return description + QChar(u'\0') + text;
}

QCoro::Task<std::optional<QString>> readStoredKey(ai::SecureApiKeyStorePort *store)
{
    try {
        QCoro::Task<std::optional<QString>> reading = store->read(keyName());
        co_return co_await reading;
    } catch (const std::exception &) {
        // A failing store looks the same as an empty one, so the writer is asked to add a key.
        co_return std::nullopt;
    }
}

} // namespace

ElevenLabsVoiceEngine::ElevenLabsVoiceEngine(KeyReader readKey, QString base, std::chrono::milliseconds timeout)
    : m_readKey(std::move(readKey))
    , m_base(std::move(base))
    , m_timeout(timeout)
    , m_client(std::make_unique<QNetworkAccessManager>())
{
    // designRequest() appends a path that begins with a slash, so all trailing ones are removed,
    // not just the last.
    while (m_base.endsWith(u'/'))
        m_base.chop(1);
}

ElevenLabsVoiceEngine::ElevenLabsVoiceEngine(KeyReader readKey, const data::PreferencesStore &preferences)
    : ElevenLabsVoiceEngine(std::move(readKey), VoiceHosts::read(preferences).elevenLabsBase)
{
}

ElevenLabsVoiceEngine::~ElevenLabsVoiceEngine() = default;

ElevenLabsVoiceEngine::KeyReader ElevenLabsVoiceEngine::keyReaderFor(ai::SecureApiKeyStorePort &store)
{
    // The reader keeps a bare pointer, so the store must outlive it. The pointer is passed as an
    // argument to the coroutine, so a running read does not depend on the lambda object.
    return [store = &store] { return readStoredKey(store); };
}

QCoro::Task<VoiceAudio> ElevenLabsVoiceEngine::design(QString description, int seed, QString text, QString)
{
    // Markup goes before the key is built, so texts that differ only in markup share their
    // samples, and the length limits apply to the plain text.
    const QString plainText = SpeechMarkup::plain(text);
    const QString key = cacheKey(description, plainText);
    const auto cached = m_previews.find(key);
    // The list stays in the table after its last sample is taken, so an empty one must lead to a
    // new request just as a missing one does.
    if (cached != m_previews.end() && !cached->isEmpty())
        co_return cached->takeFirst();
    QCoro::Task<QList<VoiceAudio>> requesting = requestPreviews(description, seed, plainText);
    QList<VoiceAudio> previews = co_await requesting;
    VoiceAudio first = previews.takeFirst();
    // If three samples came, two are kept for the next two calls and the fourth call posts again.
    m_previews.insert(key, std::move(previews));
    co_return first;
}

QCoro::Task<QList<VoiceAudio>> ElevenLabsVoiceEngine::requestPreviews(QString description, int seed, QString text)
{
    QCoro::Task<std::optional<QString>> reading = m_readKey();
    const std::optional<QString> key = co_await reading;
    // The key and the length are both checked before anything is sent, so neither mistake costs a
    // request.
    if (!key || key->isEmpty())
        throw noKey();
    // Both limits are inclusive and count UTF-16 units, as QString does: 100 and 1000 pass, 99 and
    // 1001 do not.
    if (text.size() < minChars || text.size() > maxChars)
        throw wrongLength(text.size());

    const ReplyPtr reply(m_client->post(designRequest(m_base, *key, m_timeout), designBody(description, text, seed)));
    QCoro::Task<Answer> answering = readAnswer(reply.get());
    const Answer answer = co_await answering;
    // Must come before statusOf(): readAnswer() aborted this reply itself, and the cancelled state
    // would otherwise be reported as a time-out.
    if (answer.tooLarge)
        throw tooLarge();
    const int status = statusOf(*reply, m_timeout);
    // Decoded before the status is judged, because a refusal and a success both need the text.
    const std::optional<QString> body = text::decodeUtf8Strict(answer.bytes);
    if (!body)
        throw notUtf8();
    if (status == 401)
        throw refusedKey();
    // This includes redirects, which are not followed and arrive here with their own status.
    if (status != 200)
        throw refusal(reasonFor(status, *body));
    co_return previewsIn(*body);
}

QCoro::Task<VoiceAudio> ElevenLabsVoiceEngine::speak(QString, VoiceReference, SpeakOptions)
{
    throw speakRefusal();
    // Never reached, yet it makes this function a coroutine, so the refusal is stored in the task
    // and thrown to whoever awaits it.
    co_return VoiceAudio({}, sampleRate);
}

// The designing happens at the service, so there is nothing to let go here; kept samples stay
// until close().
QCoro::Task<> ElevenLabsVoiceEngine::releaseDesign()
{
    co_return;
}

QCoro::Task<> ElevenLabsVoiceEngine::close()
{
    // The next design() call for any text then has to post a request again.
    m_previews.clear();
    co_return;
}

QString designLineFor(QStringView)
{
    // At 141 characters the line clears the minimum of 100 that requestPreviews() enforces; a
    // replacement must do so too.
    return u"Rather than walk the long path to the castle, Martha laughed and caught the last bus home, with a bottle "
           u"of water and a new tune in her head."_s;
}

} // namespace tolvi::voices
