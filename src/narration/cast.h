#pragma once

#include "format/codexentry.h"
#include "format/projectmeta.h"
#include "format/structure.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::voicelib {
class VoiceLibraries;
}

namespace tolvi::narration {

// An ordered map from codex entry id to a value, in codex order. A repeated
// id keeps its first place and takes the later value, as a map would.
template <typename V>
using ByCharacter = QList<std::pair<QString, V>>;

template <typename V>
void putEntry(ByCharacter<V> &map, const QString &id, V value)
{
    for (auto &entry : map) {
        if (entry.first == id) {
            entry.second = std::move(value);
            return;
        }
    }
    map.append({id, std::move(value)});
}

// Which engine reads whom: engine ids of VoiceEngineKind, none leaving the
// choice to the voice engines. The empty value (no device engine, no narrator
// engine, no characters) is what reading uses without a narration.
struct ReadingEngines
{
    std::optional<QString> device;   // reads live text on this device
    std::optional<QString> narrator; // the narrator's engine
    ByCharacter<std::optional<QString>> characters;

    // The engine tag that reads the character (the narrator for none): its
    // entry, else the device engine; none for "qwen", for an engine that
    // does not read ("elevenlabs") and for an id no engine kind has.
    std::optional<QString> of(const std::optional<QString> &characterId) const;

    bool operator==(const ReadingEngines &) const = default;
};

// Who reads one binder node, with which voices and engines.
struct Narration
{
    std::optional<QString> narrator;      // a character id; none is an outside narrator
    std::optional<QString> narratorVoice; // none when no voice can read
    // One entry per codex entry; none reads with the narrator's voice.
    ByCharacter<std::optional<QString>> voices;
    ReadingEngines engines;

    // A text that changes whenever any voice or engine choice of the node
    // changes: "n:", "v:", each voice "id=voice", "e:device/narrator", each
    // engine "id=engine", joined by "|", an absent value written "null".
    QString stamp() const;

    bool operator==(const Narration &) const = default;
};

// Does this saved voice exist?
using VoiceExists = std::function<QCoro::Task<bool>(QString)>;

// The project's narration settings as read once: a snapshot, never updated.
class Cast
{
public:
    Cast(format::ProjectMeta meta, format::Structure structure, QList<format::CodexEntry> codex,
         QSet<QString> existingVoices);

    // Reads the open project's meta, structure and codex and tests each voice
    // the project names (the narrator voice, then each entry's voice, once
    // each) with `exists`: without it the libraries' own test, and without
    // libraries every voice exists. The built-in ids always exist. Throws
    // StateError "No project open" without a project; a failing test fails
    // the read. UI thread.
    static QCoro::Task<Cast> of(data::ProjectSession &session, voicelib::VoiceLibraries *libraries,
                                VoiceExists exists = {});

    // The narration of a binder node; none gives the project's own. A voice
    // that no longer exists falls back to "builtin:m2" (while the built-in
    // voices are present) or, for a character, to the narrator's voice; a
    // built-in voice is always read by the built-in engine, whatever engine
    // is stored beside it.
    Narration at(const std::optional<QString> &nodeId) const;

    const format::ProjectMeta &meta() const { return m_meta; }
    const format::Structure &structure() const { return m_structure; }
    const QList<format::CodexEntry> &codex() const { return m_codex; }
    const QSet<QString> &existingVoices() const { return m_existing; }

private:
    format::ProjectMeta m_meta;
    format::Structure m_structure;
    QList<format::CodexEntry> m_codex;
    QSet<QString> m_existing;
};

// The reading engines as stored for a narrator (none: outside). A missing
// narrator voice counts as "builtin:m2" while the built-in voices are
// present, and a built-in voice reads with "zezuzezo"; no existence test.
ReadingEngines engines(const format::ProjectMeta &meta, const QList<format::CodexEntry> &codex,
                       const std::optional<QString> &narrator);

// Cast::of with the libraries' existence test, then Cast::at of the node.
QCoro::Task<Narration> narrationOf(data::ProjectSession &session, voicelib::VoiceLibraries *libraries,
                                   std::optional<QString> nodeId);

// Up to 40 lines the character speaks in the project, from its speaker marks
// in stored order, each stretch trimmed of its quotation marks and closing
// punctuation. Marks past their paragraph are clamped, marks of paragraphs
// that are gone skipped. Empty without a project; StateError "No project
// open" when the folder goes while it reads.
QCoro::Task<QStringList> characterLines(data::ProjectSession &session, QString characterId);

// The line to audition a voice with: the longest (in UTF-16 code units) of
// the lines of 6 to 25 words, else of all lines; the earlier on a tie; none
// for no lines.
std::optional<QString> lineToHear(const QStringList &lines);

} // namespace tolvi::narration
