/*
 * Runs the import as coroutines that publish a new state at each step. A choice picks a source,
 * checks it, and then stops at blockers, waits at warnings or goes straight on to runImport;
 * continueImport enters runImport from the waiting state. The source and the opened package are
 * kept in members between those two calls. Since the holder can be destroyed or reset during any
 * co_await, the code after one tests its alive token before touching members, and choose also
 * compares the reset count.
 */
#include "scriv/import/scrivenerimportcubit.h"

#include "data/formaterror.h"
#include "scriv/scrivformaterror.h"

namespace tolvi::scriv {

namespace {

// toString indexes this by the phase's integer value, so the order must stay that of
// ScrivImportPhase: Blocked is 3 and finds "blocked".
constexpr QStringView phaseNames[] = {u"idle", u"checking", u"confirm", u"blocked", u"importing", u"done", u"failed"};

QString errorText(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

bool isFormatError(const std::exception &e)
{
    return dynamic_cast<const data::FormatError *>(&e) || dynamic_cast<const ParseError *>(&e)
        || dynamic_cast<const ScrivFormatError *>(&e);
}

// The sentence of a failure while choosing, checking or importing straight
// after the check.
QString choiceFailure(const std::exception &e)
{
    // Import failures and format errors already carry a sentence fit to stand alone; any other
    // exception gets the general sentence, with its own text in brackets.
    if (dynamic_cast<const ScrivImportFailure *>(&e) || isFormatError(e))
        return errorText(e);
    return QStringLiteral("Tolvi couldn\u2019t read this project, so nothing was imported. (") + errorText(e)
        + QStringLiteral(")");
}

QString importFailure(const std::exception &e)
{
    // Unlike choiceFailure, a format error is wrapped here too: after the writer's confirmation
    // only a ScrivImportFailure is shown as it stands.
    if (dynamic_cast<const ScrivImportFailure *>(&e))
        return errorText(e);
    return QStringLiteral("Something went wrong while importing, so nothing was imported. (") + errorText(e)
        + QStringLiteral(")");
}

ScrivImportState stateOf(ScrivImportPhase phase, std::optional<QString> name = std::nullopt,
                         QStringList warnings = QStringList())
{
    ScrivImportState s;
    s.phase = phase;
    s.sourceName = std::move(name);
    s.warnings = std::move(warnings);
    return s;
}

ScrivImportState doneState(const QString &name, const ScrivImportedProject &imported)
{
    ScrivImportState s = stateOf(ScrivImportPhase::Done, name);
    s.projectId = imported.project.id;
    s.report = imported.report;
    return s;
}

ScrivImportState idleState() { return ScrivImportState(); }

QStringList zipOnly() { return QStringList{QStringLiteral("zip")}; }

} // namespace

QString toString(ScrivImportPhase phase) { return QStringLiteral("ScrivImportPhase.") + phaseNames[int(phase)].toString(); }

ScrivenerImportCubit::ScrivenerImportCubit(ScrivenerImportService &imports, shell::FileService &files)
    : Cubit<ScrivImportState>(idleState()), m_imports(imports), m_files(files)
{
}

QCoro::Task<void> ScrivenerImportCubit::chooseFolder()
{
    auto choosing = choose(Pick::Folder);
    co_await choosing;
}

QCoro::Task<void> ScrivenerImportCubit::chooseZip()
{
    auto choosing = choose(Pick::Zip);
    co_await choosing;
}

void ScrivenerImportCubit::reset()
{
    if (state().phase == ScrivImportPhase::Importing)
        return;
    // A choice suspended in a co_await still holds the old count, and sees by the difference that
    // it must not store its results or import.
    ++m_generation;
    m_source.reset();
    m_opened.reset();
    emitState(idleState());
}

void ScrivenerImportCubit::fail(const QString &message)
{
    // Dropping both leaves nothing for continueImport to run on; the source's name survives in the
    // failed state, taken from the state before it.
    m_source.reset();
    m_opened.reset();
    ScrivImportState s = stateOf(ScrivImportPhase::Failed, state().sourceName);
    s.message = message;
    emitState(s);
}

void ScrivenerImportCubit::publishImporting(int done, int total)
{
    ScrivImportState s = stateOf(ScrivImportPhase::Importing, m_source ? std::optional<QString>(m_source->name)
                                                                       : state().sourceName);
    s.done = done;
    s.total = total;
    emitState(s);
}

QCoro::Task<std::optional<ScrivSource>> ScrivenerImportCubit::pickSource(Pick pick)
{
    // A holder gone meanwhile picks nothing.
    const Lifetime::Alive alive = this->alive();
    if (pick == Pick::Folder) {
        auto picking = m_files.pickScrivenerProject();
        const std::optional<QString> folder = co_await picking;
        // The alive test must come before m_imports is used below, as the holder may have gone
        // while the picker was open.
        if (!folder || !alive)
            co_return std::nullopt;
        auto making = m_imports.fromFolder(*folder);
        co_return co_await making;
    }
    auto picking = m_files.pick(zipOnly());
    const std::optional<shell::PickedFile> file = co_await picking;
    if (!file || !alive)
        co_return std::nullopt;
    co_return m_imports.fromZip(file->name, file->bytes);
}

QCoro::Task<void> ScrivenerImportCubit::choose(Pick pick)
{
    const Lifetime::Alive alive = this->alive();
    // Taken before the first suspension, so that a reset at any later moment makes the two counts
    // differ.
    const quint64 generation = m_generation;
    m_source.reset();
    m_opened.reset();
    emitState(stateOf(ScrivImportPhase::Checking));
    std::optional<QString> failure;
    try {
        auto picking = pickSource(pick);
        const std::optional<ScrivSource> source = co_await picking;
        if (!alive)
            co_return;
        const bool wasReset = generation != m_generation;
        if (!source) {
            if (!wasReset)
                emitState(idleState());
            co_return;
        }
        if (!wasReset) {
            m_source = source;
            emitState(stateOf(ScrivImportPhase::Checking, source->name));
        }
        // The check runs even after a reset, on the local source, because m_source may by now be
        // empty or belong to a newer choice.
        auto checking = m_imports.check(*source);
        const ScrivOpenResult opened = co_await checking;
        if (!alive)
            co_return;
        // Compared afresh, since a reset may also have come during the check, after wasReset was
        // computed.
        const bool resetSince = generation != m_generation;
        if (!resetSince)
            m_opened = opened;
        if (!opened.report.ok()) {
            emitState(stateOf(ScrivImportPhase::Blocked, source->name, importBlockers(opened.report)));
            co_return;
        }
        const QStringList warnings = importWarnings(opened.report);
        if (!warnings.isEmpty()) {
            emitState(stateOf(ScrivImportPhase::Confirm, source->name, warnings));
            co_return;
        }
        // A choice that was reset never imports.
        if (resetSince)
            co_return;
        auto importing = runImport();
        co_await importing;
    } catch (const std::exception &e) {
        failure = choiceFailure(e);
    }
    if (failure && alive)
        fail(*failure);
}

QCoro::Task<void> ScrivenerImportCubit::continueImport()
{
    // The phase alone is not enough: a check that outlived a reset can publish Confirm while both
    // members are empty, and runImport dereferences them without a test.
    if (state().phase != ScrivImportPhase::Confirm || !m_source || !m_opened)
        co_return;
    const Lifetime::Alive alive = this->alive();
    std::optional<QString> failure;
    try {
        auto importing = runImport();
        co_await importing;
    } catch (const std::exception &e) {
        failure = importFailure(e);
    }
    if (failure && alive)
        fail(*failure);
}

QCoro::Task<void> ScrivenerImportCubit::runImport()
{
    const Lifetime::Alive alive = this->alive();
    // Copies, because the members are cleared before the done state is built from the source's
    // name.
    const ScrivSource source = *m_source;
    const ScrivOpenResult opened = *m_opened;
    // Published before the first suspension, so reset() refuses from here on. A package of 12
    // items starts at 0 of 12; without a package the total is 0 and the service then throws.
    publishImporting(0, int(opened.package ? opened.package->project().allItems().size() : 0));
    // The import runs on when the holder goes (the project it makes is the
    // writer's); only its progress and end are no longer shown.
    auto importing = m_imports.importAsNewProject(source, opened, [this, alive](int done, int total) {
        if (alive)
            publishImporting(done, total);
    });
    // A failure is not caught here: it passes to choose or continueImport, which each word it
    // differently.
    const ScrivImportedProject imported = co_await importing;
    if (!alive)
        co_return;
    m_source.reset();
    m_opened.reset();
    emitState(doneState(source.name, imported));
}

} // namespace tolvi::scriv
