/*
 * Imports one picked file, either into the open project or as a new one. Both public calls go
 * through run, which emits the busy state, opens the picker, passes the file's name and bytes to
 * the import service and emits a message with the id of what to open next. Errors that carry a
 * sentence for the writer become that message; others clear the busy state and go on to the
 * caller.
 */
#include "importcubit.h"

#include "data/formaterror.h"
#include "export/docximporter.h"

namespace tolvi::shell {

namespace {

ImportState busyState()
{
    ImportState s;
    s.busy = true;
    return s;
}

ImportState notice(std::optional<QString> message)
{
    // Built from a fresh state, so nothing of the busy state or of an earlier result is carried
    // over.
    ImportState s;
    s.message = std::move(message);
    return s;
}

QStringList importable()
{
    return QStringList{QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt"), QStringLiteral("docx"),
                       QStringLiteral("fountain")};
}

QString importedText(qsizetype count, const QString &name)
{
    // The file name is filled in last, so a "%" in it is not taken for a placeholder.
    return QStringLiteral("Imported %1 documents from %2").arg(count).arg(name);
}

QString madeText(const QString &title, const QString &name)
{
    return QStringLiteral("Made \"%1\" from %2").arg(title, name);
}

QString withLeftOut(const QString &sentence, const PickedFile &file)
{
    const std::optional<QString> leftOut = data::ImportService::leftOut(file.name, file.bytes);
    // The sentences passed in have no full stop, so one is added only when a note about left-out
    // content follows.
    return leftOut ? sentence + QStringLiteral(". ") + *leftOut : sentence;
}

} // namespace

ImportCubit::ImportCubit(data::ImportService &imports, FileService &files)
    : Cubit<ImportState>(ImportState{}), m_imports(imports), m_files(files)
{
}

QCoro::Task<void> ImportCubit::importIntoCurrent()
{
    auto pending27 = run(Target::Current);
    co_await std::move(pending27);
}

QCoro::Task<void> ImportCubit::importAsNewProject()
{
    auto pending28 = run(Target::NewProject);
    co_await std::move(pending28);
}

QCoro::Task<void> ImportCubit::run(Target target)
{
    // The holder may go while the picker is open or the import runs; its
    // end is then dropped quietly.
    const Lifetime::Alive alive = this->alive();
    emitState(busyState());
    try {
        auto pending29 = m_files.pick(importable());
        const std::optional<PickedFile> file = co_await std::move(pending29);
        if (!alive)
            co_return;
        if (!file) {
            emitState(notice(std::nullopt));
            co_return;
        }
        if (target == Target::Current) {
            auto pending30 = m_imports.importIntoCurrent(file->name, file->bytes);
            const data::ImportResult result = co_await std::move(pending30);
            if (!alive)
                co_return;
            ImportState done = notice(withLeftOut(importedText(result.documentIds.size(), file->name), *file));
            // value(0) gives a default value instead of failing when the import made no documents.
            done.openDocId = result.documentIds.value(0);
            emitState(done);
        } else {
            auto pending31 = m_imports.importAsNewProject(file->name, file->bytes, data::ImportService::typeFor(file->name));
            const data::ProjectSummary project = co_await std::move(pending31);
            if (!alive)
                co_return;
            ImportState done = notice(withLeftOut(madeText(project.title, file->name), *file));
            done.openProjectId = project.id;
            emitState(done);
        }
    } catch (const data::FormatError &e) {
        if (!alive)
            co_return;
        // Only the message is shown, not the source; a file of another type gives "Choose a .md,
        // .markdown, .txt, .docx, .fountain file".
        emitState(notice(e.message()));
    } catch (const exporting::DocxFormatError &e) {
        if (!alive)
            co_return;
        emitState(notice(e.message()));
    } catch (const StateError &e) {
        if (!alive)
            co_return;
        // "No project open": the writer can act on it like a format error.
        emitState(notice(e.message()));
    } catch (...) {
        if (!alive)
            co_return;
        // The busy state is cleared before rethrowing, or the screen would stay busy after an
        // unexpected error.
        emitState(notice(std::nullopt));
        throw;
    }
}

} // namespace tolvi::shell
