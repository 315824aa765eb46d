/*
 * Collects the optional and required speech holders from Providers, and makes the small widgets
 * that the speech views share. from() only borrows pointers and takes no ownership; watch() passes
 * them on to a new SpeechWatch.
 */
#include "speechholders.h"

#include "common/providers.h"
#include "dictation/voicemodelscubit.h"
#include "dictation/voicemodelsrepository.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/speechwatch.h"
#include "voicelib/voicescubit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::voicelib {

SpeechHolders SpeechHolders::from(const Providers &providers)
{
    SpeechHolders holders;
    const Providers *p = &providers;
    holders.voices = p->find<VoicesCubit>();
    holders.models = p->find<dictation::VoiceModelsCubit>();
    holders.modelsRepository = p->find<dictation::VoiceModelsRepository>();
    // The watch needs both or neither.
    if (!holders.models || !holders.modelsRepository) {
        // With only one of the pair found, both are cleared, so testing `models` alone is enough
        // to know that the repository is there too.
        holders.models = nullptr;
        holders.modelsRepository = nullptr;
    }
    holders.ming = p->find<MingInstallCubit>();
    return holders;
}

SpeechWatch *SpeechHolders::watch(QObject *parent) const
{
    // Dereferences `voices`, so a caller must check that from() found it before asking for a
    // watch. The other holders may be null.
    return new SpeechWatch(*voices, DictationModels{models, modelsRepository}, ming, parent);
}

namespace ui {

QLabel *errorLine(const QString &key, QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setObjectName(key);
    line->setWordWrap(true);
    line->setContentsMargins(16, 4, 16, 4);
    shell::themeLabelText(line, &shell::TolviColors::accent);
    return line;
}

QPushButton *iconButton(QChar glyph, const QString &key, const QString &tip, int pixels, QWidget *parent)
{
    auto *button = new QPushButton(QString(glyph), parent);
    button->setObjectName(key);
    button->setProperty("tolviRole", QStringLiteral("text"));
    QFont icons(QStringLiteral("Material Icons"));
    icons.setPixelSize(pixels);
    button->setFont(icons);
    button->setFixedSize(40, 40);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // In a dialog, this keeps the button from becoming the one that Enter presses when it has
    // focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace ui
} // namespace tolvi::voicelib
