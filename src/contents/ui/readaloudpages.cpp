/*
 * Plays a binder item as a list of pages that are loaded on demand. The item's flow first waits
 * for the editor's flush, takes the session's structure as it stands afterwards, and gives the
 * reader one loader per page without reading any page text itself. A loader, once called, reads
 * the text, fetches the stored marks and joins them into a page. The loaders keep a plain pointer
 * to the session, so it must outlive them.
 */
#include "readaloudpages.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "narration/pageops.h"
#include "shell/ui/snackbar.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"

#include <QPointer>
#include <QWidget>

namespace tolvi::contents::ui {

namespace {

std::optional<narration::ReadAloudPage> pageOf(const format::DocumentText &text, const QString &separator,
                                               const QList<data::SpeakerSpan> &speakers,
                                               const QList<voicelib::SpokenSpan> &spoken, const QString &docId)
{
    return narration::ReadAloudPage{narration::pageOps(text, separator, speakers, spoken), docId};
}

// `docId` and `path` are taken by value so the coroutine owns its copies across the awaits, even
// if the loader that started it is gone.
QCoro::Task<std::optional<narration::ReadAloudPage>> loadPage(data::ProjectSession *session, QString docId,
                                                              QString path)
{
    if (!session->current())
        co_return std::nullopt;
    const format::DocumentText text = session->folder().readText(path);
    // Blank text ends the load before either store is asked for marks.
    if (text::trim(text.plainText()).isEmpty())
        co_return std::nullopt;
    voicelib::SpeakerRepository speakerStore(*session);
    voicelib::SpokenRepository spokenStore(*session);
    auto readSpeakers = speakerStore.forDocument(docId);
    const QList<data::SpeakerSpan> speakers = co_await readSpeakers;
    auto readSpoken = spokenStore.forDocument(docId);
    const QList<voicelib::SpokenSpan> spoken = co_await readSpoken;
    // Checked a second time because the project can close during the two awaits, and the next line
    // reads through current().
    if (!session->current())
        co_return std::nullopt;
    const QString separator = session->current()->meta.sceneSeparator;
    co_return pageOf(text, separator, speakers, spoken, docId);
}

QString failureText(const std::exception &e)
{
    // A UserError already carries a sentence meant for the writer; other exceptions get a lead-in
    // before their raw text.
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QStringLiteral("Reading aloud stopped: ") + QString::fromUtf8(e.what());
}

void showFailure(QWidget *window, const QString &text)
{
    shell::SnackBarContent content;
    content.text = text;
    content.key = QStringLiteral("contents.snack");
    shell::SnackBarArea::of(window).show(std::move(content));
}

} // namespace

QList<narration::PageLoader> readAloudLoaders(data::ProjectSession &session, const format::Structure &structure,
                                              const QString &id)
{
    QList<narration::PageLoader> loaders;
    QStringList seen;
    for (const format::BinderNode &page : structure.documentsUnder(id)) {
        // Folders without a file give no loader, and a repeated id keeps only its first place in
        // the order.
        if (!page.file || seen.contains(page.id))
            continue;
        seen << page.id;
        data::ProjectSession *s = &session;
        loaders << [s, docId = page.id, path = *page.file] { return loadPage(s, docId, path); };
    }
    return loaders;
}

QCoro::Task<void> readAloudItem(QWidget *context, editor::EditorBloc &editor, narration::ReadAloudCubitPort &reader,
                                data::ProjectSession &session, format::Structure structure, QString id)
{
    // Guards against the window closing while pages play; a failure after that is dropped.
    QPointer<QWidget> window(context ? context->window() : nullptr);
    QString failure;
    try {
        auto flushed = editor.flushNow();
        co_await flushed;
        // The structure as the flush left it.
        if (session.current())
            structure = session.current()->structure;
        // An item that went away by the time the flush finished ends the call quietly, with no
        // message.
        const std::optional<format::BinderNode> node = structure.find(id);
        if (!node)
            co_return;
        auto playing = reader.playPages(readAloudLoaders(session, structure, id), node->title);
        co_await playing;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!failure.isEmpty() && window)
        showFailure(window, failure);
}

} // namespace tolvi::contents::ui
