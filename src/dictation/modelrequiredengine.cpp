/*
 * Fills the engine's place when no model is usable: preparing, stopping and setting names finish
 * at once, while starting fails with the needsModel flag.
 */
#include "modelrequiredengine.h"

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

QString ModelRequiredEngine::id() const
{
    return EngineIds::system();
}

QString ModelRequiredEngine::label() const
{
    return u"Dictation needs a free download · Settings ▸ Speech ▸ Voice engines"_s;
}

QCoro::Task<void> ModelRequiredEngine::prepare()
{
    co_return;
}

namespace {

DictationException needsModel()
{
    return DictationException(u"Download a dictation model to dictate on this computer."_s, {.needsModel = true});
}

} // namespace

QCoro::Task<void> ModelRequiredEngine::start()
{
    throw needsModel();
    // Makes the function a coroutine, so the exception is held in the task and rethrown on
    // co_await.
    co_return;
}

QCoro::Task<void> ModelRequiredEngine::stop()
{
    co_return;
}

QCoro::Task<void> ModelRequiredEngine::setVocabulary(QStringList)
{
    co_return;
}

} // namespace tolvi::dictation
