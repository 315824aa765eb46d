#include "testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tolvi::test {

QString fixture(const QString &relative)
{
    return QStringLiteral(TOLVI_FIXTURES_DIR "/") + relative;
}

QByteArray readFixture(const QString &relative)
{
    QFile f(fixture(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << relative.toStdString();
        return {};
    }
    return f.readAll();
}

} // namespace tolvi::test
