#pragma once

#include <QObject>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace tolvi {

namespace detail {
template<typename T>
struct IsSharedPtr : std::false_type
{
};
template<typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type
{
};
} // namespace detail

// The root's values by type: every application-wide repository, holder and
// service that screens reach, registered once by the root (tests fill their
// own). get<T>() is for a value that must be there, so its absence is a
// programming error (std::logic_error); find<T>() is for an optional one and
// gives null. Registering one type twice is a programming error too.
//
// A registered value is kept alive by the registry when given as a shared
// pointer, and only referred to when given by reference (the root then owns
// it and outlives every screen). The registration order is kept, so the
// root's test can read it. UI thread only.
class Providers
{
public:
    Providers() = default;
    Providers(const Providers &) = delete;
    Providers &operator=(const Providers &) = delete;

    template<typename T>
        requires(!detail::IsSharedPtr<std::remove_cv_t<T>>::value)
    void provide(T &value)
    {
        add(std::type_index(typeid(T)), std::shared_ptr<void>(std::shared_ptr<void>{}, &value));
    }
    template<typename T>
    void provide(std::shared_ptr<T> value)
    {
        if (!value)
            throw std::logic_error(std::string("Providers: null value given for ") + typeid(T).name());
        add(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }

    template<typename T>
    T &get() const
    {
        T *value = find<T>();
        if (!value)
            throw std::logic_error(std::string("Providers: nothing provides ") + typeid(T).name());
        return *value;
    }
    template<typename T>
    T *find() const
    {
        const auto it = m_values.find(std::type_index(typeid(T)));
        return it == m_values.end() ? nullptr : static_cast<T *>(it->second.get());
    }
    template<typename T>
    bool has() const
    {
        return find<T>() != nullptr;
    }

    // The types in the order they were registered.
    const std::vector<std::type_index> &order() const { return m_order; }
    // The position of T in order(), or -1 when T was never registered.
    template<typename T>
    int indexOf() const
    {
        for (size_t i = 0; i < m_order.size(); ++i)
            if (m_order[i] == std::type_index(typeid(T)))
                return int(i);
        return -1;
    }

    // Makes the registry reachable from `root` and every object below it
    // (a window and its pages), the way screens find their context.
    void attachTo(QObject *root) { root->setProperty(propertyName, QVariant::fromValue(static_cast<void *>(this))); }
    // The registry attached to `object` or its nearest parent; null when none.
    static Providers *of(const QObject *object)
    {
        for (const QObject *o = object; o; o = o->parent()) {
            const QVariant v = o->property(propertyName);
            if (v.isValid())
                return static_cast<Providers *>(v.value<void *>());
        }
        return nullptr;
    }

private:
    static constexpr const char *propertyName = "tolviProviders";

    void add(std::type_index type, std::shared_ptr<void> value)
    {
        if (m_values.count(type))
            throw std::logic_error(std::string("Providers: registered twice: ") + type.name());
        m_values.emplace(type, std::move(value));
        m_order.push_back(type);
    }

    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
    std::vector<std::type_index> m_order;
};

} // namespace tolvi
