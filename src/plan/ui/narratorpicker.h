#pragma once

#include "common/state/subscription.h"
#include "format/codexentry.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tolvi::plan {

// The picker's own values; each caller turns them into its encoding.
inline constexpr QStringView narratorUnset = u"(unset)";
inline constexpr QStringView narratorOutside = u"(outside)";

// The sheet that asks who narrates ("narrator.sheet"): the heading "Narrated
// by", the inherit entry "(unset)" only when `inherit` is given (its text),
// "An outside narrator" ("(outside)"), then one entry per character, in the
// order given (its id). The entry of `current` is marked; choosing another
// closes the sheet with its value, choosing the marked one does nothing.
// None when the sheet is closed without a choice.
QCoro::Task<std::optional<QString>> showNarratorPicker(QWidget *context, QList<format::CodexEntry> characters,
                                                      QString current, std::optional<QString> inherit = std::nullopt);

// The project's narrator row ("plan.narratedBy"): "Narrated by: " and the
// narrating character's name, or "An outside narrator" when no current
// character narrates; a click opens the picker and stores a new choice in
// the project (snapshot "Narrated by"). For an outside narrator, when the
// application has a voice studio, a second row ("plan.narratorVoice") names
// the narrator's voice and opens the voice screen. It follows every value of
// the open project, the characters of the plan notes holder and the voices
// holder, all found in the window's Providers once it is shown. Nothing shows
// without an open project.
class NarratedBy : public QWidget
{
    Q_OBJECT
public:
    explicit NarratedBy(QWidget *parent = nullptr);
    ~NarratedBy() override;

    // What the rows read now: the first row's text and the voice row's
    // subtitle (none when the row is not shown).
    QString narratorText() const;
    std::optional<QString> voiceText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void attach();
    void refresh();
    void choose();
    void openVoice();

    bool m_attached = false;
    Subscription m_projectSub;
    Subscription m_notesSub;
    Subscription m_voicesSub;
    QPushButton *m_narrator;
    QLabel *m_narratorLabel;
    QPushButton *m_voice;
    QLabel *m_voiceName;
};

} // namespace tolvi::plan
