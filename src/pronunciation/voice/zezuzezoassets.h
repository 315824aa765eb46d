#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tolvi {
class AssetReader;
}

namespace tolvi::pronunciation {

// The built-in voice's files, read from the application's assets: the speech
// model, the five model data files by bare name and the nine text tables by
// bare name.
struct ZezuZezoAssets
{
    QByteArray model;
    QHash<QString, QByteArray> dataFiles;
    QHash<QString, QString> textFiles;

    static constexpr QStringView folder = u"packages/tolvi_zezuzezo/assets";
    static constexpr QStringView modelFile = u"zezu-zezo.ort";
    // In the order they are read.
    static const QStringList &dataFileNames();
    static const QStringList &textFileNames();

    // One file after the other: the model and the data files under "/model/"
    // as bytes, the tables under "/dizione/" as strict UTF-8. The first file
    // that cannot be read fails the whole load with the reader's UserError.
    static ZezuZezoAssets fromBundle(const AssetReader &reader);
    // Whether ".../model/g2p.json" can be read; false on any failure.
    static bool inBundle(const AssetReader &reader);
};

} // namespace tolvi::pronunciation
