#pragma once

#include <QCoroTask>
#include <QString>

namespace tolvi::shell {

// The program's version text as the platform reports it for the running
// program (the application object's version, which the entry sets from the
// build's version). Empty before load() and when the platform gives none.
// UI thread.
class AppVersion
{
public:
    static QString current() { return s_current; }
    // Never fails: anything going wrong leaves current() as it was.
    static QCoro::Task<void> load();

private:
    static inline QString s_current;
};

} // namespace tolvi::shell
