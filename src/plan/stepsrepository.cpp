/*
 * Keeps a project's step memory in one JSON sidecar: which plan note belongs to a step, when a
 * step last ran and the style choices. Each operation reads the sidecar afresh. Lookups treat a
 * missing or oddly shaped entry as absent, while writes under "notes" and "runs" refuse a value
 * they would have to overwrite. Saving the style runs through ensureNote, the plan repository and
 * then the sidecar, so the choices are stored only after the note's text. Coroutines test the
 * lifetime token after a wait before they touch a member again.
 */
#include "stepsrepository.h"

#include "common/errors.h"
#include "common/text/isotime.h"

namespace tolvi::plan {

namespace {

// Texts are made out here: GCC 12 cannot compile QStringLiteral inside a
// coroutine body.
QString stepsName() { return QStringLiteral("steps"); }
QString notesKey() { return QStringLiteral("notes"); }
QString runsKey() { return QStringLiteral("runs"); }
QString styleKey() { return QStringLiteral("style"); }

// A present value that is not an object cannot take an entry without losing
// what it holds.
json::Object objectToExtend(const json::Value &old, const QString &key)
{
    if (old.isNull())
        return {};
    if (!old.isObject())
        throw ParseError(StepsRepository::sidecarFile, 0,
                         QStringLiteral("\"%1\" is not an object; correct or remove it, then try again").arg(key));
    return old.toObject();
}

// Works on a copy of the old object, so the other entries stay: adding "cast" to {"style": …}
// yields both.
json::Value withEntry(const json::Value &old, const QString &key, const QString &entry, json::Value value)
{
    json::Object o = objectToExtend(old, key);
    o.insert(entry, std::move(value));
    return json::Value(o);
}

// The time is stored as ISO text, which lastRun parses back; if the two formats stop matching, a
// step looks as if it had never run.
json::Value runValue(qint64 micros, const QString &input)
{
    return json::Value(json::Object{{QStringLiteral("at"), json::Value(text::formatIsoUtc(micros))},
                                    {QStringLiteral("input"), json::Value(input)}});
}

// Tries the strongest evidence first: the remembered id, then an exact title, then a title that
// merely begins with the label. A remembered id that is no longer in the index falls through to
// the titles. Case and outer spaces are ignored, so " SYNOPSIS " matches exactly, while "Synopsis,
// second draft" is taken only by the last pass.
std::optional<format::PlanNoteRef> findNote(const QList<format::PlanNoteRef> &index, const json::Object &sidecar, StepNote which)
{
    const json::Value &notes = sidecar.value(u"notes");
    if (notes.isObject()) {
        const json::Value &id = notes.toObject().value(nameOf(which));
        if (id.isString())
            for (const format::PlanNoteRef &n : index)
                if (n.id == id.toString())
                    return n;
    }
    const QString label = labelOf(which).toLower();
    for (const format::PlanNoteRef &n : index)
        if (n.title.trimmed().toLower() == label)
            return n;
    for (const format::PlanNoteRef &n : index)
        if (n.title.trimmed().toLower().startsWith(label))
            return n;
    return std::nullopt;
}

} // namespace

// With no sidecar yet, this gives an empty object, so the first write starts the file.
json::Object StepsRepository::_read() const { return m_session.folder().readMetaJson(stepsName()).value_or(json::Object{}); }

void StepsRepository::_write(const json::Object &map) const { m_session.folder().writeMetaJson(stepsName(), map); }

void StepsRepository::_update(const QString &key, const std::function<json::Value(const json::Value &)> &change) const
{
    json::Object map = _read();
    // If `change` throws, control leaves before _write and the file stays as it was.
    map.insert(key, change(map.value(key)));
    _write(map);
}

QCoro::Task<StyleChoices> StepsRepository::style()
{
    const json::Object sidecar = _read();
    co_return StyleChoices::fromJson(sidecar.value(u"style"));
}

QCoro::Task<QString> StepsRepository::saveStyle(StyleChoices choices)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto ensuring = ensureNote(StepNote::Style);
    const QString id = co_await std::move(ensuring);
    if (!alive)
        co_return id;
    auto setting = m_plan.setNoteText(id, choices.noteText());
    co_await std::move(setting);
    if (!alive)
        co_return id;
    const json::Value value(choices.toJson());
    // The old value is ignored, so a "style" entry of the wrong kind is simply replaced.
    _update(styleKey(), [&](const json::Value &) { return value; });
    co_return id;
}

QCoro::Task<std::optional<StepRun>> StepsRepository::lastRun(StoryStep step)
{
    const json::Object sidecar = _read();
    const json::Value &runs = sidecar.value(u"runs");
    if (!runs.isObject())
        co_return std::nullopt;
    const json::Value &entry = runs.toObject().value(nameOf(step));
    if (!entry.isObject())
        co_return std::nullopt;
    const json::Object &o = entry.toObject();
    // A time that cannot be parsed makes the whole run count as none, even when its input is
    // readable.
    const std::optional<qint64> at = text::parseIsoTime(o.value(u"at").toString());
    if (!at)
        co_return std::nullopt;
    co_return StepRun{*at, o.value(u"input").toString()};
}

// One run is kept per step; a new one takes the place of the last.
QCoro::Task<void> StepsRepository::recordRun(StoryStep step, QString input)
{
    const qint64 now = m_clock.wallMicros();
    const QString key = runsKey();
    const QString entry = nameOf(step);
    _update(key, [&](const json::Value &old) { return withEntry(old, key, entry, runValue(now, input)); });
    co_return;
}

QCoro::Task<std::optional<format::PlanNoteRef>> StepsRepository::note(StepNote which)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto reading = m_plan.notes();
    const QList<format::PlanNoteRef> index = co_await std::move(reading);
    if (!alive)
        co_return std::nullopt;
    // Read after the wait, so an id stored in the meantime is already seen.
    const json::Object sidecar = _read();
    std::optional<format::PlanNoteRef> found = findNote(index, sidecar, which);
    co_return found;
}

QCoro::Task<QString> StepsRepository::noteText(StepNote which)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto finding = note(which);
    const std::optional<format::PlanNoteRef> found = co_await std::move(finding);
    if (!alive || !found)
        co_return QString();
    auto reading = m_plan.readNote(found->id);
    const format::DocumentText text = co_await std::move(reading);
    co_return text.plainText().trimmed();
}

QCoro::Task<QString> StepsRepository::ensureNote(StepNote which)
{
    // Checked before a note is created, so a bad sidecar changes nothing.
    const Lifetime::Alive alive = m_lifetime.alive();
    const QString key = notesKey();
    const json::Object before = _read();
    // Called only for the exception it may throw; _update reads the sidecar again, as it may have
    // changed during the waits.
    objectToExtend(before.value(key), key);
    auto finding = note(which);
    const std::optional<format::PlanNoteRef> found = co_await std::move(finding);
    if (!alive)
        co_return QString();
    QString id;
    if (found) {
        id = found->id;
    } else {
        auto creating = m_plan.createNote(labelOf(which));
        id = co_await std::move(creating);
        // The new note is not remembered here, but its title is the label, so a later search still
        // finds it.
        if (!alive)
            co_return id;
    }
    const QString entry = nameOf(which);
    // Also stored when the note was found by title, so the link survives a later renaming of the
    // note.
    _update(key, [&](const json::Value &old) { return withEntry(old, key, entry, json::Value(id)); });
    co_return id;
}

} // namespace tolvi::plan
