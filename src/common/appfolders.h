#pragma once

#include <QString>

namespace tolvi {

// The folders the application keeps its files in. When the environment
// variable TOLVI_HOME is set (and not empty), all of them move below it:
// support = $TOLVI_HOME/support, documents = $TOLVI_HOME/Documents,
// cache = $TOLVI_HOME/cache, temp = $TOLVI_HOME/tmp, so that tests and
// benchmarks never touch a real home. Otherwise they come from
// QStandardPaths. Every folder is created on first use; each function throws
// UserError when its folder cannot be created. Paths are absolute, with '/'
// separators and no trailing slash.
class AppFolders
{
public:
    // The application-support folder: the database, preferences and models.
    static QString support();
    // The user's documents folder (projects live below it by default).
    static QString documents();
    static QString cache();
    static QString temp();

    // The redirect in effect, made absolute; empty when TOLVI_HOME is unset.
    static QString home();
};

} // namespace tolvi
