#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>
#include <vector>

namespace tolvi::voices {

// The empty item of a message: no value.
struct Absent
{
    bool operator==(const Absent &) const = default;
};

// Where a worker side receives its messages.
struct InboxHandle
{
    qint64 id = -1;
    bool operator==(const InboxHandle &) const = default;
};

struct MessageItem;
using Message = std::vector<MessageItem>;

// One item of a message between an engine and its worker. The float and byte
// buffers are implicitly shared, so handing one on moves it without a copy.
struct MessageItem
    : std::variant<QString, qint64, double, bool, Absent, Message, QList<float>, QByteArray, InboxHandle>
{
    using variant::variant;
    MessageItem(int value) : variant(qint64(value)) {}
    MessageItem(const char *) = delete; // a text item is a QString, never a pointer taken for a bool

    bool isAbsent() const { return std::holds_alternative<Absent>(*this); }
    template<typename T>
    const T *get() const
    {
        return std::get_if<T>(this);
    }
};

// A text, or absent for none.
inline MessageItem textOrAbsent(const std::optional<QString> &text)
{
    return text ? MessageItem(*text) : MessageItem(Absent{});
}

} // namespace tolvi::voices
