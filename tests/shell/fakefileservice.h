#pragma once

#include "shell/fileservice.h"

#include <QList>

#include <deque>
#include <optional>

namespace tolvi::test {

// Answers the dialogs from a script: each pick takes the next chosen file (or
// a cancel) and applies the real extension check; each save takes the next
// answer. What was offered for saving is kept for the test to read.
class FakeFileService : public shell::FileService
{
public:
    struct Saved
    {
        QString name;
        QByteArray bytes;
    };

    std::deque<std::optional<shell::PickedFile>> picks;
    std::deque<bool> saveAnswers;
    bool failSave = false;
    QList<Saved> offered;
    QList<QStringList> pickedWith;

    QCoro::Task<std::optional<shell::PickedFile>> pick(QStringList allowed) override
    {
        pickedWith.append(allowed);
        std::optional<shell::PickedFile> next;
        if (!picks.empty()) {
            next = picks.front();
            picks.pop_front();
        }
        if (next)
            checkExtension(next->name, allowed);
        co_return next;
    }

    QCoro::Task<bool> saveAs(QString suggestedName, QByteArray bytes) override
    {
        if (failSave)
            throw UserError(QString(QLatin1String("The save window could not open.")));
        offered.append({suggestedName, bytes});
        bool answer = true;
        if (!saveAnswers.empty()) {
            answer = saveAnswers.front();
            saveAnswers.pop_front();
        }
        co_return answer;
    }
};

} // namespace tolvi::test
