#pragma once

#include "common/errors.h"
#include "shell/fileservice.h"

#include <QList>

#include <deque>
#include <optional>

namespace tolvi::test {

// Answers the dialogs from a script: each pick takes the next chosen file (or
// a cancel) and applies the real extension check; each save or share takes
// the next answer (true when the script has none left); each save-path pick
// takes the next path (a cancel when the script has none left); each folder
// pick takes the next folder (or a cancel). What was offered for saving or
// sharing, the names save paths were asked with and the titles folders were
// asked with are kept for the test to read. `failSave` makes both the save and
// the save-path pick fail as a save window that cannot open.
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
    // The names the writer gives the files saved (the suggested name when
    // the script has none left).
    std::deque<QString> savedAs;
    std::deque<bool> shareAnswers;
    std::deque<std::optional<QString>> savePaths;
    // Answers both folder dialogs in the order they are asked.
    std::deque<std::optional<QString>> folders;
    bool failSave = false;
    QList<Saved> offered;
    QList<Saved> shared;
    QList<QStringList> pickedWith;
    // The suggested name of each save-path pick.
    QStringList savePathsAskedFor;
    // The title of each folder dialog; none where the platform's own is used.
    QList<std::optional<QString>> folderTitles;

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

    QCoro::Task<std::optional<QString>> saveAs(QString suggestedName, QByteArray bytes) override
    {
        if (failSave)
            throw UserError(QString(QLatin1String("The save window could not open.")));
        offered.append({suggestedName, bytes});
        bool answer = true;
        if (!saveAnswers.empty()) {
            answer = saveAnswers.front();
            saveAnswers.pop_front();
        }
        if (!answer)
            co_return std::nullopt;
        co_return next(savedAs, suggestedName);
    }

    QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName) override
    {
        if (failSave)
            throw UserError(QString(QLatin1String("The save window could not open.")));
        savePathsAskedFor.append(suggestedName);
        co_return next(savePaths, std::optional<QString>());
    }

    QCoro::Task<std::optional<QString>> share(QString suggestedName, QByteArray bytes) override
    {
        shared.append({suggestedName, bytes});
        if (!next(shareAnswers, true))
            co_return std::nullopt;
        co_return suggestedName;
    }

    QCoro::Task<std::optional<QString>> pickScrivenerProject() override
    {
        folderTitles.append(scrivenerProjectTitle());
        co_return next(folders, std::optional<QString>());
    }

    QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title = std::nullopt) override
    {
        folderTitles.append(title);
        co_return next(folders, std::optional<QString>());
    }

private:
    template<typename T>
    static T next(std::deque<T> &script, T otherwise)
    {
        if (script.empty())
            return otherwise;
        T answer = script.front();
        script.pop_front();
        return answer;
    }
};

} // namespace tolvi::test
