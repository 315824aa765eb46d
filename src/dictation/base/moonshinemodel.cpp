/*
 * Holds the catalogue of Moonshine speech models and answers questions about their files. The byte
 * counts in the table serve twice: added up they give the download size, and compared with the
 * files on disk they decide whether a model is installed.
 */
#include "dictation/base/moonshinemodel.h"

#include <QFileInfo>

namespace tolvi::dictation {

// For the "small" row this adds up to 224067582 bytes, for "tiny" to 77748675.
qint64 MoonshineModel::downloadBytes() const
{
    qint64 sum = 0;
    for (const MoonshineModelFile &f : files)
        sum += f.bytes;
    return sum;
}

// The size must match to the byte, so a partly downloaded file counts as missing. Contents are not
// read, and a model without files counts as installed.
bool MoonshineModel::isInstalled(const QString &folder) const
{
    for (const MoonshineModelFile &f : files) {
        const QFileInfo info(folder + u'/' + f.name);
        if (!info.isFile() || info.size() != f.bytes)
            return false;
    }
    return true;
}

const QList<MoonshineModel> &moonshineModels()
{
    static const QList<MoonshineModel> models = [] {
        // The three arrays run in parallel: index 7 is streaming_config.json, with 512 bytes in
        // small and 509 in tiny. A new file needs an entry at the same index in each, and a higher
        // loop bound.
        const QStringView names[] = {u"adapter.ort", u"cross_kv.ort", u"decoder_kv.ort",
                                     u"decoder_kv_with_attention.ort", u"encoder.ort", u"frontend.model.ort",
                                     u"frontend.weights.ort", u"streaming_config.json", u"tokenizer.bin"};
        const qint64 small[] = {2870368, 5356536, 81878600, 81766608, 44148576, 26944, 7769464, 512, 249974};
        const qint64 tiny[] = {1319664, 1287544, 32583720, 32515016, 7675440, 23344, 2093464, 509, 249974};
        // No digest of the published files is known here, so these rows
        // carry none and a download is checked by its size alone.
        QList<MoonshineModelFile> smallFiles, tinyFiles;
        for (int i = 0; i < 9; ++i) {
            smallFiles.append({names[i].toString(), small[i]});
            tinyFiles.append({names[i].toString(), tiny[i]});
        }
        return QList<MoonshineModel>{
            {QStringLiteral("small"), QStringLiteral("small-streaming-en"), MoonshineArch::SmallStreaming,
             smallFiles, QStringLiteral("Moonshine Small")},
            {QStringLiteral("tiny"), QStringLiteral("tiny-streaming-en"), MoonshineArch::TinyStreaming, tinyFiles,
             QStringLiteral("Moonshine Tiny")},
        };
    }();
    return models;
}

// Returns a copy of the first match, which stays valid without the list; the comparison is
// case-sensitive.
std::optional<MoonshineModel> moonshineModelById(const QList<MoonshineModel> &models, QStringView id)
{
    for (const MoonshineModel &m : models) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

} // namespace tolvi::dictation
