#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

// The reader of the network's weights: a zip archive of stored NumPy .npy
// arrays, read by walking its local headers. Only what the network needs is
// read: little-endian float32 arrays in C order.
namespace tolvi::pronunciation {

struct NpArray
{
    QList<qint64> shape;      // outermost dimension first
    std::vector<float> values; // row-major, the product of the shape (1 when empty)
};

// Array names without ".npy". Throws normaliser::FormatError for a compressed
// entry, a data descriptor, a name that is not UTF-8 or an entry that is not a
// float32 .npy array, and normaliser::RangeError for anything that runs past
// the end of the bytes. The central directory is never read.
QHash<QString, NpArray> readNpz(const QByteArray &bytes);

// One .npy array; `name` only serves the messages.
NpArray readNpy(QByteArrayView bytes, const QString &name);

} // namespace tolvi::pronunciation
