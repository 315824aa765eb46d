#pragma once

#include "format/projecttype.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QPushButton;
class QRadioButton;

namespace tolvi::shell {

class SafeTextField;

// The sheet's content: "New project", the working title ("newProject.title",
// focused when shown, words capitalised), the five project types as radio
// rows ("newProject.type." + wire name, Novel first and chosen) and "Create
// project" ("newProject.create"), enabled while the trimmed title is not
// empty. Create, or Enter in the field with a title, closes the sheet it sits
// in with the trimmed title and the type.
class NewProjectSheet : public QWidget
{
    Q_OBJECT
public:
    explicit NewProjectSheet(QWidget *parent = nullptr);

    // Once created; nothing while open or when dismissed.
    const std::optional<std::pair<QString, format::ProjectType>> &answer() const { return m_answer; }
    format::ProjectType chosenType() const;

    SafeTextField *titleField() const { return m_title; }
    QPushButton *createButton() const { return m_create; }

    // The description under each type's label.
    static QString describe(format::ProjectType type);

private:
    void refresh();
    void create();

    SafeTextField *m_title;
    std::vector<std::pair<format::ProjectType, QRadioButton *>> m_types;
    QPushButton *m_create;
    std::optional<std::pair<QString, format::ProjectType>> m_answer;
};

// Shows the new project sheet over `context`'s window; gives the trimmed
// title and the chosen type, or nothing when the sheet was dismissed.
QCoro::Task<std::optional<std::pair<QString, format::ProjectType>>> showNewProjectSheet(QWidget *context);

} // namespace tolvi::shell
