#pragma once

#include "shell/ui/modalhost.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::shell {
class SafeTextField;
}

namespace tolvi::editor {

// Where a spelling for one word applies.
enum class PronounceWhere { Here, Everywhere };

// "Pronounce as": how one word sounds, spelled as it is said. It answers
// "Just here", "Everywhere in this book" or nothing (Cancel, Escape).
class PronounceAsDialog : public shell::TolviDialog
{
    Q_OBJECT
public:
    PronounceAsDialog(QWidget *context, const QString &word, const QString &initial,
                      std::function<void(QString)> hear);

    const std::optional<PronounceWhere> &answer() const { return m_answer; }
    shell::SafeTextField *field() const { return m_field; }

private:
    shell::SafeTextField *m_field;
    std::optional<PronounceWhere> m_answer;
};

// Asks how the selected word sounds and marks it so here, or adds it to the
// project's pronunciations so that it is read so everywhere; then saves and
// has the new audio made. With no single word to act on it says how to
// select one. The holders and services are found through `context`'s
// Providers; nothing changes when the screen went away or another document
// or editor opened meanwhile.
QCoro::Task<void> showPronounceAs(QWidget *context);

} // namespace tolvi::editor
