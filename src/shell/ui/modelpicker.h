#pragma once

#include "ai/values/modelinfo.h"
#include "ai/values/provideraccount.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tolvi::shell {

class SafeTextField;

// One choice of the picker: a radio mark, the model's title and its price
// line ("" as value for "None").
class ModelChoiceRow : public QAbstractButton
{
    Q_OBJECT
public:
    ModelChoiceRow(const QString &key, QString value, QString title, QString subtitle, QWidget *parent = nullptr);

    const QString &value() const { return m_value; }
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_value;
    QString m_title;
    QString m_subtitle;
};

// The model picker ("modelPicker.sheet"): the relay's models, then each own
// account's under "Your <label> key"; the headings only with two groups or
// more. Above 15 models a search field ("modelPicker.search", hint "Find a
// model") filters by the lower-cased id or name. An optional picker starts
// with "None" ("modelPicker.none") while the search is empty. Choosing a row
// reports its value; after the first frame the chosen row sits at 30 % of
// the visible height.
class ModelPicker : public QWidget
{
    Q_OBJECT
public:
    static constexpr int searchAbove = 15;

    ModelPicker(const QString &rowKey, const QString &chosenId, const ai::ApiKeysState &keys, bool optional,
                QWidget *parent = nullptr);

    // Null when the list is short enough to go without one.
    SafeTextField *searchField() const { return m_search; }
    QScrollArea *scrollArea() const { return m_area; }
    // The row of a model id ("" for None), or null.
    ModelChoiceRow *row(const QString &value) const;
    // The rows shown now, in order (None included).
    QList<ModelChoiceRow *> shownRows() const;
    // The group headings shown now, in order.
    QStringList shownHeadings() const;
    void applySearch(const QString &text);

    // Tall enough for the whole list, so the sheet opens at its limit when
    // the list is long.
    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(const QString &value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Item
    {
        ModelChoiceRow *row;
        QString id;
        QString name;
    };
    struct Group
    {
        QLabel *heading;
        QList<Item> items;
    };

    void scrollToChosen();

    QString m_chosen;
    SafeTextField *m_search = nullptr;
    QScrollArea *m_area;
    QWidget *m_list;
    ModelChoiceRow *m_none = nullptr;
    QList<Group> m_groups;
    bool m_scrolled = false;
};

// Opens the picker as a bottom sheet (at most 80 % of the window high) and
// gives the chosen value ("" for None), or none when closed without a choice.
QCoro::Task<std::optional<QString>> pickModel(QWidget *context, QString rowKey, QString chosenId,
                                              ai::ApiKeysState keys, bool optional);

} // namespace tolvi::shell
