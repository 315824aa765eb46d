#pragma once

#include <QCoroTask>
#include <QString>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace tolvi::test {

// Runs a task to its end on the event loop and returns its value or rethrows
// its exception here. QCoro::waitFor never returns when the awaited task
// throws, so the exception is caught inside a coroutine of our own first.
template<typename T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

template<typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(captureVoid(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(captureInto(std::move(task), &value, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

// The message of the UserError the task throws; fails the test when it
// throws nothing.
template<typename E, typename T>
QString awaitError(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &e) {
        return e.message();
    }
    ADD_FAILURE() << "expected an error";
    return {};
}

// Runs an operation to its end and swallows its value or error, for tests
// where only that it ends matters.
template<typename T>
QCoro::Task<void> ending(QCoro::Task<T> operation)
{
    try {
        co_await std::move(operation);
    } catch (...) {
    }
}

} // namespace tolvi::test
