/*
 * Builds asset paths from a fixed folder and bare file names and reads them through an AssetReader
 * into one value. Apart from the model, a file is read only when its name is in one of the two
 * lists, and that name is also its key in the result.
 */
#include "pronunciation/voice/zezuzezoassets.h"

#include "common/assets/assetreader.h"

#include <exception>

namespace tolvi::pronunciation {

const QStringList &ZezuZezoAssets::dataFileNames()
{
    // The voice's front end looks these files up by the same literal names, so a name changed here
    // has to change there too.
    static const QStringList names{QStringLiteral("lexicon.tsv.gz"), QStringLiteral("align.json"),
                                   QStringLiteral("homographs.json"), QStringLiteral("g2p.json"),
                                   QStringLiteral("g2p.npz")};
    return names;
}

const QStringList &ZezuZezoAssets::textFileNames()
{
    static const QStringList names{
        QStringLiteral("abbreviations.txt"),   QStringLiteral("chat.txt"),    QStringLiteral("endings.txt"),
        QStringLiteral("exceptions.txt"),      QStringLiteral("function_words.txt"),
        QStringLiteral("homograph_rules.txt"), QStringLiteral("letters.txt"), QStringLiteral("phrases.txt"),
        QStringLiteral("units.txt")};
    return names;
}

ZezuZezoAssets ZezuZezoAssets::fromBundle(const AssetReader &reader)
{
    const QString model = folder.toString() + QStringLiteral("/model/");
    const QString tables = folder.toString() + QStringLiteral("/dizione/");
    ZezuZezoAssets assets;
    assets.model = reader.bytes(QString(model + modelFile.toString()));
    for (const QString &name : dataFileNames())
        assets.dataFiles.insert(name, reader.bytes(QString(model + name)));
    for (const QString &name : textFileNames())
        assets.textFiles.insert(name, reader.text(QString(tables + name)));
    return assets;
}

bool ZezuZezoAssets::inBundle(const AssetReader &reader)
{
    // One small read stands for the whole bundle: true does not promise that the model or the
    // tables can be read.
    try {
        reader.bytes(QString(folder.toString() + QStringLiteral("/model/g2p.json")));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace tolvi::pronunciation
