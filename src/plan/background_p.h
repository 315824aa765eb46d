#pragma once

#include <QCoroTask>

#include <utility>

namespace tolvi::plan {

// Runs a holder's own follow-up work (a reload after a stream event) that no
// caller awaits: its failure has nobody to reach, and the state it would have
// published is left as it was.
inline QCoro::Task<void> swallow(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace tolvi::plan
