#include "fakenarration.h"

namespace tolvi::doubles {

QCoro::Task<void> FakeReadAloud::playPages(QList<narration::PageLoader> loaders, QString title)
{
    const int reading = ++m_reading;
    titles << title;
    for (int i = 0; i < loaders.size(); ++i) {
        if (reading != m_reading)
            co_return;
        auto loading = loaders[i]();
        const std::optional<narration::ReadAloudPage> page = co_await loading;
        if (reading != m_reading)
            co_return;
        if (page)
            read << page->docId;
        else
            skipped << i;
    }
}

} // namespace tolvi::doubles
