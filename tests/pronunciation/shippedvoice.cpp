/*
 * Loads a voice's asset tree into one DizioneData: the gzip lexicon is inflated and decoded, the
 * JSON files and tables are decoded as UTF-8, and the npz archive stays raw bytes. Each read goes
 * through one helper that throws, so a file that cannot be opened ends the load instead of leaving
 * its field empty.
 */
#include "shippedvoice.h"

#include <QDir>
#include <QFile>

#include <stdexcept>
#include <zlib.h>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation::test {

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

} // namespace

QByteArray gunzipBytes(const QByteArray &gz)
{
    z_stream s{};
    // 15 is zlib's largest window and the added 16 makes it expect a gzip header and trailer, so a
    // bare zlib stream is refused.
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        throw std::runtime_error("zlib would not start");
    QByteArray out;
    char buffer[1 << 16];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.constData()));
    s.avail_in = uInt(gz.size());
    int rc = Z_OK;
    // A cut stream leaves the loop too: with no input left, inflate stops returning Z_OK without
    // having reached Z_STREAM_END.
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef *>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - s.avail_out));
    }
    // inflate stops at the end of the first gzip member, so a second member would also count as
    // left over.
    const uInt left = s.avail_in;
    inflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("the lexicon is not a whole gzip stream");
    if (left != 0)
        throw std::runtime_error("bytes follow the lexicon's gzip stream");
    return out;
}

QString gunzipText(const QByteArray &gz)
{
    return QString::fromUtf8(gunzipBytes(gz));
}

DizioneData voiceData(const QString &treeRoot)
{
    const QDir model(treeRoot + u"/model"_s);
    const QDir tables(treeRoot + u"/dizione"_s);
    DizioneData data;
    data.lexiconText = gunzipText(bytesOf(model.filePath(u"lexicon.tsv.gz"_s)));
    data.alignJson = QString::fromUtf8(bytesOf(model.filePath(u"align.json"_s)));
    data.homographsJson = QString::fromUtf8(bytesOf(model.filePath(u"homographs.json"_s)));
    data.g2pJson = QString::fromUtf8(bytesOf(model.filePath(u"g2p.json"_s)));
    data.g2pNpz = bytesOf(model.filePath(u"g2p.npz"_s));
    for (const QString &name : tables.entryList({u"*.txt"_s}, QDir::Files))
        data.tables.insert(name, QString::fromUtf8(bytesOf(tables.filePath(name))));
    return data;
}

} // namespace tolvi::pronunciation::test
