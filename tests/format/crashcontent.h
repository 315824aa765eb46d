#pragma once

#include <QByteArray>

// The two contents the crash writer alternates between. They differ in length
// and in every byte, so a torn file matches neither.
inline QByteArray crashContent(int which)
{
    return which == 0 ? QByteArray(300 * 1024, 'a') : QByteArray(700 * 1024, 'b');
}
