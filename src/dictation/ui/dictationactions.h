#pragma once

#include "common/state/lifetime.h"
#include "dictation/dictationport.h"

#include <functional>

namespace tolvi::data {
class BinderRepository;
}
namespace tolvi::editor {
class EditorBloc;
}

namespace tolvi::dictation {
class AppVoiceTarget;
class DictationBlocPort;
} // namespace tolvi::dictation

namespace tolvi::dictation::ui {

// Starting dictation from the Contents screen and the Plan tab: the document
// is opened, voice mode goes on, dictation starts and the Write screen
// shows, while the calling screen is still there. UI thread.
class DictationActions : public DictationPort
{
public:
    struct Parts
    {
        editor::EditorBloc *editor = nullptr;
        data::BinderRepository *binder = nullptr;
        AppVoiceTarget *voiceTarget = nullptr;
        DictationBlocPort *dictation = nullptr;
        // Goes to a location.
        std::function<void(const QString &location)> go;
    };

    explicit DictationActions(Parts parts) : m_parts(std::move(parts)) {}

    // The new scene takes its title from its first dictated words.
    QCoro::Task<void> dictateNewScene(QPointer<QObject> context, std::optional<QString> afterId = std::nullopt,
                                      std::optional<QString> parentId = std::nullopt) override;
    QCoro::Task<void> dictateInto(QPointer<QObject> context, QString docId) override;

private:
    // Opens the document and starts dictating into it, then shows Write
    // while `context` is still shown.
    void openAndDictate(const QPointer<QObject> &context, const QString &docId);

    Parts m_parts;
    Lifetime m_lifetime;
};

} // namespace tolvi::dictation::ui
