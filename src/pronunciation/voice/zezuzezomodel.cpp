/*
 * Turns text into audio samples by cutting it into sentences, converting these to symbol and
 * stress ids and running the model on one piece at a time. ZezuZezoModel::speak drives this: it
 * closes the text with an end mark, splits it and hands the sentences to read, which calls itself
 * on smaller pieces when one is too long. The audio gathers in reading order in one list and is
 * joined and limited in peak once, for the whole text. The free functions hold the sentence rules,
 * and DizioneFrontend sets them in front of the engine that dizioneFrontend loads.
 */
#include "pronunciation/voice/zezuzezomodel.h"

#include "common/text/utf8.h"
#include "normaliser/phones.h"
#include "normaliser/pyre.h"
#include "normaliser/pystring.h"
#include "pronunciation/dizione.h"

#include <zlib.h>

#include <cmath>
#include <limits>

namespace tolvi::pronunciation {

using normaliser::PyRe;
using normaliser::PyReOptions;

namespace {

// The patterns are built once, on first use, and shared by every thread.
const PyRe &spaceRun()
{
    // U+FEFF is listed beside \s so that a byte order mark separates words just as a space does.
    static const PyRe re(QStringLiteral("[\\s\\ufeff]+"));
    return re;
}

const PyRe &textEnd()
{
    static const PyRe re(QStringLiteral("[\\s\\ufeff]+$"));
    return re;
}

// White space after a sentence mark (with at most one closing mark between)
// and before an upper-case letter or a digit (with at most one opening mark
// between). One look-behind per width, as the dialect needs.
const PyRe &sentenceEnd()
{
    // Only the white space is consumed, so the marks stay with their sentences: "Stop! (Now.) Go"
    // gives "Stop!", "(Now.)" and "Go", while "approx. five" stays whole because a lower-case
    // letter follows.
    static const PyRe re(QStringLiteral("(?:(?<=[.!?\\u2026])|(?<=[.!?\\u2026][\"')\\]]))\\s+(?=[\"'(\\[]?[A-Z0-9])"));
    return re;
}

const PyRe &notAnEnd()
{
    // ignoreCase reaches [A-Z] as well, so a single ASCII letter before the last full stop counts
    // in either case, "J." as well as "j.".
    static const PyRe re(
        QStringLiteral("(?:\\b(?:mr|mrs|ms|dr|prof|sr|jr|st|vs|etc|no|inc|ltd|co|e\\.g|i\\.e|a\\.m|p\\.m)|\\b[A-Z])\\.$"),
        PyReOptions{.ascii = true, .ignoreCase = true});
    return re;
}

const PyRe &clauseEnd()
{
    // The white space is required, so "3,000" and "10:30" are not cut.
    static const PyRe re(QStringLiteral("(?<=[,;:\\u2014])\\s+"));
    return re;
}

// At least one Unicode letter or number; a lone surrogate is neither.
bool anyAlnum(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        // Letters outside the basic plane take two code units and must be joined before the test,
        // since half a pair is skipped as a lone surrogate.
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(cp)) {
            continue;
        }
        if (normaliser::cpIsAlnum(cp))
            return true;
    }
    return false;
}

bool isOneOf(QChar c, QStringView set)
{
    return set.contains(c);
}

constexpr QStringView closingMarks = u"\"'\u201D\u2019)]\u00BB";
constexpr QStringView sentenceMarks = u".!?\u2026";
// The sentence marks plus the clause marks: a text ending in a comma also counts as finished.
constexpr QStringView endMarks = u".!?\u2026,;:";

QByteArray gunzip(const QByteArray &gz, const QString &file)
{
    const QString broken = QStringLiteral("The built-in voice's file %1 is not a whole gzip stream.").arg(file);
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper only, so plain zlib data fails
    // as broken.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw UserError(broken);
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.constData()));
    stream.avail_in = uInt(gz.size());
    int status = Z_OK;
    char buffer[1 << 16];
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            throw UserError(broken);
        }
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // Space left in the buffer means inflate had nothing more to give, so used-up input here
        // is a cut-off stream. With a full buffer the loop goes round again, as output may still
        // be pending.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            // The input ended inside the stream.
            inflateEnd(&stream);
            throw UserError(broken);
        }
    } while (status != Z_STREAM_END);
    // Bytes after the end of the stream are refused, and that includes a second gzip member.
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing)
        throw UserError(broken);
    return out;
}

QString utf8Of(const QByteArray &bytes, const QString &file)
{
    std::optional<QString> text = text::decodeUtf8Strict(bytes);
    if (!text)
        throw UserError(QStringLiteral("The built-in voice's file %1 is not valid UTF-8 text.").arg(file));
    return *text;
}

const QByteArray &dataFile(const QHash<QString, QByteArray> &files, const QString &name)
{
    const auto it = files.constFind(name);
    if (it == files.constEnd())
        throw UserError(QStringLiteral("The built-in voice's file %1 is missing.").arg(name));
    return *it;
}

// Adds without overflowing: durations come from whatever model stands in.
qint64 saturatingSum(const QList<qint64> &values)
{
    qint64 sum = 0;
    for (qint64 v : values) {
        // A sum overflows only when both terms have the same sign, so the sign of v tells which
        // limit to return. Adding stops there, and later values cannot pull the total back.
        if (__builtin_add_overflow(sum, v, &sum))
            return v > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

} // namespace

// The base is initialised before m_start, so the message is built from start before it is moved
// away.
TooLongToSay::TooLongToSay(QString start)
    : UserError(QStringLiteral("one word is too long to speak: ") + start), m_start(std::move(start))
{
}

QString finished(const QString &text)
{
    // The trimmed copy is used for the checks and for adding the full stop; a text that needs none
    // is returned with its trailing space intact.
    const QString left = textEnd().sub(text, [](const normaliser::PyMatch &) { return QString(); });
    if (left.isEmpty())
        return text;
    const QStringList words = spaceRun().split(left);
    QString last = words.isEmpty() ? left : words.last();
    if (anyAlnum(last)) {
        // Closing marks are peeled off to find the mark inside them: "yes.") becomes "yes. and
        // counts as ended, while (really) becomes (really and gets a full stop after the bracket.
        while (!last.isEmpty() && isOneOf(last.back(), closingMarks))
            last.chop(1);
        if (!last.isEmpty() && isOneOf(last.back(), endMarks))
            return text;
    } else {
        // A last word without letters or digits, such as ?!) or a lone dash, counts as ended when
        // a sentence mark stands anywhere in it.
        for (QChar c : std::as_const(last)) {
            if (isOneOf(c, sentenceMarks))
                return text;
        }
        if (last == u"," || last == u";" || last == u":")
            return text;
    }
    return left + u'.';
}

QStringList sentences(const QString &text)
{
    const QString spaced =
        normaliser::pyStrip(spaceRun().sub(text, [](const normaliser::PyMatch &) { return QStringLiteral(" "); }));
    const QStringList pieces = sentenceEnd().split(spaced);
    QStringList joined;
    QString carry;
    for (const QString &piece : pieces) {
        const QString candidate = carry.isEmpty() ? piece : carry + u' ' + piece;
        // A piece ending in an abbreviation is held back and glued to the next. "Dr. Smith left.
        // He ran." splits into "Dr.", "Smith left." and "He ran.", and gives "Dr. Smith left." and
        // "He ran.".
        if (notAnEnd().search(candidate)) {
            carry = candidate;
        } else {
            joined.append(candidate);
            carry.clear();
        }
    }
    // A text that ends in an abbreviation, such as "etc.", still has its last sentence in carry.
    if (!carry.isEmpty())
        joined.append(carry);
    QStringList result;
    for (const QString &s : std::as_const(joined)) {
        if (anyAlnum(s))
            result.append(s);
    }
    return result;
}

QStringList shorter(const QString &text)
{
    // Clauses are preferred, and all cuts are made at once. Each piece is shorter than the text,
    // because the white space at the cut is dropped; the recursion in ZezuZezoModel::read relies
    // on this to end.
    const QStringList clauses = clauseEnd().split(text);
    if (clauses.size() > 1)
        return clauses;
    const QStringList words = text.split(u' ');
    if (words.size() < 2)
        return {};
    // The first half takes the odd word: five words give three and two.
    const qsizetype h = (words.size() + 1) / 2;
    return {words.mid(0, h).join(u' '), words.mid(h).join(u' ')};
}

DizioneFrontend::DizioneFrontend(std::unique_ptr<Dizione> engine) : m_engine(std::move(engine)) {}

// Defined here because the header only declares Dizione, and unique_ptr needs the complete type to
// delete it.
DizioneFrontend::~DizioneFrontend() = default;

QString DizioneFrontend::finished(const QString &text)
{
    // The namespace is needed: a bare finished(text) would call this method again without end.
    return pronunciation::finished(text);
}

QStringList DizioneFrontend::sentences(const QString &text)
{
    return pronunciation::sentences(text);
}

QStringList DizioneFrontend::shorter(const QString &text)
{
    return pronunciation::shorter(text);
}

FrontendIds DizioneFrontend::phonemize(const QString &text)
{
    try {
        const Phonemized p = m_engine->phonemize(text);
        FrontendIds ids;
        ids.ids.reserve(p.ids().size());
        // Widened one by one, since the model's inputs are lists of 64-bit integers.
        for (int id : p.ids())
            ids.ids.append(id);
        ids.stress.reserve(p.stress().size());
        for (int s : p.stress())
            ids.stress.append(s);
        return ids;
    } catch (const normaliser::PhonemizeError &e) {
        // Only this error is translated, which lets read skip the piece; others pass through and
        // end the whole call.
        throw NothingToSay(e.message());
    }
}

std::unique_ptr<ZezuZezoFrontend> dizioneFrontend(const QHash<QString, QByteArray> &dataFiles,
                                                  const QHash<QString, QString> &textFiles)
{
    DizioneData data;
    const QString lexicon = QStringLiteral("lexicon.tsv.gz");
    data.lexiconText = utf8Of(gunzip(dataFile(dataFiles, lexicon), lexicon), lexicon);
    const QString align = QStringLiteral("align.json");
    data.alignJson = utf8Of(dataFile(dataFiles, align), align);
    const QString homographs = QStringLiteral("homographs.json");
    data.homographsJson = utf8Of(dataFile(dataFiles, homographs), homographs);
    const QString g2p = QStringLiteral("g2p.json");
    data.g2pJson = utf8Of(dataFile(dataFiles, g2p), g2p);
    data.g2pNpz = dataFile(dataFiles, QStringLiteral("g2p.npz"));
    data.tables = textFiles;
    return std::make_unique<DizioneFrontend>(Dizione::load(data));
}

ZezuZezoModel::ZezuZezoModel(std::shared_ptr<ModelSession> session, std::shared_ptr<ZezuZezoFrontend> frontend)
    : m_session(std::move(session)), m_frontend(std::move(frontend))
{
}

QList<float> ZezuZezoModel::speak(const QString &text, ZezuZezoVoice voice, const std::function<bool()> &stopped)
{
    // The end mark is added before splitting, so it lands on the last sentence only.
    const QStringList all = m_frontendWatch.time([&] { return m_frontend->sentences(m_frontend->finished(text)); });
    QList<QList<float>> parts;
    for (const QString &sentence : all)
        read(sentence, voice, stopped, parts);
    // When stopped turns true midway, the audio made so far is still returned.
    if (!parts.isEmpty()) {
        QList<float> samples = join(parts);
        // A single part is shared between parts and samples; dropping it here lets limitPeak write
        // in place without a copy.
        parts.clear();
        limitPeak(samples);
        return samples;
    }
    if (stopped())
        return {};
    throw NothingToSay(QStringLiteral("nothing in the text could be read: zezu-zezo only reads English for now"));
}

void ZezuZezoModel::read(const QString &piece, ZezuZezoVoice voice, const std::function<bool()> &stopped,
                         QList<QList<float>> &parts)
{
    if (stopped())
        return;
    FrontendIds ids;
    try {
        ids = m_frontendWatch.time([&] { return m_frontend->phonemize(piece); });
    } catch (const NothingToSay &) {
        // One unreadable piece is passed over in silence; speak reports it only when no piece gave
        // audio.
        return;
    }
    // Exactly 500 ids still run, while 501 are cut without a model run.
    if (ids.ids.size() <= maxIds) {
        OrtOutputs out = m_modelWatch.time([&] { return utterance(ids.ids, ids.stress, voice); });
        // The length of the speech is known only after the run, so a total above 3000 throws that
        // audio away and the piece is cut and run again.
        if (saturatingSum(out.durations) <= maxDurations) {
            parts.append(std::move(out.audio));
            return;
        }
    }
    const QStringList pieces = m_frontend->shorter(piece);
    // This fails the whole text, including the audio already gathered.
    if (pieces.isEmpty())
        throw TooLongToSay(piece.left(keptOfTooLong));
    for (const QString &p : pieces)
        read(p, voice, stopped, parts);
}

OrtOutputs ZezuZezoModel::utterance(const QList<qint64> &ids, const QList<qint64> &stress, ZezuZezoVoice voice)
{
    const qint64 n = ids.size();
    QList<OrtInput> inputs;
    // Tokens and stress are sent as a batch of one, each shaped by its own length, so the two
    // lists must match. The remaining inputs hold one value each.
    inputs.append(OrtInput{QStringLiteral("tokens"), {1, n}, ids, std::nullopt});
    inputs.append(OrtInput{QStringLiteral("stress"), {1, qint64(stress.size())}, stress, std::nullopt});
    inputs.append(OrtInput{QStringLiteral("voice"), {1}, QList<qint64>{voice.modelVoice()}, std::nullopt});
    inputs.append(OrtInput{QStringLiteral("speed"), {1}, std::nullopt, QList<float>{1.0f}});
    inputs.append(OrtInput{QStringLiteral("pitch_shift"), {1}, std::nullopt, QList<float>{0.0f}});
    inputs.append(OrtInput{QStringLiteral("pitch_range"), {1}, std::nullopt, QList<float>{1.0f}});
    return m_session->run(inputs);
}

QList<float> ZezuZezoModel::join(const QList<QList<float>> &parts)
{
    if (parts.size() == 1)
        return parts.first();
    qsizetype total = 0;
    for (const QList<float> &p : parts)
        total += p.size();
    QList<float> joined;
    joined.reserve(total);
    for (const QList<float> &p : parts)
        joined.append(p);
    return joined;
}

void ZezuZezoModel::limitPeak(QList<float> &samples)
{
    float peak = 0.0f;
    for (float s : std::as_const(samples)) {
        if (!std::isnan(s))
            peak = std::max(peak, std::fabs(s));
    }
    // Silence and an empty list have a peak of 0 and leave here, so the division below never meets
    // zero.
    if (peak <= maxPeak)
        return;
    // One gain for all samples keeps their proportions: a peak of 1.98 gives 0.5, and a sample of
    // 0.8 becomes 0.4.
    const double gain = 0.99 / double(peak);
    for (float &s : samples)
        s = float(double(s) * gain);
}

} // namespace tolvi::pronunciation
