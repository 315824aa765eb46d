/*
 * Reads JSON text into a tree of values, gives typed access to that tree and writes it back in
 * three styles. Parsing, writing, comparing and freeing use explicit stacks instead of recursion,
 * so deep nesting does not use up the machine stack. Arrays and objects sit behind shared
 * pointers, and the typed readers return a fallback when the type does not match. Objects keep
 * insertion order and gain a hash of their keys once they are large. Failures leave as ParseError
 * with a line, or as UserError when a value cannot be written.
 */
#include "json.h"

#include "common/errors.h"
#include "common/text/utf8.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tolvi::json {

namespace {

// Gives a missing key a value to refer to: the lookups return references, so the fallback has to
// live as long as the program. The empty array and object below serve the same need.
const Value &nullValue()
{
    static const Value v;
    return v;
}

const Array &emptyArray()
{
    static const Array a;
    return a;
}

const Object &emptyObject()
{
    static const Object o;
    return o;
}

// Below this size a linear scan beats building a hash of the keys.
constexpr qsizetype hashFrom = 16;

bool codeUnitLess(const QString &a, const QString &b)
{
    // Spelled out rather than left to QString's operator<, because the order is
    // part of the stored bytes: UTF-16 code units, so an astral key (a high
    // surrogate D800..DBFF) sorts before U+E000..U+FFFF.
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

} // namespace

// ---------------------------------------------------------------------------
// Value

Value::Value(Array a) : m_data(std::make_shared<Array>(std::move(a))) {}

Value::Value(Object o) : m_data(std::make_shared<Object>(std::move(o))) {}

// The source is left holding monostate instead of a spent pointer, so it no longer counts as an
// array or object.
Value &Value::operator=(Value &&other) noexcept
{
    if (this != &other)
        m_data = std::exchange(other.m_data, std::monostate{});
    return *this;
}

Value::~Value()
{
    if (!isArray() && !isObject())
        return;
    // A nested chain freed by the members' own destructors would recurse once per
    // level; a value built in code (or parsed with a raised depth cap) may be far
    // deeper than the stack allows.
    std::vector<Value> pending;
    releaseChildrenInto(pending);
    // For [[[1]]] the root hands over its child array, which in turn hands over the innermost one.
    // By the time v dies, a container it alone owned has no nested containers left to free, and a
    // shared one merely loses a holder.
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        v.releaseChildrenInto(pending);
    }
}

void Value::releaseChildrenInto(std::vector<Value> &out)
{
    auto takeContainer = [&out](Value &child) {
        if (child.isArray() || child.isObject())
            out.push_back(std::move(child));
    };
    // isDetached() matters as well as the pointer count: the list is implicitly shared, and
    // iterating it for writing while another copy exists would first clone the items.
    if (auto *array = std::get_if<std::shared_ptr<Array>>(&m_data)) {
        // Only a container nobody else holds may be taken apart.
        if (*array && array->use_count() == 1 && (*array)->isDetached()) {
            for (Value &child : **array)
                takeContainer(child);
        }
    } else if (auto *object = std::get_if<std::shared_ptr<Object>>(&m_data)) {
        if (*object && object->use_count() == 1 && (*object)->m_entries.isDetached()) {
            for (Object::Entry &entry : (*object)->m_entries)
                takeContainer(entry.second);
        }
    }
}

bool Value::toBool(bool fallback) const
{
    const bool *b = std::get_if<bool>(&m_data);
    return b ? *b : fallback;
}

qint64 Value::toInt(qint64 fallback) const
{
    const qint64 *i = std::get_if<qint64>(&m_data);
    return i ? *i : fallback;
}

double Value::toDouble(double fallback) const
{
    if (const double *d = std::get_if<double>(&m_data))
        return *d;
    if (const qint64 *i = std::get_if<qint64>(&m_data))
        return double(*i);
    return fallback;
}

QString Value::toString(const QString &fallback) const
{
    const QString *s = std::get_if<QString>(&m_data);
    return s ? *s : fallback;
}

const Array &Value::toArray() const
{
    const auto *a = std::get_if<std::shared_ptr<Array>>(&m_data);
    return a && *a ? **a : emptyArray();
}

const Object &Value::toObject() const
{
    const auto *o = std::get_if<std::shared_ptr<Object>>(&m_data);
    return o && *o ? **o : emptyObject();
}

namespace {

// Walks two values side by side with an explicit list of pairs still to compare.
class Comparison
{
public:
    bool values(const Value &a, const Value &b)
    {
        m_todo.emplace_back(&a, &b);
        return run();
    }

    bool objects(const Object &a, const Object &b)
    {
        return pushObjects(a, b) && run();
    }

private:
    bool run()
    {
        while (!m_todo.empty()) {
            auto [a, b] = m_todo.back();
            m_todo.pop_back();
            // Int and Double are distinct types, so 1 and 1.0 are unequal.
            if (a->type() != b->type())
                return false;
            switch (a->type()) {
            case Value::Type::Null:
                break;
            case Value::Type::Bool:
                if (a->toBool() != b->toBool())
                    return false;
                break;
            case Value::Type::Int:
                if (a->toInt() != b->toInt())
                    return false;
                break;
            case Value::Type::Double:
                // Ordinary floating-point comparison: 0.0 equals -0.0, and NaN differs from itself
                // unless the shortcut for one shared container skips it.
                if (a->toDouble() != b->toDouble())
                    return false;
                break;
            case Value::Type::String:
                if (a->toString() != b->toString())
                    return false;
                break;
            case Value::Type::Array: {
                const Array &x = a->toArray();
                const Array &y = b->toArray();
                if (x.size() != y.size())
                    return false;
                if (&x == &y)
                    break;
                for (qsizetype i = 0; i < x.size(); ++i)
                    m_todo.emplace_back(&x[i], &y[i]);
                break;
            }
            case Value::Type::Object:
                if (!pushObjects(a->toObject(), b->toObject()))
                    return false;
                break;
            }
        }
        return true;
    }

    // Entry order does not matter. Keys are unique within an object, so equal sizes plus each key
    // of x being found in y means the key sets match. The values are queued, not compared here, so
    // returning true means no difference yet.
    bool pushObjects(const Object &x, const Object &y)
    {
        if (x.size() != y.size())
            return false;
        if (&x == &y)
            return true;
        for (const Object::Entry &e : x) {
            if (!y.contains(e.first))
                return false;
            m_todo.emplace_back(&e.second, &y.value(e.first));
        }
        return true;
    }

    // Pointers into the two operands, which must stay unchanged until run() ends.
    std::vector<std::pair<const Value *, const Value *>> m_todo;
};

} // namespace

bool Value::operator==(const Value &other) const
{
    return Comparison().values(*this, other);
}

// ---------------------------------------------------------------------------
// Object

Object::Object(std::initializer_list<Entry> entries)
{
    for (const Entry &e : entries)
        insert(e.first, e.second);
}

// m_index is either empty or holds the position of each key; an empty one means the object is
// small enough to scan. Returns -1 for an absent key.
qsizetype Object::indexOf(QStringView key) const
{
    if (!m_index.isEmpty())
        return m_index.value(key.toString(), -1);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key)
            return i;
    }
    return -1;
}

void Object::rebuildIndex()
{
    m_index.clear();
    if (m_entries.size() < hashFrom)
        return;
    m_index.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries[i].first, i);
}

bool Object::contains(QStringView key) const
{
    return indexOf(key) >= 0;
}

// A missing key and a stored null look the same here; contains() tells them apart. The reference
// lasts until the object is next changed.
const Value &Object::value(QStringView key) const
{
    qsizetype i = indexOf(key);
    return i >= 0 ? m_entries[i].second : nullValue();
}

void Object::insert(const QString &key, Value value)
{
    const qsizetype i = indexOf(key);
    if (i >= 0) {
        m_entries[i].second = std::move(value);
        return;
    }
    m_entries.emplace_back(key, std::move(value));
    // Adding the 16th key builds the whole index; from then on a new key adds just its own
    // position, which is the last one.
    if (!m_index.isEmpty())
        m_index.insert(key, m_entries.size() - 1);
    else if (m_entries.size() >= hashFrom)
        rebuildIndex();
}

void Object::remove(QStringView key)
{
    const qsizetype i = indexOf(key);
    if (i >= 0) {
        m_entries.removeAt(i);
        // Entries behind the removed one have moved down by one, so the stored positions are
        // stale: after removing position 2, the entry at 5 is at 4.
        rebuildIndex();
    }
}

QList<QString> Object::keys() const
{
    QList<QString> out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out.append(e.first);
    return out;
}

bool Object::operator==(const Object &other) const
{
    return Comparison().objects(*this, other);
}

// ---------------------------------------------------------------------------
// Numbers and strings

QString formatDouble(double value)
{
    // These three spellings are not JSON; the writer refuses such numbers and uses the text in its
    // error message.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");

    // The shortest digits that read back to the same double, as d.ddde±x.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    Q_ASSERT(ec == std::errc());
    const char *p = buf;
    QString out;
    if (*p == '-') {
        out += u'-';
        ++p;
    }
    // The significant digits without the point: 150 arrives as 1.5e+02 and leaves 15 here with
    // exponent 2.
    QByteArray digits;
    while (p < end && *p != 'e') {
        if (*p != '.')
            digits += *p;
        ++p;
    }
    int exponent = 0;
    // from_chars() does not accept a leading plus sign, so it is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

    // The ECMAScript Number::toString rule, with n the position of the decimal
    // point relative to the digits (value = 0.digits × 10^n).
    const qsizetype k = digits.size();
    const int n = exponent + 1;
    // Whole numbers up to 21 digits: 150 has digits 15 and n = 3, so one zero is added to make
    // 150.0. The trailing .0 goes beyond the ECMAScript form and makes readNumber() return a
    // Double again, not an Int. Zero has k = n = 1 and becomes 0.0.
    if (k <= n && n <= 21) {
        out += QLatin1StringView(digits);
        out += QString(n - k, u'0');
        out += QLatin1StringView(".0");
    } else if (0 < n && n <= 21) {
        out += QLatin1StringView(digits.left(n));
        out += u'.';
        out += QLatin1StringView(digits.mid(n));
    } else if (-6 < n && n <= 0) {
        // 1e-06 has n = -5, which puts five zeros after the point: 0.000001.
        out += QLatin1StringView("0.");
        out += QString(-n, u'0');
        out += QLatin1StringView(digits);
    } else {
        // Exponent form, first digit before the point: 1e21 has n = 22 and gives 1e+21, and 1e-7
        // has n = -6 and gives 1e-7. The e alone marks it as a Double for the parser, so no .0 is
        // needed.
        out += QChar(u'0' + (digits[0] - '0'));
        if (k > 1) {
            out += u'.';
            out += QLatin1StringView(digits.mid(1));
        }
        out += u'e';
        out += n - 1 >= 0 ? u'+' : u'-';
        out += QString::number(std::abs(n - 1));
    }
    return out;
}

namespace {

void appendHex4(QString &out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1StringView("\\u");
    out += QChar(char16_t(hex[(unit >> 12) & 0xF]));
    out += QChar(char16_t(hex[(unit >> 8) & 0xF]));
    out += QChar(char16_t(hex[(unit >> 4) & 0xF]));
    out += QChar(char16_t(hex[unit & 0xF]));
}

// plainFrom marks the start of the run not yet copied, so ordinary text goes over in slices. For
// a"b the quote at index 1 copies a, moves plainFrom to 2 and adds the escape; b follows after the
// loop.
void appendQuoted(QString &out, QStringView text)
{
    out += u'"';
    const qsizetype n = text.size();
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        const bool high = QChar::isHighSurrogate(c);
        const bool low = QChar::isLowSurrogate(c);
        if (c >= 0x20 && c != u'"' && c != u'\\' && !high && !low)
            continue;
        // A proper surrogate pair is one character and stays in the plain run; both halves are
        // stepped over so that the low one is not taken for a lone surrogate.
        if (high && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        out += text.mid(plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case u'"': out += QLatin1StringView("\\\""); break;
        case u'\\': out += QLatin1StringView("\\\\"); break;
        case u'\b': out += QLatin1StringView("\\b"); break;
        case u'\t': out += QLatin1StringView("\\t"); break;
        case u'\n': out += QLatin1StringView("\\n"); break;
        case u'\f': out += QLatin1StringView("\\f"); break;
        case u'\r': out += QLatin1StringView("\\r"); break;
        default: appendHex4(out, c); break; // other controls and lone surrogates
        }
    }
    out += text.mid(plainFrom);
    out += u'"';
}

} // namespace

QString quote(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

enum class Style { Deterministic, Compact, Indented };

void appendScalar(QString &out, const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: out += QLatin1StringView("null"); break;
    case Value::Type::Bool: out += v.toBool() ? QLatin1StringView("true") : QLatin1StringView("false"); break;
    case Value::Type::Int: out += QString::number(v.toInt()); break;
    case Value::Type::Double: {
        const double d = v.toDouble();
        // JSON has no form for NaN or infinities, so writing stops with an error and the partial
        // text is dropped.
        if (!std::isfinite(d))
            throw UserError(QStringLiteral(
                "The data could not be written as JSON because it holds a number that is not finite (%1); "
                "replace it with a finite number or leave it out.")
                                .arg(formatDouble(d)));
        out += formatDouble(d);
        break;
    }
    case Value::Type::String: appendQuoted(out, v.toString()); break;
    case Value::Type::Array:
    case Value::Type::Object: Q_UNREACHABLE(); break;
    }
}

void appendIndent(QString &out, qsizetype levels)
{
    out += QString(2 * levels, u' ');
}

// Each open container has a frame with the position of its next child, and the loop serves the top
// frame until that is used up. The frames point into root, which has to stay unchanged meanwhile.
// Key order is sorted in the deterministic style and insertion order in the others.
QString write(const Value &root, Style style)
{
    struct Frame {
        const Array *array = nullptr;
        const Object *object = nullptr;
        std::vector<qsizetype> order; // sorted entry positions (deterministic objects)
        qsizetype next = 0;
        qsizetype count = 0;
    };
    const bool pretty = style != Style::Compact;
    QString out;
    std::vector<Frame> stack;

    // Writes a scalar or an empty container whole; opens a non-empty one.
    auto begin = [&](const Value &v) {
        if (v.isArray()) {
            const Array &a = v.toArray();
            if (a.isEmpty()) {
                out += QLatin1StringView("[]");
                return;
            }
            out += u'[';
            Frame f;
            f.array = &a;
            f.count = a.size();
            stack.push_back(std::move(f));
        } else if (v.isObject()) {
            const Object &o = v.toObject();
            if (o.isEmpty()) {
                out += QLatin1StringView("{}");
                return;
            }
            out += u'{';
            Frame f;
            f.object = &o;
            f.count = o.size();
            // Sorts positions instead of entries, which leaves the const object untouched: for
            // keys b, a the order becomes 1, 0.
            if (style == Style::Deterministic) {
                f.order.resize(std::size_t(f.count));
                for (qsizetype i = 0; i < f.count; ++i)
                    f.order[std::size_t(i)] = i;
                const auto &entries = o.entries();
                std::sort(f.order.begin(), f.order.end(), [&entries](qsizetype x, qsizetype y) {
                    return codeUnitLess(entries[x].first, entries[y].first);
                });
            }
            stack.push_back(std::move(f));
        } else {
            appendScalar(out, v);
        }
    };

    begin(root);
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next == f.count) {
            const bool isObject = f.object != nullptr;
            // Popped before indenting, so the closing bracket lines up with the line that opened
            // the container: at the root the stack is empty and the indent is zero.
            stack.pop_back();
            if (pretty) {
                out += u'\n';
                appendIndent(out, qsizetype(stack.size()));
            }
            out += isObject ? u'}' : u']';
            continue;
        }
        if (f.next > 0)
            out += u',';
        if (pretty) {
            out += u'\n';
            appendIndent(out, qsizetype(stack.size()));
        }
        const Value *child;
        if (f.object) {
            // An empty order means the style keeps insertion order; a sorted frame has at least
            // one entry, because begin() writes empty objects whole.
            const qsizetype i = f.order.empty() ? f.next : f.order[std::size_t(f.next)];
            const Object::Entry &e = f.object->entries()[i];
            appendQuoted(out, e.first);
            out += pretty ? QLatin1StringView(": ") : QLatin1StringView(":");
            child = &e.second;
        } else {
            child = &(*f.array)[f.next];
        }
        ++f.next;
        begin(*child); // may push, so `f` is not used after this
    }
    if (style == Style::Deterministic)
        out += u'\n';
    return out;
}

} // namespace

QString writeDeterministic(const Value &value)
{
    return write(value, Style::Deterministic);
}

QString writeCompact(const Value &value)
{
    return write(value, Style::Compact);
}

QString writeIndented(const Value &value)
{
    return write(value, Style::Indented);
}

// ---------------------------------------------------------------------------
// Parser

namespace {

// Iterative, with an explicit stack of open containers, so that the depth cap
// (not the machine stack) is the only limit on nesting.
class Parser
{
public:
    Parser(QStringView text, const QString &fileName, int maxDepth)
        : m_text(text)
        , m_fileName(fileName)
        , m_maxDepth(maxDepth)
    {
    }

    Value run();

private:
    struct Frame {
        bool isObject = false;
        Array items;
        Object object; // a repeated key keeps its first position and takes the last value
        QString key;
    };

    [[noreturn]] void fail(qsizetype at, const QString &reason) const;
    bool atEnd() const { return m_pos >= m_text.size(); }
    char16_t peek() const { return m_text[m_pos].unicode(); }
    void skipWhiteSpace();
    void readKey(Frame &f);
    Value readScalar();
    QString readString();
    Value readNumber();
    QString describeHere() const;

    QStringView m_text;
    const QString &m_fileName;
    int m_maxDepth;
    qsizetype m_pos = 0;
};

// The line is counted here, on failure, rather than kept up while reading. A CR LF pair counts
// once, at its LF, and a lone CR counts by itself.
void Parser::fail(qsizetype at, const QString &reason) const
{
    int line = 1;
    const qsizetype end = std::min(at, m_text.size());
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = m_text[i].unicode();
        if (c == u'\n' || (c == u'\r' && (i + 1 >= m_text.size() || m_text[i + 1] != u'\n')))
            ++line;
    }
    throw ParseError(m_fileName, line, reason);
}

QString Parser::describeHere() const
{
    if (atEnd())
        return QStringLiteral("the end of the text");
    char32_t c = peek();
    qsizetype units = 1;
    if (QChar::isHighSurrogate(c) && m_pos + 1 < m_text.size() && m_text[m_pos + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(char16_t(c), m_text[m_pos + 1].unicode());
        units = 2;
    }
    // Invisible characters (controls, a stray byte-order mark) by their number.
    if (!QChar::isPrint(c) || QChar::isSpace(c))
        return QStringLiteral("the character U+%1").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
    return u'\u201C' + m_text.mid(m_pos, units).toString() + u'\u201D';
}

void Parser::skipWhiteSpace()
{
    while (!atEnd()) {
        const char16_t c = peek();
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
            return;
        ++m_pos;
    }
}

// Called right after an opening brace or a comma, and leaves m_pos behind the colon so that the
// main loop can read the value. That is why {"a":1,} fails here: the comma demands another key.
void Parser::readKey(Frame &f)
{
    skipWhiteSpace();
    if (atEnd() || peek() != u'"')
        fail(m_pos, QStringLiteral("expected a key in double quotes but found %1").arg(describeHere()));
    f.key = readString();
    skipWhiteSpace();
    if (atEnd() || peek() != u':')
        fail(m_pos, QStringLiteral("expected \u201C:\u201D after the key but found %1").arg(describeHere()));
    ++m_pos;
}

// The outer loop reads one value or opens a container; the inner loop puts a finished value where
// it belongs. In {"a":[1,2]} the 2 is appended, the bracket turns the array into the finished
// value, that is inserted under a, and the brace finishes the object, which is returned once the
// stack is empty.
Value Parser::run()
{
    std::vector<Frame> stack;
    for (;;) {
        skipWhiteSpace();
        if (atEnd()) {
            fail(m_pos, stack.empty() && m_text.trimmed().isEmpty()
                            ? QStringLiteral("there is no JSON value in it (the text is empty)")
                            : QStringLiteral("the text ends where a value was expected"));
        }
        Value v;
        const char16_t c = peek();
        if (c == u'[' || c == u'{') {
            // Checked before opening, empty containers included: with a cap of 2, [[1]] passes and
            // [[[]]] fails at its third bracket.
            if (qsizetype(stack.size()) >= m_maxDepth)
                fail(m_pos, QStringLiteral("the JSON is nested too deeply (more than %1 levels of arrays "
                                           "and objects)")
                                .arg(m_maxDepth));
            ++m_pos;
            Frame f;
            f.isObject = c == u'{';
            skipWhiteSpace();
            // An empty container is finished on the spot; once pushed, it would demand a first
            // item or key.
            if (!atEnd() && peek() == (f.isObject ? u'}' : u']')) {
                ++m_pos;
                v = f.isObject ? Value(Object()) : Value(Array());
            } else {
                stack.push_back(std::move(f));
                if (stack.back().isObject)
                    readKey(stack.back());
                continue;
            }
        } else {
            v = readScalar();
        }

        // Hand the finished value to its container, closing every container
        // that ends right after it.
        for (;;) {
            if (stack.empty()) {
                skipWhiteSpace();
                if (!atEnd())
                    fail(m_pos, QStringLiteral("unexpected %1 after the end of the JSON value").arg(describeHere()));
                return v;
            }
            Frame &f = stack.back();
            if (f.isObject)
                f.object.insert(f.key, std::move(v));
            else
                f.items.append(std::move(v));
            skipWhiteSpace();
            const char16_t close = f.isObject ? u'}' : u']';
            if (!atEnd() && peek() == u',') {
                ++m_pos;
                if (f.isObject)
                    readKey(f);
                break;
            }
            if (!atEnd() && peek() == close) {
                ++m_pos;
                // The contents are moved out before pop_back(), which destroys the frame f refers
                // to.
                v = f.isObject ? Value(std::move(f.object)) : Value(std::move(f.items));
                stack.pop_back();
                continue;
            }
            fail(m_pos, f.isObject
                            ? QStringLiteral("expected \u201C,\u201D or \u201C}\u201D after a value in an object but "
                                             "found %1")
                                  .arg(describeHere())
                            : QStringLiteral("expected \u201C,\u201D or \u201C]\u201D after an item of an array but "
                                             "found %1")
                                  .arg(describeHere()));
        }
    }
}

Value Parser::readScalar()
{
    const char16_t c = peek();
    if (c == u'"')
        return readString();
    if (c == u'-' || (c >= u'0' && c <= u'9'))
        return readNumber();
    static const struct {
        QStringView word;
        Value (*make)();
    } words[] = {
        {u"true", [] { return Value(true); }},
        {u"false", [] { return Value(false); }},
        {u"null", [] { return Value(); }},
    };
    for (const auto &w : words) {
        // Just the prefix is matched: truex yields true, and the leftover x is then reported by
        // run().
        if (m_text.mid(m_pos).startsWith(w.word)) {
            m_pos += w.word.size();
            return w.make();
        }
    }
    fail(m_pos, QStringLiteral("expected a value but found %1").arg(describeHere()));
}

// m_pos is on the opening quote and ends behind the closing one. Plain text is copied in slices
// from plainFrom, which is reset after each escape. An unclosed string is reported at its start,
// since the end of the text says little about where it went wrong.
QString Parser::readString()
{
    const qsizetype start = m_pos;
    ++m_pos; // the opening quote
    QString out;
    qsizetype plainFrom = m_pos;
    for (;;) {
        if (atEnd())
            fail(start, QStringLiteral("a string is not closed before the end of the text"));
        const char16_t c = peek();
        if (c == u'"') {
            out += m_text.mid(plainFrom, m_pos - plainFrom);
            ++m_pos;
            return out;
        }
        if (c < 0x20)
            fail(m_pos, QStringLiteral("a string holds the control character U+%1, which must be written as "
                                       "an escape such as \\n")
                            .arg(QString::number(c, 16).toUpper().rightJustified(4, u'0')));
        if (c != u'\\') {
            ++m_pos;
            continue;
        }
        out += m_text.mid(plainFrom, m_pos - plainFrom);
        const qsizetype escape = m_pos;
        ++m_pos;
        // A backslash can be the last character of the text; peek() would then read past the end.
        if (atEnd())
            fail(start, QStringLiteral("a string is not closed before the end of the text"));
        const char16_t e = peek();
        ++m_pos;
        switch (e) {
        case u'"': out += u'"'; break;
        case u'\\': out += u'\\'; break;
        case u'/': out += u'/'; break;
        case u'b': out += u'\b'; break;
        case u'f': out += u'\f'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'u': {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const char16_t h = atEnd() ? 0 : peek();
                int digit;
                if (h >= u'0' && h <= u'9')
                    digit = h - u'0';
                else if (h >= u'a' && h <= u'f')
                    digit = h - u'a' + 10;
                else if (h >= u'A' && h <= u'F')
                    digit = h - u'A' + 10;
                else
                    fail(escape, QStringLiteral("\u201C\\u\u201D in a string must be followed by four hex digits"));
                // Shifts the earlier digits up by four bits: 0041 goes 0, 0, 4, 65, which is A.
                unit = char16_t(unit * 16 + digit);
                ++m_pos;
            }
            // Surrogates stay as written: a pair of escapes makes one astral
            // character, and a lone one is kept, as JSON allows.
            out += QChar(unit);
            break;
        }
        default:
            fail(escape, QStringLiteral("\u201C\\%1\u201D is not a valid escape in a string").arg(QChar(e)));
        }
        plainFrom = m_pos;
    }
}

// Checks the JSON grammar by hand first, because from_chars() is more lenient and would take forms
// such as 01 or 1.e5. Without a fraction or exponent the result is an Int if it fits; otherwise it
// is a Double.
Value Parser::readNumber()
{
    const qsizetype start = m_pos;
    auto digitAt = [this](qsizetype i) {
        return i < m_text.size() && m_text[i] >= u'0' && m_text[i] <= u'9';
    };
    // Throws through fail(). The quoted text runs on past the faulty spot over characters that can
    // belong to a number, to about 40, so 01.5 is shown whole.
    auto bad = [&] {
        qsizetype end = m_pos;
        while (end < m_text.size() && end - start < 40
               && (digitAt(end) || m_text[end] == u'.' || m_text[end] == u'e' || m_text[end] == u'E'
                   || m_text[end] == u'+' || m_text[end] == u'-'))
            ++end;
        fail(start, QStringLiteral("\u201C%1\u201D is not a valid JSON number")
                        .arg(m_text.mid(start, std::max<qsizetype>(end - start, 1))));
    };

    if (peek() == u'-')
        ++m_pos;
    if (!digitAt(m_pos))
        bad();
    const qsizetype intStart = m_pos;
    if (m_text[m_pos] == u'0') {
        ++m_pos;
        if (digitAt(m_pos))
            bad(); // leading zeros
    } else {
        while (digitAt(m_pos))
            ++m_pos;
    }
    const qsizetype intEnd = m_pos;
    qsizetype fracStart = -1, fracEnd = -1;
    bool integral = true;
    if (!atEnd() && peek() == u'.') {
        integral = false;
        ++m_pos;
        if (!digitAt(m_pos))
            bad();
        fracStart = m_pos;
        while (digitAt(m_pos))
            ++m_pos;
        fracEnd = m_pos;
    }
    qint64 exponent = 0;
    if (!atEnd() && (peek() == u'e' || peek() == u'E')) {
        integral = false;
        ++m_pos;
        bool negative = false;
        if (!atEnd() && (peek() == u'+' || peek() == u'-')) {
            negative = peek() == u'-';
            ++m_pos;
        }
        if (!digitAt(m_pos))
            bad();
        while (digitAt(m_pos)) {
            // Capped so that a very long exponent cannot overflow; the value matters just for
            // telling huge from tiny below, as from_chars() reads the text itself.
            exponent = std::min<qint64>(exponent * 10 + (m_text[m_pos].unicode() - u'0'), 1'000'000'000);
            ++m_pos;
        }
        if (negative)
            exponent = -exponent;
    }

    // The number is ASCII by now.
    const QByteArray ascii = m_text.mid(start, m_pos - start).toLatin1();
    const char *first = ascii.constData();
    const char *last = first + ascii.size();
    if (integral) {
        qint64 i = 0;
        // 9223372036854775807 still fits; one more is out of range and falls through to Double. A
        // plain -0 becomes the Int 0 and loses its sign.
        auto [ptr, ec] = std::from_chars(first, last, i);
        if (ec == std::errc() && ptr == last)
            return Value(i);
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc() && ptr == last)
        return Value(d);
    Q_ASSERT(ec == std::errc::result_out_of_range);

    // Out of range: tell a huge magnitude from a tiny one by the position of the
    // first significant digit.
    qint64 magnitude;
    // magnitude is the power of ten of the first nonzero digit: 123e400 gives 2 + 400 = 402.
    qsizetype firstDigit = intStart;
    while (firstDigit < intEnd && m_text[firstDigit] == u'0')
        ++firstDigit;
    if (firstDigit < intEnd) {
        magnitude = (intEnd - firstDigit - 1) + exponent;
    } else {
        // No nonzero digit before the point, so the search goes on behind it: 0.001e-400 skips two
        // zeros and gives -3 - 400 = -403.
        qsizetype f = fracStart;
        while (f >= 0 && f < fracEnd && m_text[f] == u'0')
            ++f;
        magnitude = (f >= 0 ? -(f - fracStart + 1) : 0) + exponent;
    }
    if (magnitude > 0)
        fail(start, QStringLiteral("the number \u201C%1\u201D is too large")
                        .arg(ascii.size() > 40 ? QString::fromLatin1(ascii.left(40)) + u'\u2026'
                                               : QString::fromLatin1(ascii)));
    // Too small for a double is not an error: the number becomes zero and keeps its sign, so
    // -1e-400 reads as -0.0.
    return Value(ascii.startsWith('-') ? -0.0 : 0.0);
}

} // namespace

Value parse(QStringView text, const QString &fileName, int maxDepth)
{
    return Parser(text, fileName, maxDepth).run();
}

Value parseUtf8(const QByteArray &bytes, const QString &fileName, int maxDepth)
{
    QByteArrayView view(bytes);
    // A leading byte-order mark is dropped, because the parser would refuse it as an unexpected
    // character.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    qsizetype badAt = -1;
    std::optional<QString> text = text::decodeUtf8Strict(view, &badAt);
    if (!text) {
        // badAt counts from view, so the message below adds 1 to count from one and 3 more if a
        // mark was dropped: a bad byte right after the mark is byte 4 of the file.
        const int line = 1 + int(view.first(badAt).count('\n'));
        throw ParseError(fileName, line,
                         QStringLiteral("the file is not valid UTF-8 (byte %1 is not part of a valid character); "
                                        "save it again as UTF-8")
                             .arg(badAt + 1 + (view.data() != bytes.constData() ? 3 : 0)));
    }
    return parse(*text, fileName, maxDepth);
}

std::optional<int> truncatedInt(const Value &value)
{
    // Through double for both types: 2.9 becomes 2 and -2.9 becomes -2. Int values beyond 2^53 may
    // round, but they stay far outside the range of int.
    double n = 0;
    if (value.isInt())
        n = double(value.toInt());
    else if (value.isDouble())
        n = std::trunc(value.toDouble());
    else
        return std::nullopt;
    // Written as a negated in-range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(n);
}

} // namespace tolvi::json
