#pragma once

#include "voicelib/enginecatalogue.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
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

// A 40-pixel text button showing one Material Icons glyph of `pixels`, its
// tooltip also its accessible name.
QPushButton *iconButton(QChar glyph, const QString &key, const QString &tip, int pixels, QWidget *parent);


} // namespace ui
} // namespace tolvi::voicelib
