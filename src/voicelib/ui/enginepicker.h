#pragma once

#include "voicelib/enginepicker.h"
#include "voices/engineinfo.h"

#include "common/state/lifetime.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace tolvi::voicelib::ui {

// A field that shows the chosen engine and opens a sheet of engines to
// choose from: "Automatic" (when there is an automatic engine), the entry of
// no choice (when it has a label), one tile per engine and "More engines…",
// which opens the voice engines screen and waits for it.
class EnginePicker : public QAbstractButton
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString label;
        QList<voices::EngineInfo> engines;
        std::optional<QString> chosen;
        std::optional<voices::EngineInfo> automatic;
        std::optional<QString> unsetLabel;
        // An extra text for an engine's status line, by its id.
        QHash<QString, QString> notes;
        // The chosen id, or none for automatic (and for no choice).
        std::function<void(std::optional<QString> id)> onChanged;
    };

    EnginePicker(const QString &key, Inputs inputs, QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }
    // What the field shows: the first line and the second (empty when none).
    QString valueText() const;
    QString nameText() const;

    // Opens the sheet and waits for its answer: none when dismissed, the
    // empty text for "Automatic" or no choice, "#more", or an engine's id.
    QCoro::Task<std::optional<QString>> ask();
    // Opens the sheet and acts on its answer.
    QCoro::Task<void> open();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    // The value in at most two lines and the name in one, cut with an
    // ellipsis to the field's width.
    void elide();

    Inputs m_inputs;
    QLabel *m_label;
    QLabel *m_value;
    QLabel *m_name;
    QString m_fullValue;
    QString m_fullName;
    Lifetime m_lifetime;
};

// The picker as a dialog of another subsystem places it.
EnginePickerFactory enginePickerFactory();

} // namespace tolvi::voicelib::ui
