#pragma once

#include "voicelib/enginecatalogue.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QObject;
class QWidget;

namespace tolvi {
class Providers;
}
namespace tolvi::dictation {
class VoiceModelsCubit;
class VoiceModelsRepository;
}

namespace tolvi::voicelib {

class MingInstallCubit;
class SpeechWatch;
class VoicesCubit;

// The holders a speech screen shows: the voices holder, which is always
// there, and the dictation models (the holder and its repository, both or
// neither) and the Ming install when the application has them.
struct SpeechHolders
{
    VoicesCubit *voices = nullptr;
    dictation::VoiceModelsCubit *models = nullptr;
    const dictation::VoiceModelsRepository *modelsRepository = nullptr;
    MingInstallCubit *ming = nullptr;

    // Read from the root's Providers; voices is null when they hold none.
    static SpeechHolders from(const Providers &providers);
    // A watch over these holders, owned by `parent`.
    SpeechWatch *watch(QObject *parent) const;
};

namespace ui {

// A wrapped line in the error colour.
QLabel *errorLine(const QString &key, QWidget *parent);

// A dialog with a title, a text and two buttons: `no` (text) and `yes`
// (filled, named `confirmKey`); answers true only for `yes`, false when
// dismissed.
QCoro::Task<bool> askToConfirm(QWidget *context, QString dialogKey, QString title, QString text, QString no,
                               QString yes, QString confirmKey);

// Runs a holder's action to its end. A failure does not leave it (an
// exception out of a slot ends the program): its sentence shows in a snack
// bar over the window `context` is in when the work ends, which may be
// later than when it started. Gives whether the work finished.
QCoro::Task<bool> guardedAction(QWidget *context, std::function<QCoro::Task<void>()> work);

} // namespace ui
} // namespace tolvi::voicelib
