/*
 * Works out which voice and which engine read the narrator and each character at a given place in
 * a project, and picks lines by which a character can be heard. Cast::of does the waiting: it
 * takes a snapshot of the project and tests which of the named voices exist. Cast::at then
 * resolves that snapshot for one node without waiting, starting from the stored engines and
 * correcting them for the voices really heard. Apart from that, characterLines gathers the text
 * marked as spoken by one character, and lineToHear chooses one line from such a list.
 */
#include "cast.h"

#include "narrator.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "data/projectsession.h"
#include "editor/documentmapping.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/speechengines.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/voiceengine.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace tolvi::narration {

namespace {

using voicelib::BuiltinVoices;

// The engine id set wherever a built-in voice is heard. ReadingEngines::of looks it up like a
// stored id, so it must be one that voiceEngineKindById knows.
QString builtinEngine()
{
    return u"zezuzezo"_s;
}

// Gives null both for no id and for an id without an entry. The pointer leads into the list passed
// in, which must outlive it.
const format::CodexEntry *entryOf(const QList<format::CodexEntry> &codex, const std::optional<QString> &id)
{
    if (!id)
        return nullptr;
    for (const format::CodexEntry &e : codex) {
        if (e.id == *id)
            return &e;
    }
    return nullptr;
}

QString orNull(const std::optional<QString> &value)
{
    return value ? *value : u"null"_s;
}

QString noProjectOpen()
{
    return data::ProjectSession::noProjectOpen.toString();
}

// The voice ids the project names, narrator voice first, once each.
QStringList candidateVoices(const format::ProjectMeta &meta, const QList<format::CodexEntry> &codex)
{
    QStringList ids;
    if (meta.narratorVoice)
        ids.append(*meta.narratorVoice);
    for (const format::CodexEntry &e : codex) {
        if (e.voice && !ids.contains(*e.voice))
            ids.append(*e.voice);
    }
    return ids;
}

// Stands in for the test when there are no voice libraries to ask: each voice named then counts as
// existing.
QCoro::Task<bool> everyVoiceExists(QString)
{
    co_return true;
}

bool isOpeningQuoteOrSpace(QChar c)
{
    return text::isTrimSpace(c.unicode()) || c == u'\u201C' || c == u'\u2018' || c == u'"' || c == u'\'';
}

bool isClosingMarkOrSpace(QChar c)
{
    static constexpr char16_t closing[] = u"\u201D\u2019\"',;:\u2014\u2013-";
    // The size less one leaves out the array's closing zero, which would otherwise count as a
    // closing mark. Full stops, question marks and exclamation marks are not in the set, so they
    // stay on the line.
    return text::isTrimSpace(c.unicode()) || std::char_traits<char16_t>::find(closing, std::size(closing) - 1, c.unicode());
}

// The stretch of a marked line as a writer would hear it: no quotation marks
// around it and no punctuation that only closed the quote.
QString lineOf(QStringView stretch)
{
    // Both ends are peeled one character at a time, so mixed runs of marks and spaces go too:
    // “Come in,” followed by a space becomes Come in, while “Stop!” keeps its exclamation mark.
    QStringView s = stretch;
    while (!s.isEmpty() && isOpeningQuoteOrSpace(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isClosingMarkOrSpace(s.back()))
        s.chop(1);
    return text::trim(s);
}

// A limit for all texts together: linesIn stops at it within a text, and characterLines opens no
// further text once it is reached.
constexpr int maxCharacterLines = 40;

// Appends to the lines handed in and gives them back, so that the limit counts across texts. The
// marks refer to paragraphs, so the document is first mapped to editor nodes to find the text each
// one covers.
QStringList linesIn(const format::DocumentText &document, const QString &sceneSeparator,
                    const QList<data::SpeakerSpan> &marks, QStringList lines)
{
    const editor::DocumentMapping mapping(sceneSeparator);
    const editor::kit::Document editorDocument = mapping.toEditor(document);
    QHash<QString, const editor::kit::Node *> nodes;
    for (const editor::kit::Node &n : editorDocument.nodes())
        nodes.insert(n.id, &n);
    for (const data::SpeakerSpan &mark : marks) {
        // A mark whose paragraph is not in the document finds null here and is skipped.
        const editor::kit::Node *node = nodes.value(mapping.nodeIdForParagraph(mark.para));
        if (!node || !node->holdsText())
            continue;
        const QString &paragraph = node->text.text();
        const int length = int(paragraph.size());
        // A mark may reach past the present text, so both ends are clamped. In a paragraph of 10
        // characters a mark from 4 to 25 becomes 4 to 10, and one from 12 to 15 becomes empty and
        // adds no line.
        const int start = std::clamp(mark.start, 0, length);
        const int end = std::clamp(mark.end, start, length);
        const QString line = lineOf(text::trim(QStringView(paragraph).sliced(start, end - start)));
        if (!line.isEmpty())
            lines.append(line);
        if (lines.size() >= maxCharacterLines)
            break;
    }
    return lines;
}

// Counts the steps from space to non-space, so runs of spaces and spaces at the ends add nothing:
// "  Come in, please " has 3 words.
int wordCount(QStringView line)
{
    int words = 0;
    bool inWord = false;
    for (QChar c : line) {
        const bool space = text::isRegexSpace(c.unicode());
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

} // namespace

// The engine to read with, for the narrator when no character is given. None means that no usable
// engine is known.
std::optional<QString> ReadingEngines::of(const std::optional<QString> &characterId) const
{
    std::optional<QString> candidate = narrator;
    if (characterId) {
        // A character that is not listed, or is listed without an engine, falls to the device's
        // engine and not to the narrator's.
        candidate = std::nullopt;
        for (const auto &[id, engine] : characters) {
            if (id == *characterId) {
                candidate = engine;
                break;
            }
        }
    }
    if (!candidate)
        candidate = device;
    if (!candidate)
        return std::nullopt;
    const std::optional<voices::VoiceEngineKind> kind = voices::voiceEngineKindById(*candidate);
    // An unknown id, the one kind excluded by name and kinds that do not read all give none; there
    // is no second try with the device's engine.
    if (!kind || *kind == voices::VoiceEngineKind::Qwen || !voices::info(*kind).reads)
        return std::nullopt;
    return voices::info(*kind).id.toString();
}

// Joins the fields in a fixed order, with "null" for an absent value, so equal narrations give
// equal text. For example: n:null|v:x|c1=null|e:null/zezuzezo|c1=zezuzezo.
QString Narration::stamp() const
{
    QStringList parts;
    parts.append(u"n:"_s + orNull(narrator));
    parts.append(u"v:"_s + orNull(narratorVoice));
    for (const auto &[id, voice] : voices)
        parts.append(id + u'=' + orNull(voice));
    parts.append(u"e:"_s + orNull(engines.device) + u'/' + orNull(engines.narrator));
    for (const auto &[id, engine] : engines.characters)
        parts.append(id + u'=' + orNull(engine));
    return parts.join(u'|');
}

Cast::Cast(format::ProjectMeta meta, format::Structure structure, QList<format::CodexEntry> codex,
           QSet<QString> existingVoices)
    : m_meta(std::move(meta)), m_structure(std::move(structure)), m_codex(std::move(codex)),
      m_existing(std::move(existingVoices))
{
}

QCoro::Task<Cast> Cast::of(data::ProjectSession &session, voicelib::VoiceLibraries *libraries, VoiceExists exists)
{
    if (!session.current())
        throw StateError(noProjectOpen());
    // Copied, because the session's project may change or close while the voices are tested below.
    const data::OpenProject project = *session.current();
    const QList<format::CodexEntry> codex = session.folder().readCodex();
    // A test passed in by the caller goes before the libraries. The libraries are captured as a
    // bare pointer and must live until the task is done.
    if (!exists) {
        if (libraries)
            exists = [libraries](QString id) { return libraries->exists(std::move(id)); };
        else
            exists = everyVoiceExists;
    }
    QSet<QString> existing;
    for (const QString &id : candidateVoices(project.meta, codex)) {
        // Built-in voices count as existing without being asked for.
        if (BuiltinVoices::isBuiltin(id)) {
            existing.insert(id);
            continue;
        }
        auto testing = exists(id);
        if (co_await testing)
            existing.insert(id);
    }
    co_return Cast(project.meta, project.structure, codex, existing);
}

Narration Cast::at(const std::optional<QString> &nodeId) const
{
    Narration n;
    n.narrator = narratorOf(m_meta, m_structure, m_codex, nodeId);
    const format::CodexEntry *narrating = entryOf(m_codex, n.narrator);
    // When a codex entry narrates, its own voice counts even if it has none: the fallback below
    // then applies, not the project's narrator voice.
    const std::optional<QString> wanted = narrating ? narrating->voice : m_meta.narratorVoice;
    n.narratorVoice = wanted && m_existing.contains(*wanted) ? wanted : BuiltinVoices::fallback();
    for (const format::CodexEntry &e : m_codex) {
        std::optional<QString> voice = e.voice;
        // No voice here means that the character is heard in the narrator's voice. That holds when
        // none is set, when the voice no longer exists, when it is the same as the narrator's and
        // when the character is the narrator.
        if (!voice || !m_existing.contains(*voice) || voice == n.narratorVoice || e.id == n.narrator)
            voice = std::nullopt;
        putEntry(n.voices, e.id, voice);
    }
    n.engines = engines(m_meta, m_codex, n.narrator);

    // The stored engine may name one that cannot speak the voice actually
    // heard (a deleted saved voice replaced by the built-in one): a built-in
    // voice is only ever read by the built-in engine.
    const bool narratorBuiltin = n.narratorVoice && BuiltinVoices::isBuiltin(*n.narratorVoice);
    if (narratorBuiltin)
        n.engines.narrator = builtinEngine();
    for (auto &[id, engine] : n.engines.characters) {
        std::optional<QString> heard;
        for (const auto &[voiceId, voice] : n.voices) {
            if (voiceId == id) {
                heard = voice;
                break;
            }
        }
        // Without a voice of its own the character is heard in the narrator's, so the narrator's
        // case decides. If a saved voice was deleted and the narrator's is built in, the engine
        // stored for the lost voice is replaced here.
        if (heard ? BuiltinVoices::isBuiltin(*heard) : narratorBuiltin)
            engine = builtinEngine();
    }
    return n;
}

// Goes by the stored settings alone and does not ask whether a voice still exists; Cast::at makes
// up for that afterwards.
ReadingEngines engines(const format::ProjectMeta &meta, const QList<format::CodexEntry> &codex,
                       const std::optional<QString> &narrator)
{
    ReadingEngines out;
    const format::CodexEntry *narrating = entryOf(codex, narrator);
    std::optional<QString> voice = narrating ? narrating->voice : meta.narratorVoice;
    // A codex entry's engine belongs to its voice, so without a voice the stored engine is
    // ignored.
    std::optional<QString> engine = narrating ? (narrating->voice ? narrating->voiceEngine : std::nullopt)
                                              : meta.narratorEngine;
    if (!voice)
        voice = BuiltinVoices::fallback();
    if (voice && BuiltinVoices::isBuiltin(*voice))
        engine = builtinEngine();
    out.narrator = engine;
    out.device = voicelib::deviceLineEngine();
    for (const format::CodexEntry &e : codex) {
        std::optional<QString> own;
        // A character without a voice is read by whatever engine the narrator got above, so the
        // narrator's must be settled before this loop.
        if (!e.voice)
            own = out.narrator;
        else if (BuiltinVoices::isBuiltin(*e.voice))
            own = builtinEngine();
        else
            own = e.voiceEngine;
        putEntry(out.characters, e.id, own);
    }
    return out;
}

QCoro::Task<Narration> narrationOf(data::ProjectSession &session, voicelib::VoiceLibraries *libraries,
                                   std::optional<QString> nodeId)
{
    // Reads the project and tests the voices anew on each call; to resolve several nodes, keep one
    // Cast and call at for each.
    auto reading = Cast::of(session, libraries);
    const Cast cast = co_await reading;
    co_return cast.at(nodeId);
}

// With no project open at the start the result is empty, but a project that closes during the wait
// raises a StateError.
QCoro::Task<QStringList> characterLines(data::ProjectSession &session, QString characterId)
{
    QStringList lines;
    if (!session.current())
        co_return lines;
    voicelib::SpeakerRepository speakers(session);
    auto reading = speakers.all();
    const QMap<QString, QList<data::SpeakerSpan>> all = co_await reading;
    if (!session.current())
        throw StateError(noProjectOpen());
    // Fetched after the wait, so the structure used is the one in force now.
    const data::OpenProject project = *session.current();
    // The map goes by its keys, so the lines come in the order of the node ids and not in that of
    // the project's structure.
    for (auto it = all.begin(); it != all.end() && lines.size() < maxCharacterLines; ++it) {
        QList<data::SpeakerSpan> kept;
        for (const data::SpeakerSpan &s : it.value()) {
            if (s.speaker == characterId)
                kept.append(s);
        }
        if (kept.isEmpty())
            continue;
        // Marks can remain for a node that is no longer in the structure or has no text file;
        // these are passed over.
        const std::optional<format::BinderNode> node = project.structure.find(it.key());
        if (!node || !node->file)
            continue;
        const format::DocumentText document = session.folder().readText(*node->file);
        lines = linesIn(document, project.meta.sceneSeparator, kept, std::move(lines));
    }
    co_return lines;
}

std::optional<QString> lineToHear(const QStringList &lines)
{
    if (lines.isEmpty())
        return std::nullopt;
    QStringList candidates;
    for (const QString &line : lines) {
        const int words = wordCount(line);
        // Between 6 and 25 words, both included, is preferred. Among lines of 3, 8, 12 and 30
        // words only those of 8 and 12 go on; if none fits, all lines compete.
        if (words >= 6 && words <= 25)
            candidates.append(line);
    }
    if (candidates.isEmpty())
        candidates = lines;
    const QString *best = &candidates.front();
    for (const QString &line : candidates) {
        // Length is counted in characters, not words, and the strict comparison lets the earliest
        // of equally long lines win.
        if (line.size() > best->size())
            best = &line;
    }
    return *best;
}

} // namespace tolvi::narration
