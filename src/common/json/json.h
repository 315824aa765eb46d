#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tolvi::json {

class Value;
class Object;

using Array = QList<Value>;

namespace detail {
template <typename T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>
    && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>
    && !std::same_as<T, wchar_t> && (std::is_signed_v<T> || sizeof(T) < sizeof(qint64));
}

// One JSON value. Integers and reals stay apart: 2 and 2.0 are different values
// and are written differently ("2" and "2.0").
//
// Copies are cheap (containers are shared, never changed once built). Nothing
// here recurses over the nesting: equality, the writers and destruction walk
// with explicit stacks, so a value of any depth is safe to handle.
class Value
{
public:
    enum class Type { Null, Bool, Int, Double, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    // Every signed integer type and the unsigned ones narrower than 64 bits
    // (qsizetype, int, uint, ...); an unsigned 64-bit value could not round-trip.
    template <detail::WholeNumber T>
    Value(T i) : m_data(qint64(i)) {}
    Value(double d) : m_data(d) {}
    Value(const QString &s) : m_data(s) {}
    Value(QString &&s) : m_data(std::move(s)) {}
    Value(QStringView s) : m_data(s.toString()) {}
    Value(const char16_t *s) : m_data(QString::fromUtf16(s)) {}
    Value(QLatin1StringView s) : m_data(QString(s)) {}
    Value(Array a);
    Value(Object o);
    // Pointers would otherwise turn into bool.
    Value(const char *) = delete;
    Value(const void *) = delete;

    Value(const Value &) = default;
    Value(Value &&other) noexcept : m_data(std::exchange(other.m_data, std::monostate{})) {}
    Value &operator=(const Value &) = default;
    Value &operator=(Value &&other) noexcept;
    ~Value();

    Type type() const { return Type(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    // Typed reads: the fallback when the value is of another type.
    bool toBool(bool fallback = false) const;
    qint64 toInt(qint64 fallback = 0) const;      // Int only; a Double is not an Int
    double toDouble(double fallback = 0) const;   // Int or Double
    QString toString(const QString &fallback = {}) const;
    const Array &toArray() const;                 // empty array when not an array
    const Object &toObject() const;               // empty object when not an object

    // Equality as JSON values: objects compare without regard to key order;
    // an Int never equals a Double.
    bool operator==(const Value &other) const;

private:
    // Moves the items of a container this value alone owns onto `out`, so that
    // the destructor can free a deep tree one level at a time.
    void releaseChildrenInto(std::vector<Value> &out);

    std::variant<std::monostate, bool, qint64, double, QString, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        m_data;
};

// A JSON object that keeps the order in which keys were first inserted.
// Setting an existing key replaces its value in place (the parser relies on this:
// a duplicate key keeps the first position and the last value).
class Object
{
public:
    using Entry = std::pair<QString, Value>;

    Object() = default;
    Object(std::initializer_list<Entry> entries);

    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    bool contains(QStringView key) const;
    // A null Value when the key is absent.
    const Value &value(QStringView key) const;
    const Value &operator[](QStringView key) const { return value(key); }
    void insert(const QString &key, Value value);
    void remove(QStringView key);
    QList<QString> keys() const;
    const QList<Entry> &entries() const { return m_entries; }

    auto begin() const { return m_entries.cbegin(); }
    auto end() const { return m_entries.cend(); }

    // Order-insensitive, like JSON equality.
    bool operator==(const Object &other) const;

private:
    friend class Value;

    qsizetype indexOf(QStringView key) const;
    void rebuildIndex();

    QList<Entry> m_entries;
    // Key → position, kept once the object is large enough that a linear scan
    // would make building or reading it quadratic (a record of thousands of
    // files); empty below that size.
    QHash<QString, qsizetype> m_index;
};

// Nesting deeper than this fails to parse: outside files must not be able to
// exhaust the stack of whoever walks the value afterwards.
inline constexpr int defaultMaxDepth = 256;

// Parses one JSON text (RFC 8259; leading and trailing white space allowed).
// Numbers without a fraction or exponent that fit in 64 bits are Int, others
// Double; a number beyond the range of a double is an error, one too small
// for it reads as zero. Strings may hold any UTF-16, lone surrogates written
// as \u escapes included. Throws ParseError naming `fileName` and the 1-based
// line of the fault; nesting deeper than `maxDepth` arrays and objects is one.
Value parse(QStringView text, const QString &fileName = {}, int maxDepth = defaultMaxDepth);
// Decodes strict UTF-8 first (a leading byte-order mark is skipped); bad bytes
// throw ParseError with the line they are on.
Value parseUtf8(const QByteArray &bytes, const QString &fileName = {}, int maxDepth = defaultMaxDepth);

// Sorted keys (UTF-16 code-unit order), two-space indentation, one item per line,
// final line feed; empty containers stay "{}" and "[]".
// All three writers throw UserError on a real that is not finite.
QString writeDeterministic(const Value &value);
// Insertion order, no white space (the form of JSON.stringify(v)).
QString writeCompact(const Value &value);
// Insertion order, two-space indentation, no final line feed (the form of
// JSON.stringify(v, null, 2)).
QString writeIndented(const Value &value);

// The number text every writer uses: "2.0" for an integral real below 1e21
// ("-0.0" for negative zero, so that it reads back as a real), otherwise the
// shortest ECMAScript form ("0.1", "1e-7", "1.5e-7", "1e+21"). Not finite
// values give "NaN", "Infinity" and "-Infinity", which no writer emits.
QString formatDouble(double value);
// A JSON string literal with the quotes: \" \\ \b \t \n \f \r escaped, other
// controls as \u00xx, a lone surrogate as \uxxxx (lower-case hex), everything
// else unchanged ("/" and non-ASCII included).
QString quote(QStringView text);

// A stored offset or count read leniently: an integer as it is, a real
// truncated toward zero; nothing for any other value or a number an int cannot
// hold (a silent wrap would put a mark somewhere else).
std::optional<int> truncatedInt(const Value &value);

} // namespace tolvi::json
