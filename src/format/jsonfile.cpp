#include "jsonfile.h"

#include "common/errors.h"

namespace tolvi::format {

namespace {

// The line on which the top-level value starts, so that a refusal points at it.
int firstValueLine(const QByteArray &bytes)
{
    int line = 1;
    for (char c : bytes) {
        if (c == '\n')
            ++line;
        else if (c != ' ' && c != '\t' && c != '\r')
            return line;
    }
    return line;
}

} // namespace

json::Object parseJsonObjectFile(const QByteArray &bytes, const QString &fileName)
{
    const json::Value value = json::parseUtf8(bytes, fileName);
    if (!value.isObject())
        throw ParseError(fileName, firstValueLine(bytes),
                         QStringLiteral("the file must hold one JSON object"));
    return value.toObject();
}

} // namespace tolvi::format
