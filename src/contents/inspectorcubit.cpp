/*
 * Loads one binder item's metadata and notes into an editable state and writes changes back after
 * a pause in editing. Each setter passes a changed copy of the state to _edited, which marks it
 * dirty and starts the timer; the timer calls save. A save works on the state as it was when the
 * save began, writes the structure before the notes, and then compares that state with the current
 * one to decide whether anything is still unsaved. An item that has disappeared ends in the
 * missing state, which accepts no more edits.
 */
#include "contents/inspectorcubit.h"

#include "common/clock.h"
#include "common/errors.h"
#include "data/binderrepository.h"
#include "format/documenttext.h"
#include "format/ids.h"
#include "format/structure.h"

#include <QSet>

namespace tolvi::contents {

// Label, status and narrator can be empty themselves, so they come as functions: no function keeps
// the value, and one that returns nullopt clears it.
InspectorState InspectorState::copyWith(std::optional<QString> newTitle, std::optional<QString> newSynopsis,
                                        std::optional<QString> newNotes,
                                        std::optional<std::function<std::optional<QString>()>> newLabel,
                                        std::optional<std::function<std::optional<QString>()>> newStatus,
                                        std::optional<bool> newIncludeInExport, std::optional<bool> newKeepOutOfAi,
                                        std::optional<std::function<std::optional<QString>()>> newNarratedBy,
                                        std::optional<bool> newDirty) const
{
    InspectorState next = *this;
    if (newTitle)
        next.title = std::move(*newTitle);
    if (newSynopsis)
        next.synopsis = std::move(*newSynopsis);
    if (newNotes)
        next.notes = std::move(*newNotes);
    if (newLabel)
        next.label = (*newLabel)();
    if (newStatus)
        next.status = (*newStatus)();
    if (newIncludeInExport)
        next.includeInExport = *newIncludeInExport;
    if (newKeepOutOfAi)
        next.keepOutOfAi = *newKeepOutOfAi;
    if (newNarratedBy)
        next.narratedBy = (*newNarratedBy)();
    if (newDirty)
        next.dirty = *newDirty;
    return next;
}

// Blank lines are dropped, so "a\n\nb" becomes two paragraphs and a later load shows it as "a\nb".
// The set of ids already given out is passed to each new id request, to keep ids distinct within
// the document.
format::DocumentText notesDocument(const QString &text)
{
    QList<format::Paragraph> paragraphs;
    QSet<QString> ids;
    for (const QString &line : text.split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QString id = format::newParagraphId(ids);
        ids.insert(id);
        paragraphs.append(format::Paragraph(id, {format::Run(line)}));
    }
    return format::DocumentText(std::move(paragraphs));
}

namespace {

QString notesText(const format::DocumentText &document)
{
    QStringList lines;
    for (const format::Paragraph &p : document.paragraphs())
        lines << p.plainText();
    return lines.join(u'\n');
}

QString infoNote()
{
    return QStringLiteral("Info");
}

// Wraps a value for copyWith's function parameters, so that setting an empty label differs from
// leaving the label alone.
template<typename T>
std::function<T()> yields(T value)
{
    return [value] { return value; };
}

} // namespace

InspectorCubit::InspectorCubit(data::BinderRepository &binder, QString nodeId, Clock &clock)
    : Cubit<InspectorState>(InspectorState())
    , m_binder(binder)
    , m_nodeId(std::move(nodeId))
{
    m_timer = clock.createTimer([this] { save(); });
}

// The timer's callback holds this, so the timer goes first, while the other members still exist.
InspectorCubit::~InspectorCubit()
{
    m_timer.reset();
}

void InspectorCubit::close()
{
    m_timer->stop();
    Cubit<InspectorState>::close();
}

void InspectorCubit::_publishLoaded(const std::optional<format::BinderNode> &node, const QString &notes)
{
    InspectorState next;
    next.loading = false;
    if (!node) {
        next.missing = true;
        emitState(std::move(next));
        return;
    }
    next.node = node;
    next.title = node->title;
    next.synopsis = node->synopsis;
    next.notes = notes;
    next.label = node->label;
    next.status = node->status;
    next.includeInExport = node->includeInExport;
    next.keepOutOfAi = node->keepOutOfAi;
    next.narratedBy = node->narratedBy;
    emitState(std::move(next));
}

QCoro::Task<void> InspectorCubit::load()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<format::BinderNode> node = m_binder.structure().find(m_nodeId);
    if (!node) {
        _publishLoaded(std::nullopt, QString());
        co_return;
    }
    auto reading = m_binder.readNotes(m_nodeId);
    const format::DocumentText notes = co_await std::move(reading);
    if (alive.expired())
        co_return;
    // Remembered in the same form as the state's notes, so that save can tell by plain comparison
    // whether they changed.
    m_lastNotes = notesText(notes);
    _publishLoaded(node, m_lastNotes);
}

// Edits are ignored before a load has found the item, after it went missing and after closing.
// Each accepted edit starts the delay anew: edits at 0 and 500 ms lead to one save at 1300 ms.
void InspectorCubit::_edited(InspectorState next)
{
    if (isClosed() || !state().node || state().missing)
        return;
    next.dirty = true;
    emitState(std::move(next));
    m_timer->start(saveDelay);
}

void InspectorCubit::setTitle(const QString &title) { _edited(state().copyWith(title)); }
void InspectorCubit::setSynopsis(const QString &synopsis) { _edited(state().copyWith({}, synopsis)); }
void InspectorCubit::setNotes(const QString &notes) { _edited(state().copyWith({}, {}, notes)); }
void InspectorCubit::setLabel(const std::optional<QString> &label) { _edited(state().copyWith({}, {}, {}, yields(label))); }
void InspectorCubit::setStatus(const std::optional<QString> &status)
{
    _edited(state().copyWith({}, {}, {}, {}, yields(status)));
}
void InspectorCubit::setIncludeInExport(bool include) { _edited(state().copyWith({}, {}, {}, {}, {}, include)); }
void InspectorCubit::setKeepOutOfAi(bool keep) { _edited(state().copyWith({}, {}, {}, {}, {}, {}, keep)); }
void InspectorCubit::setNarratedBy(const std::optional<QString> &narratedBy)
{
    _edited(state().copyWith({}, {}, {}, {}, {}, {}, {}, yields(narratedBy)));
}

void InspectorCubit::_publishSaved(const InspectorState &noted)
{
    InspectorState next = state();
    next.node = m_binder.structure().find(m_nodeId);
    if (!next.node) {
        _publishMissing();
        return;
    }
    // Edits made while the save was writing stay dirty; their timer saves them.
    InspectorState compared = noted;
    // The node was just read again and the dirty flag is not an edit, so both are made equal
    // before comparing. If the title was "A" when the save began and is "AB" now, the states
    // differ and the item stays dirty.
    compared.node = next.node;
    compared.dirty = next.dirty;
    next.dirty = !(compared == next);
    emitState(std::move(next));
}

void InspectorCubit::_publishMissing()
{
    m_timer->stop();
    InspectorState next = state();
    next.missing = true;
    next.dirty = false;
    emitState(std::move(next));
}

QCoro::Task<void> InspectorCubit::save()
{
    // Stopped first, so that a direct call does not leave the timer to start a second save of the
    // same edits.
    m_timer->stop();
    const InspectorState noted = state();
    if (!noted.node || !noted.dirty || noted.missing || isClosed())
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    // The flag is set before the first await, so an overlapping save does not ask for a snapshot
    // again.
    const bool snapshot = !m_saved;
    m_saved = true;
    const QString trimmed = noted.title.trimmed();
    // A title of nothing but spaces keeps the stored title; the state still shows what was typed.
    const QString title = trimmed.isEmpty() ? noted.node->title : trimmed;
    const QString synopsis = noted.synopsis.trimmed();
    // Changes the node the repository hands in rather than the loaded copy, so fields not edited
    // here keep their current values.
    const auto edit = [title, synopsis, noted](const format::BinderNode &n) {
        format::BinderNode next = n.withTitle(title).withSynopsis(synopsis);
        next.label = noted.label;
        next.status = noted.status;
        next.includeInExport = noted.includeInExport;
        next.keepOutOfAi = noted.keepOutOfAi;
        next.narratedBy = noted.narratedBy;
        return next;
    };
    try {
        auto updating = m_binder.update(m_nodeId, edit, infoNote(), snapshot);
        co_await std::move(updating);
    } catch (const format::StructureException &error) {
        // A removed item is recognised by the start of the message alone, so this text must match
        // the wording of the exception.
        if (!error.message().startsWith(u"No node "))
            throw;
        if (!alive.expired() && !isClosed())
            _publishMissing();
        co_return;
    }
    if (alive.expired())
        co_return;
    if (noted.notes != m_lastNotes) {
        auto writing = m_binder.writeNotes(m_nodeId, notesDocument(noted.notes));
        co_await std::move(writing);
        if (alive.expired())
            co_return;
        // Updated only after the write has succeeded; after a failed write the notes still differ,
        // and the next save tries them again.
        m_lastNotes = noted.notes;
    }
    if (!isClosed())
        _publishSaved(noted);
}

} // namespace tolvi::contents
