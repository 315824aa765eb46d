#include "dictationactions.h"

#include "data/binderrepository.h"
#include "dictation/bloc/appvoicetarget.h"
#include "dictation/dictationblocport.h"
#include "editor/state/editorbloc.h"

#include <QWidget>

namespace tolvi::dictation::ui {

namespace {

// A screen that was closed, or hidden behind another, no longer asks for Write.
bool stillShown(const QPointer<QObject> &context)
{
    if (!context)
        return false;
    const auto *widget = qobject_cast<const QWidget *>(context.data());
    return !widget || widget->isVisible();
}

} // namespace

QCoro::Task<void> DictationActions::dictateNewScene(QPointer<QObject> context, std::optional<QString> afterId,
                                                    std::optional<QString> parentId)
{
    // The root may go (and this with it) while the flush or the new scene is
    // on its way; what is made then stays, unopened.
    const Lifetime::Alive alive = m_lifetime.alive();
    auto flushed = m_parts.editor->flushNow();
    co_await flushed;
    if (!alive)
        co_return;
    auto creating = m_parts.binder->createDocument(afterId, parentId);
    const QString id = co_await creating;
    if (!alive)
        co_return;
    m_parts.voiceTarget->setPendingTitleDocId(id);
    openAndDictate(context, id);
}

QCoro::Task<void> DictationActions::dictateInto(QPointer<QObject> context, QString docId)
{
    openAndDictate(context, docId);
    co_return;
}

void DictationActions::openAndDictate(const QPointer<QObject> &context, const QString &docId)
{
    m_parts.editor->add(editor::EditorOpenRequested{docId, false, std::nullopt, 0.0});
    m_parts.dictation->addDictation(DictationModeSet{true});
    m_parts.dictation->addDictation(DictationStartRequested{});
    if (stillShown(context) && m_parts.go)
        m_parts.go(QStringLiteral("/write"));
}

} // namespace tolvi::dictation::ui
