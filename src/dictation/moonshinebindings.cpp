/*
 * Binds the recogniser's C library at run time and converts between its C records and Qt types. A
 * caller opens the library, hands it to MoonshineBindings, which looks up each function, and then
 * loads a transcriber. A negative handle or a non-zero key term result becomes a
 * MoonshineException carrying the library's own text. Transcripts are converted into MoonshineLine
 * values that hold no pointers into the library's records.
 */
#include "moonshinebindings.h"

#include "common/text/utf8.h"

#include <QByteArray>
#include <QSet>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

QString toString(const MoonshineLine &line)
{
    return u"["_s + QString::number(line.start, 'f', 1) + u"s"_s + (line.complete ? QString() : u" …"_s) + u"] "_s
        + line.text;
}

QString MoonshineException::toString() const
{
    return u"MoonshineException: "_s + message();
}

namespace {

template<typename F>
void resolve(void *library, const char *name, F &out)
{
    // Clears any earlier loader error, so that the text read after a failed lookup belongs to this
    // name.
    dlerror();
    void *symbol = dlsym(library, name);
    if (!symbol) {
        const char *why = dlerror();
        throw std::runtime_error(why ? why : (std::string("undefined symbol: ") + name));
    }
    // The cast relies on the signature declared in the header; the loader finds symbols by name
    // and checks no types.
    out = reinterpret_cast<F>(symbol);
}

} // namespace

// Stops at the first missing name, so a table that exists has no null function and callers need no
// null checks.
MoonshineBindings::MoonshineBindings(void *library)
{
    resolve(library, "moonshine_get_version", getVersion);
    resolve(library, "moonshine_error_to_string", errorToString);
    resolve(library, "moonshine_load_transcriber_from_files", loadTranscriber);
    resolve(library, "moonshine_free_transcriber", freeTranscriber);
    resolve(library, "moonshine_create_stream", createStream);
    resolve(library, "moonshine_free_stream", freeStream);
    resolve(library, "moonshine_start_stream", startStream);
    resolve(library, "moonshine_stop_stream", stopStream);
    resolve(library, "moonshine_transcribe_add_audio_to_stream", addAudio);
    resolve(library, "moonshine_transcribe_stream", transcribeStream);
    resolve(library, "moonshine_transcribe_without_streaming", transcribeWithoutStreaming);
    resolve(library, "moonshine_transcriber_set_keyterms", setKeyterms);
    resolve(library, "moonshine_transcriber_set_context", setContext);
}

QString MoonshineBindings::errorString(std::int32_t code) const
{
    const char *text = errorToString(code);
    if (!text)
        return u"error "_s + QString::number(code);
    return text::decodeUtf8Lenient(QByteArrayView(text));
}

std::int32_t MoonshineBindings::load(const QString &path, std::uint32_t arch, const MoonshineOptions &options) const
{
    // The texts live until the call returns; the array has one zeroed entry
    // when there are no options, so the library never sees a null array.
    std::vector<QByteArray> texts;
    // Two slots per option, so three options reserve six and the vector does not grow while
    // pointers to its texts are stored.
    texts.reserve(options.size() * 2);
    std::vector<MoonshineOptionStruct> array(std::max<std::size_t>(options.size(), 1), MoonshineOptionStruct{});
    for (std::size_t i = 0; i < options.size(); ++i) {
        texts.push_back(text::encodeUtf8(options[i].first));
        array[i].name = texts.back().constData();
        texts.push_back(text::encodeUtf8(options[i].second));
        array[i].value = texts.back().constData();
    }
    const QByteArray folder = text::encodeUtf8(path);
    // The count is the number of options, not of array entries: without options the library gets a
    // valid pointer and a count of 0.
    const std::int32_t handle = loadTranscriber(folder.constData(), arch, array.data(), options.size(), version);
    // Only negative values are error codes, so 0 is a valid handle.
    if (handle < 0)
        throw MoonshineException(u"load failed: "_s + errorString(handle));
    return handle;
}

void MoonshineBindings::applyKeyterms(std::int32_t transcriber, const QStringList &names) const
{
    // Names must already be free of commas, as sanitizeKeyterms leaves them: "a,b" could not be
    // told from two terms.
    const QByteArray joined = text::encodeUtf8(names.join(u','));
    const std::int32_t result = setKeyterms(transcriber, joined.isEmpty() ? nullptr : joined.constData());
    if (result != 0)
        throw MoonshineException(u"set_keyterms failed: "_s + errorString(result));
}

void setNativeEnv()
{
    static std::once_flag once;
    // The final 1 overwrites a value already in the environment.
    std::call_once(once, [] { ::setenv(moonshineSingleThreadVariable, "1", 1); });
}

void *openMoonshineLibrary()
{
    const QByteArray configured = qgetenv("TOLVI_MOONSHINE_LIB");
    const QByteArray path = configured.isEmpty() ? QByteArray("libmoonshine.so") : configured;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols from satisfying those of libraries loaded later.
    void *library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        throw std::runtime_error(why ? why : ("cannot open " + path.toStdString()));
    }
    return library;
}

QList<MoonshineLine> readTranscript(const TranscriptStruct *transcript, bool changedOnly)
{
    QList<MoonshineLine> lines;
    if (!transcript || !transcript->lines)
        return lines;
    for (std::uint64_t i = 0; i < transcript->count; ++i) {
        const TranscriptLineStruct &line = transcript->lines[i];
        // One non-zero byte is enough: flags of 0, 1, 0 keep the line.
        if (changedOnly && !line.changed[0] && !line.changed[1] && !line.changed[2])
            continue;
        lines.append(MoonshineLine{line.id,
                                   line.text ? text::decodeUtf8Lenient(QByteArrayView(line.text)) : QString(),
                                   double(line.start), double(line.duration), line.complete != 0});
    }
    return lines;
}

QStringList sanitizeKeyterms(const QStringList &names)
{
    QStringList taken;
    QSet<QString> seen;
    for (QString name : names) {
        // A NUL would cut the joined C string short and lose every later name.
        name.replace(u',', u' ').replace(QChar(u'\0'), u' ');
        // Runs after the replacements so that the spaces they leave collapse too: ",Ana,,Bo"
        // becomes "Ana Bo", and a name of commas alone becomes empty and is dropped.
        name = name.simplified();
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        taken.append(name);
        // Counts kept names only, so 250 names with 100 repeats still yield all 150 distinct ones.
        if (taken.size() == maxKeyterms)
            break;
    }
    return taken;
}

} // namespace tolvi::dictation
