#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::dictation {

// The recogniser's model architecture; the integer is what the recogniser
// library is given.
enum class MoonshineArch { Tiny = 0, Base = 1, TinyStreaming = 2, BaseStreaming = 3, SmallStreaming = 4,
                           MediumStreaming = 5 };

struct MoonshineModelFile
{
    QString name;  // inside the model folder
    qint64 bytes;  // the exact size of the complete file
    // Lower-case hex SHA-256 of the complete file, checked as it downloads;
    // empty where none is known. A file on disk is judged by its size alone.
    QString sha256 = {};

    bool operator==(const MoonshineModelFile &) const = default;
};

// One on-device dictation model: its files and their exact sizes. A model
// counts as installed only when every listed file has exactly its size.
struct MoonshineModel
{
    QString id;    // short id: folder names, preferences, engine ids
    QString name;  // folder name on the model host
    MoonshineArch arch;
    QList<MoonshineModelFile> files; // in download order
    QString label;

    qint64 downloadBytes() const;
    // Every listed file exists in `folder` as a plain file of exactly its
    // size; extra files do not matter, a folder in a file's place fails.
    bool isInstalled(const QString &folder) const;

    bool operator==(const MoonshineModel &) const = default;
};

// The dictation model table, in the order used everywhere: "small", "tiny".
const QList<MoonshineModel> &moonshineModels();
// The model of `models` with that id, or none.
std::optional<MoonshineModel> moonshineModelById(const QList<MoonshineModel> &models, QStringView id);

} // namespace tolvi::dictation
