/*
 * Turns the open project into the ordered lines an audiobook speaks, grouped in sections.
 * planAudiobook copies the project, waits for the pronunciation and speaker stores, reads the
 * spoken spans, and hands everything to a Planner that walks the binder without suspending. The
 * walk gathers finished sections in m_sections, while scenes directly under the draft wait in
 * m_loose until a folder or the end of the draft closes their group. spokenTitles runs the same
 * walk with scenes reduced to placeholders and keeps the lines that have text.
 */
#include "audiobookplan.h"

#include "segments.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "data/projectsession.h"
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"
#include "voices/speechmarkup.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace tolvi::narration {

namespace {

// Seconds of silence at normal speed; the renderer shortens them when the book is played faster.
constexpr double titlePauseBeforeAuthor = 0.8;
constexpr double titlePauseAlone = 2.0;
constexpr double authorPause = 2.0;
constexpr double chapterTitlePause = 1.2;
constexpr double placeholderPause = 0.35;

// Everything a plan reads of the project, read once before the walk.
struct Stores
{
    voicelib::Pronunciations pronunciations;
    QMap<QString, QList<data::SpeakerSpan>> speakers;
    QMap<QString, QList<voicelib::SpokenSpan>> spoken;
};

// The walk over the binder. Synchronous: the folder reads are, and a
// recursive walk of plain calls keeps a binder as deep as its file allows
// within the stack.
class Planner
{
public:
    Planner(const format::ProjectFolder &folder, const data::OpenProject &project, const Cast &cast, Stores stores,
            bool titlesOnly)
        : m_folder(folder), m_project(project), m_cast(cast), m_stores(std::move(stores)), m_titlesOnly(titlesOnly)
    {
    }

    QList<AudiobookSection> plan()
    {
        const QString title = text::trim(m_project.meta.title);
        const QString author = text::trim(m_project.meta.author.value_or(QString()));
        const voicelib::Pronunciations &say = m_stores.pronunciations;
        AudiobookSection opening{title, {}};
        // The full stop is added after the pronunciations are applied, so they see the bare title.
        // With an author the title is followed by 0.8 s and the author by 2 s; a title alone is
        // followed by 2 s.
        opening.lines.append(narrated(say.apply(title) + u'.', std::nullopt,
                                      author.isEmpty() ? titlePauseAlone : titlePauseBeforeAuthor));
        if (!author.isEmpty())
            opening.lines.append(narrated(u"By "_s + say.apply(author) + u'.', std::nullopt, authorPause));
        m_sections.append(opening);

        const format::Structure &structure = m_project.structure;
        for (const format::BinderNode &child : structure.frontMatter().children)
            appendTitled(child);
        // Loose scenes are gathered, and any other child closes the group first, which keeps the
        // reading order: scenes A and B, folder C and scene D, all with text, give three sections:
        // A with B, then C, then D.
        for (const format::BinderNode &child : structure.draft().children) {
            if (child.kind == format::NodeKind::Text) {
                m_loose.append(read(child));
            } else {
                flushLoose();
                appendTitled(child);
            }
        }
        flushLoose();
        for (const format::BinderNode &child : structure.backMatter().children)
            appendTitled(child);
        return m_sections;
    }

private:
    // The cast is asked at the node itself, so a title gets the narrator that applies there; the
    // book title and author pass no node.
    AudiobookLine narrated(const QString &text, const std::optional<QString> &nodeId, double pause) const
    {
        const Narration n = m_cast.at(nodeId);
        voices::SpeechStyle style;
        style.g = n.engines.of(std::nullopt);
        return AudiobookLine{voices::SpeechMarkup::styled(text, style), n.narratorVoice, pause};
    }

    void flushLoose()
    {
        if (m_loose.isEmpty())
            return;
        m_sections.append(AudiobookSection{text::trim(m_project.meta.title), m_loose});
        m_loose.clear();
    }

    // True when neither the node nor an ancestor is left out of export. The node's own flag is
    // tested first; the cache holds just the verdict on its ancestors, sparing a repeated climb.
    bool included(const format::BinderNode &node)
    {
        if (!node.includeInExport)
            return false;
        const auto known = m_included.constFind(node.id);
        if (known != m_included.constEnd())
            return *known;
        bool all = true;
        for (const QString &id : m_project.structure.ancestorsOf(node.id)) {
            const std::optional<format::BinderNode> ancestor = m_project.structure.find(id);
            if (ancestor && !ancestor->includeInExport) {
                all = false;
                break;
            }
        }
        m_included.insert(node.id, all);
        return all;
    }

    void appendTitled(const format::BinderNode &node)
    {
        // The content is read before the title is added, so an item with no lines gives no section
        // rather than a lone title.
        const QList<AudiobookLine> lines = readAll(node);
        if (lines.isEmpty())
            return;
        AudiobookSection section{node.title, {}};
        section.lines.append(narrated(m_stores.pronunciations.apply(node.title), node.id, chapterTitlePause));
        section.lines.append(lines);
        m_sections.append(section);
    }

    QList<AudiobookLine> readAll(const format::BinderNode &node)
    {
        if (!included(node))
            return {};
        if (node.kind == format::NodeKind::Text)
            return read(node);
        QList<AudiobookLine> lines;
        for (const format::BinderNode &child : node.children) {
            // A nested folder adds its title as a line of the current section, not a section of
            // its own, so it gets neither a file nor a chapter mark.
            if (child.kind == format::NodeKind::Folder && included(child))
                lines.append(narrated(m_stores.pronunciations.apply(child.title), child.id, chapterTitlePause));
            lines.append(readAll(child));
        }
        return lines;
    }

    QList<AudiobookLine> read(const format::BinderNode &node)
    {
        if (!node.file || !included(node))
            return {};
        const format::DocumentText document = m_folder.readText(*node.file);
        // The empty line keeps a chapter with text from looking empty, so its title survives in
        // the titles-only plan; a blank scene gives nothing.
        if (m_titlesOnly) {
            if (text::trim(document.plainText()).isEmpty())
                return {};
            return {AudiobookLine{QString(), std::nullopt, placeholderPause}};
        }
        const Narration n = m_cast.at(node.id);
        QList<AudiobookLine> lines;
        for (const AudioSegment &s : segmentsOf(document, n.engines, n.narratorVoice, m_stores.pronunciations,
                                                m_project.meta.sceneSeparator, m_stores.speakers.value(node.id),
                                                m_stores.spoken.value(node.id), n.voices))
            lines.append(AudiobookLine{s.text, s.voice, s.pause});
        return lines;
    }

    // Borrowed: the folder, project and cast must outlive the planner.
    const format::ProjectFolder &m_folder;
    const data::OpenProject &m_project;
    const Cast &m_cast;
    Stores m_stores;
    bool m_titlesOnly;
    QList<AudiobookSection> m_sections;
    QList<AudiobookLine> m_loose;
    QHash<QString, bool> m_included;
};

} // namespace

// The session and cast are held by reference across the waits, so the caller must keep both alive
// until the task ends.
QCoro::Task<QList<AudiobookSection>> planAudiobook(data::ProjectSession &session, const Cast &cast, bool titlesOnly)
{
    if (!session.current())
        throw StateError(data::ProjectSession::noProjectOpen.toString());
    // A copy, so the project as it stood before the waits stays usable if the session closes it
    // meanwhile.
    const data::OpenProject project = *session.current();
    Stores stores;
    voicelib::PronunciationRepository pronunciations(session);
    auto loading = pronunciations.load();
    stores.pronunciations = co_await loading;
    voicelib::SpeakerRepository speakers(session);
    auto readingSpeakers = speakers.all();
    stores.speakers = co_await readingSpeakers;
    // Copied after the waits: the project may have closed during them.
    const format::ProjectFolder folder = session.folder();
    stores.spoken = voicelib::SpokenRepository::decodeAll(folder.readMetaJson(voicelib::SpokenRepository::documentName));
    Planner planner(folder, project, cast, std::move(stores), titlesOnly);
    co_return planner.plan();
}

QCoro::Task<QList<std::pair<QString, std::optional<QString>>>> spokenTitles(data::ProjectSession &session,
                                                                          const Cast &cast)
{
    auto planning = planAudiobook(session, cast, true);
    const QList<AudiobookSection> sections = co_await planning;
    QList<std::pair<QString, std::optional<QString>>> titles;
    for (const AudiobookSection &section : sections) {
        for (const AudiobookLine &line : section.lines) {
            // The empty lines are the scene placeholders; dropping them leaves the titles.
            if (!line.text.isEmpty())
                titles.append(std::pair(line.text, line.voice));
        }
    }
    co_return titles;
}

} // namespace tolvi::narration
