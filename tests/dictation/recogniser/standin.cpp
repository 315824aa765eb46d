// A stand-in for the streaming recogniser library, for tests and for trying
// dictation on a developer's machine: it exports the recogniser's C face and
// recognises with pocketsphinx. It is never installed beside the program.
//
// Environment, read when a transcriber loads:
//   TOLVI_STANDIN_RECOGNISER_LOG     a file to which the calls that tests
//                                    check (options, key terms, the audio
//                                    buffers given) are appended
//   TOLVI_STANDIN_RECOGNISER_FAULTS  comma-separated faults: "keyterms" and
//                                    "keyterms-untexted" (set_keyterms fails,
//                                    with and without an error text),
//                                    "stream" (no stream can be created),
//                                    "transcribe" (every transcription fails),
//                                    "hang-free" (freeing the transcriber never
//                                    returns), "latin1" (line texts end in a
//                                    byte that is not UTF-8)

#include <pocketsphinx.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps these names unmangled, and default visibility keeps them exported even in a
// build that hides symbols, so a program can look them up by name.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct OptionStruct
{
    const char *name;
    const char *value;
};

// The layout is a binary contract with the caller. With 8-byte pointers, text ends at byte 8,
// unread0 at 24, the two floats at 32, id at 40, the four flag bytes at 44 and unread1 at 88, with
// no padding. Swapping fields of equal size would still pass the assertion below, yet the caller
// would read the wrong values.
struct LineStruct
{
    const char *text;
    unsigned char unread0[16];
    float start;
    float duration;
    std::int64_t id;
    std::uint8_t complete;
    // Index 0 tells that the text changed and index 2 that the line's completeness changed, both
    // since the previous transcription. Index 1 stays 0.
    std::uint8_t changed[3];
    unsigned char unread1[44];
};
static_assert(sizeof(LineStruct) == 88);

struct TranscriptStruct
{
    const LineStruct *lines;
    std::uint64_t count;
};

// Loading a transcriber and creating a stream return either a handle, counted up from 0, or one of
// these codes, so every code must be negative.
enum Code : std::int32_t {
    BadHandle = -1,
    NoModelFolder = -2,
    NotStreaming = -3,
    DecoderFailed = -4,
    KeytermsRefused = -5,
    TranscribeFailed = -6,
    StreamBusy = -7,
    BadVersion = -8,
    NotSupported = -9,
    // Has no case in moonshine_error_to_string, which therefore returns null for it.
    Untexted = -77,
};

constexpr int sampleRate = 16000;
// The chunk pocketsphinx_continuous reads from a file; speech starts and ends
// are checked after each one, so lines split where that tool splits them.
constexpr std::size_t chunk = 2048;

// Positions count samples fed to the decoder and become seconds only when reported. The reported
// fields are a snapshot that moonshine_transcribe_stream compares with the current values to work
// out the changed flags.
struct Line
{
    std::int64_t id = 0;
    std::string text;
    bool hasText = false;
    std::uint64_t startSample = 0;
    std::uint64_t endSample = 0;
    bool complete = false;
    // As the last transcription reported it.
    std::string reportedText;
    bool reportedHasText = false;
    bool reportedComplete = false;
    bool reported = false;
};

// Holds the state of one audio stream and owns the memory handed out by
// moonshine_transcribe_stream, so a returned transcript dies with the stream.
struct Stream
{
    bool started = false;
    bool inUtterance = false;
    bool speaking = false;
    // Samples waiting to fill a chunk. Between calls it holds fewer than 2048, because a full
    // chunk is decoded and cleared at once.
    std::vector<std::int16_t> pending;
    // Samples given to the decoder so far, without those pending. It carries on across a stop and
    // restart, so line times keep rising.
    std::uint64_t processed = 0;
    std::vector<Line> lines;
    std::vector<LineStruct> out;
    TranscriptStruct transcript{};
};

// The decoder and its configuration are raw pointers without a destructor to release them:
// moonshine_free_transcriber must do so, as dropping the last shared_ptr would not.
struct Transcriber
{
    cmd_ln_t *config = nullptr;
    ps_decoder_t *decoder = nullptr;
    std::set<std::string> faults;
    std::string logPath;
    std::string keyterms;
    // Kept here and not in Stream, so that a later stream of the same transcriber does not repeat
    // the line ids of an earlier one.
    std::int64_t nextLineId = 1;
    std::int32_t nextStream = 0;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams;
};

// Guards the map and the handle counter. It is held for lookup, insertion and removal, not while a
// decoder works.
std::mutex registryMutex;
std::map<std::int32_t, std::shared_ptr<Transcriber>> transcribers;
std::int32_t nextTranscriber = 0;

// Returns a copy of the shared_ptr, so the Transcriber object outlives the lock even if its handle
// is erased meanwhile. An unknown handle gives null.
std::shared_ptr<Transcriber> find(std::int32_t handle)
{
    std::lock_guard lock(registryMutex);
    const auto it = transcribers.find(handle);
    return it == transcribers.end() ? nullptr : it->second;
}

// Opens and closes the file for each line, so a line is written out before the call that logged it
// goes on and a test can read it straight away. A file that cannot be opened is ignored.
void log(const Transcriber &t, const std::string &line)
{
    if (t.logPath.empty())
        return;
    if (FILE *f = std::fopen(t.logPath.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// Empty items are dropped, so "stream,,latin1" gives two faults, and an unset variable gives none.
// Items are not trimmed: "stream, latin1" would hold " latin1", which matches no check.
std::set<std::string> faultsFromEnvironment()
{
    std::set<std::string> faults;
    const char *value = std::getenv("TOLVI_STANDIN_RECOGNISER_FAULTS");
    std::stringstream in(value ? value : "");
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            faults.insert(item);
    return faults;
}

bool isFolder(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int16_t toPcm(float sample)
{
    // NaN fails both range checks below and would reach the integer cast, where its result is
    // undefined.
    if (std::isnan(sample))
        return 0;
    const float scaled = std::round(sample * 32768.0f);
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return std::int16_t(scaled);
}

// Copies the hypothesis, because the decoder owns that string. A null hypothesis is remembered in
// hasText, so it can be reported as null and not as an empty text.
void setLineText(Transcriber &t, Line &line, const char *hyp)
{
    line.hasText = hyp != nullptr;
    line.text = hyp ? hyp : "";
    // A lone E9 byte announces a three-byte UTF-8 sequence, and here the string ends after it, so
    // strict decoding must fail.
    if (hyp && t.faults.count("latin1"))
        line.text += " caf\xE9";
}

// Feeds one chunk and follows the decoder's voice-activity detection: a line
// opens when speech starts and completes when it ends.
void processChunk(Transcriber &t, Stream &s, const std::int16_t *samples, std::size_t count)
{
    // The two FALSE arguments keep the search running and say that this is not the whole
    // utterance.
    ps_process_raw(t.decoder, samples, count, FALSE, FALSE);
    const std::uint64_t before = s.processed;
    s.processed += count;
    const bool inSpeech = ps_get_in_speech(t.decoder);
    // The line starts at the beginning of the chunk in which speech was noticed. If that is the
    // third chunk, before is 4096 and the start is reported as 0.256 s.
    if (inSpeech && !s.speaking) {
        s.speaking = true;
        Line line;
        line.id = t.nextLineId++;
        line.startSample = before;
        line.endSample = s.processed;
        s.lines.push_back(line);
    }
    if (s.speaking)
        s.lines.back().endSample = s.processed;
    if (!inSpeech && s.speaking) {
        // The utterance is ended first so that the hypothesis read next is the final one. A new
        // utterance must then start at once, or the next chunk would have none to go into.
        ps_end_utt(t.decoder);
        setLineText(t, s.lines.back(), ps_get_hyp(t.decoder, nullptr));
        s.lines.back().complete = true;
        ps_start_utt(t.decoder);
        s.speaking = false;
    }
}

void finishUtterance(Transcriber &t, Stream &s)
{
    if (!s.inUtterance)
        return;
    // The short tail would otherwise be lost. Decoding it can itself complete the line and open a
    // fresh utterance; the code below then just ends that one, as speaking is already false.
    if (!s.pending.empty()) {
        processChunk(t, s, s.pending.data(), s.pending.size());
        s.pending.clear();
    }
    ps_end_utt(t.decoder);
    s.inUtterance = false;
    if (s.speaking) {
        setLineText(t, s.lines.back(), ps_get_hyp(t.decoder, nullptr));
        s.lines.back().complete = true;
        s.speaking = false;
    }
}

// The map keeps ownership, so the pointer is good until the stream is erased.
Stream *streamOf(Transcriber &t, std::int32_t stream)
{
    const auto it = t.streams.find(stream);
    return it == t.streams.end() ? nullptr : it->second.get();
}

} // namespace

// The same number that moonshine_load_transcriber_from_files insists on; change both together.
STANDIN_EXPORT std::int32_t moonshine_get_version()
{
    return 30000;
}

STANDIN_EXPORT const char *moonshine_error_to_string(std::int32_t code)
{
    switch (code) {
    case BadHandle: return "no such transcriber or stream";
    case NoModelFolder: return "the model folder does not exist";
    case NotStreaming: return "this architecture does not stream";
    case DecoderFailed: return "the recogniser could not start";
    case KeytermsRefused: return "the key terms were refused";
    case TranscribeFailed: return "the transcription failed";
    case StreamBusy: return "a stream is already open";
    case BadVersion: return "unsupported interface version";
    case NotSupported: return "not supported";
    default: return nullptr;
    }
}

STANDIN_EXPORT std::int32_t moonshine_load_transcriber_from_files(const char *path, std::uint32_t arch,
                                                                  const OptionStruct *options,
                                                                  std::uint64_t optionCount, std::int32_t version)
{
    auto t = std::make_shared<Transcriber>();
    t->faults = faultsFromEnvironment();
    if (const char *logPath = std::getenv("TOLVI_STANDIN_RECOGNISER_LOG"))
        t->logPath = logPath;
    // Logged before any check, so a refused load also leaves its version, architecture and options
    // in the log.
    log(*t, "load version=" + std::to_string(version) + " arch=" + std::to_string(arch)
                + " options=" + std::to_string(optionCount));
    for (std::uint64_t i = 0; i < optionCount; ++i)
        log(*t, std::string("option ") + (options[i].name ? options[i].name : "(null)") + "="
                    + (options[i].value ? options[i].value : "(null)"));
    if (version != 30000)
        return BadVersion;
    if (arch < 2 || arch > 5)
        return NotStreaming;
    if (!path || !isFolder(path))
        return NoModelFolder;

    // The acoustic model, dictionary and language model come from the build-time folder. The
    // caller's folder must exist, but supplies just an optional grammar.jsgf, which replaces the
    // general language model and limits recognition to its phrases.
    const std::string model = STANDIN_MODELDIR "/en-us";
    const std::string grammar = std::string(path) + "/grammar.jsgf";
    const bool withGrammar = isFile(grammar);
    t->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").c_str(), "-dict",
                            (model + "/cmudict-en-us.dict").c_str(), withGrammar ? "-jsgf" : "-lm",
                            withGrammar ? grammar.c_str() : (model + "/en-us.lm.bin").c_str(), "-logfn",
                            "/dev/null", nullptr);
    if (t->config)
        t->decoder = ps_init(t->config);
    if (!t->decoder) {
        if (t->config)
            cmd_ln_free_r(t->config);
        return DecoderFailed;
    }
    // Registered last, so a failed load leaves no entry and uses up no handle.
    std::lock_guard lock(registryMutex);
    const std::int32_t handle = nextTranscriber++;
    transcribers.emplace(handle, std::move(t));
    return handle;
}

STANDIN_EXPORT void moonshine_free_transcriber(std::int32_t handle)
{
    std::shared_ptr<Transcriber> t;
    {
        std::lock_guard lock(registryMutex);
        const auto it = transcribers.find(handle);
        if (it == transcribers.end())
            return;
        t = it->second;
        transcribers.erase(it);
    }
    // Sleeps after the lock is released and the handle erased: other transcribers stay usable, and
    // further calls with this handle get BadHandle.
    if (t->faults.count("hang-free"))
        std::this_thread::sleep_for(std::chrono::hours(1));
    t->streams.clear();
    ps_free(t->decoder);
    cmd_ln_free_r(t->config);
}

STANDIN_EXPORT std::int32_t moonshine_create_stream(std::int32_t handle, std::uint32_t)
{
    const auto t = find(handle);
    if (!t)
        return BadHandle;
    // A transcriber has one decoder, which can follow one utterance at a time, hence one stream.
    // The "stream" fault gives the same code.
    if (!t->streams.empty() || t->faults.count("stream"))
        return StreamBusy;
    const std::int32_t stream = t->nextStream++;
    t->streams.emplace(stream, std::make_unique<Stream>());
    return stream;
}

STANDIN_EXPORT std::int32_t moonshine_free_stream(std::int32_t handle, std::int32_t stream)
{
    const auto t = find(handle);
    if (!t)
        return BadHandle;
    Stream *s = streamOf(*t, stream);
    if (!s)
        return BadHandle;
    // Leaves the decoder ready for the next stream's ps_start_utt. The hypothesis is not read and
    // pending samples are dropped; call moonshine_stop_stream first to keep them.
    if (s->inUtterance)
        ps_end_utt(t->decoder);
    t->streams.erase(stream);
    return 0;
}

STANDIN_EXPORT std::int32_t moonshine_start_stream(std::int32_t handle, std::int32_t stream)
{
    const auto t = find(handle);
    Stream *s = t ? streamOf(*t, stream) : nullptr;
    if (!s)
        return BadHandle;
    // Starting a stream that already runs changes nothing in the decoder. Lines from before a stop
    // stay in the stream and are reported again.
    if (!s->inUtterance) {
        if (ps_start_utt(t->decoder) < 0)
            return DecoderFailed;
        s->inUtterance = true;
    }
    s->started = true;
    return 0;
}

STANDIN_EXPORT std::int32_t moonshine_stop_stream(std::int32_t handle, std::int32_t stream)
{
    const auto t = find(handle);
    Stream *s = t ? streamOf(*t, stream) : nullptr;
    if (!s)
        return BadHandle;
    // Completes an open line, whose final text the caller gets from the next
    // moonshine_transcribe_stream. Stopping twice is harmless and returns 0.
    finishUtterance(*t, *s);
    s->started = false;
    return 0;
}

STANDIN_EXPORT std::int32_t moonshine_transcribe_add_audio_to_stream(std::int32_t handle, std::int32_t stream,
                                                                    const float *samples, std::uint64_t count,
                                                                    std::int32_t rate, std::uint32_t)
{
    const auto t = find(handle);
    Stream *s = t ? streamOf(*t, stream) : nullptr;
    if (!s)
        return BadHandle;
    if (rate != sampleRate || (count && !samples))
        return NotSupported;
    char where[32];
    // The address lets a reader of the log tell whether the caller passed the same buffer or a
    // copy. It is logged even when the stream is stopped and the audio is then dropped.
    std::snprintf(where, sizeof where, "%p", static_cast<const void *>(samples));
    log(*t, "audio " + std::to_string(count) + " " + where);
    if (!s->inUtterance)
        return 0;
    // Calls may bring any number of samples. With nothing pending, 5000 samples decode two chunks
    // and leave 904 waiting.
    for (std::uint64_t i = 0; i < count; ++i) {
        s->pending.push_back(toPcm(samples[i]));
        if (s->pending.size() == chunk) {
            processChunk(*t, *s, s->pending.data(), s->pending.size());
            s->pending.clear();
        }
    }
    return 0;
}

STANDIN_EXPORT std::int32_t moonshine_transcribe_stream(std::int32_t handle, std::int32_t stream, std::uint32_t,
                                                        TranscriptStruct **out)
{
    const auto t = find(handle);
    Stream *s = t ? streamOf(*t, stream) : nullptr;
    if (!s || !out)
        return BadHandle;
    if (t->faults.count("transcribe"))
        return TranscribeFailed;
    // An open line gets the decoder's partial hypothesis, which may still change. Pending samples
    // are not part of it yet.
    if (s->speaking)
        setLineText(*t, s->lines.back(), ps_get_hyp(t->decoder, nullptr));
    // Overwrites the records of the previous call, so the caller must be done with them by now.
    s->out.assign(s->lines.size(), LineStruct{});
    for (std::size_t i = 0; i < s->lines.size(); ++i) {
        Line &line = s->lines[i];
        LineStruct &record = s->out[i];
        // Points into the Line's own string. Further audio can change that string or move the
        // lines, so the caller must copy the text before its next call on this stream.
        record.text = line.hasText ? line.text.c_str() : nullptr;
        record.start = float(double(line.startSample) / sampleRate);
        record.duration = float(double(line.endSample - line.startSample) / sampleRate);
        record.id = line.id;
        record.complete = line.complete ? 1 : 0;
        // A line's first report counts as a text change even with no text. Comparing hasText also
        // catches a change between null and an empty string.
        const bool textChanged = !line.reported || line.text != line.reportedText
            || line.hasText != line.reportedHasText;
        const bool completed = line.complete != line.reportedComplete;
        record.changed[0] = textChanged ? 1 : 0;
        record.changed[2] = completed ? 1 : 0;
        // The snapshot must follow the comparisons above. Completed lines are listed again in each
        // later transcript, with their changed flags at 0.
        line.reported = true;
        line.reportedText = line.text;
        line.reportedHasText = line.hasText;
        line.reportedComplete = line.complete;
    }
    s->transcript.lines = s->out.empty() ? nullptr : s->out.data();
    s->transcript.count = s->out.size();
    *out = &s->transcript;
    return 0;
}

STANDIN_EXPORT std::int32_t moonshine_transcribe_without_streaming(std::int32_t, const float *, std::uint64_t,
                                                                   std::int32_t, std::uint32_t,
                                                                   TranscriptStruct **)
{
    return NotSupported;
}

STANDIN_EXPORT std::int32_t moonshine_transcriber_set_keyterms(std::int32_t handle, const char *csv)
{
    const auto t = find(handle);
    if (!t)
        return BadHandle;
    // pocketsphinx has no boosting: the terms are kept and logged.
    log(*t, std::string("keyterms ") + (csv ? std::string("\"") + csv + "\"" : std::string("null")));
    // Both faults return before the assignment, so a refused call leaves the earlier terms in
    // place.
    if (t->faults.count("keyterms"))
        return KeytermsRefused;
    if (t->faults.count("keyterms-untexted"))
        return Untexted;
    t->keyterms = csv ? csv : "";
    return 0;
}

#ifndef STANDIN_LACKS_CONTEXT
// Checks just the handle and ignores the context. Defining STANDIN_LACKS_CONTEXT leaves the symbol
// out, so a build can play a library without this function.
STANDIN_EXPORT std::int32_t moonshine_transcriber_set_context(std::int32_t handle, const char *, std::int32_t)
{
    return find(handle) ? 0 : BadHandle;
}
#endif
