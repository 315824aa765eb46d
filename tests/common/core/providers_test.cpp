/*
 * Checks the registry that hands out objects by their C++ type. Values are registered by reference
 * or by shared pointer, looked up with find or get, and listed in registration order. A registry
 * attached to a QObject can also be reached from that object's descendants.
 */
#include "common/providers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tolvi;

namespace {

struct Ads
{
    int banners = 0;
};
struct Voices
{
    QString name;
};
struct Base
{
    virtual ~Base() = default;
};
struct Derived : Base
{
};

} // namespace

TEST(Providers, FindsByTypeAndKeepsTheOrder)
{
    Providers providers;
    Ads ads{3};
    auto voices = std::make_shared<Voices>(Voices{QStringLiteral("Ada")});
    // Watches the object without keeping it alive, so once the caller's pointer is reset only the
    // registry can hold it.
    std::weak_ptr<Voices> weak = voices;
    providers.provide(ads);
    // A shared pointer held by the caller registers its pointee, not itself.
    providers.provide(voices);
    voices.reset();

    // Comparing addresses shows that a value given by reference is registered in place and not
    // copied.
    EXPECT_EQ(&providers.get<Ads>(), &ads);
    EXPECT_EQ(providers.get<Voices>().name, QStringLiteral("Ada"));
    EXPECT_FALSE(weak.expired()) << "a shared value lives as long as the registry";
    EXPECT_EQ(providers.indexOf<Ads>(), 0);
    EXPECT_EQ(providers.indexOf<Voices>(), 1);
    EXPECT_EQ(providers.indexOf<int>(), -1);
    ASSERT_EQ(providers.order().size(), 2u);
    EXPECT_EQ(providers.order()[1], std::type_index(typeid(Voices)));
}

TEST(Providers, AbsenceIsNullForFindAndAProgrammingErrorForGet)
{
    Providers providers;
    EXPECT_EQ(providers.find<Ads>(), nullptr);
    EXPECT_FALSE(providers.has<Ads>());
    EXPECT_THROW(providers.get<Ads>(), std::logic_error);

    // Registered as the derived type, it is not found as its base: the key is
    // the exact type the root chose.
    Derived d;
    providers.provide(d);
    EXPECT_EQ(providers.find<Base>(), nullptr);
    // The same object may be registered under a second type, because each key is separate.
    providers.provide<Base>(d);
    EXPECT_EQ(providers.find<Base>(), static_cast<Base *>(&d));

    // A type already registered and a null shared pointer are both refused. Neither leaves an
    // entry, so the order still holds just Derived and Base.
    EXPECT_THROW(providers.provide(d), std::logic_error);
    EXPECT_THROW(providers.provide(std::shared_ptr<Ads>()), std::logic_error);
    EXPECT_EQ(providers.order().size(), 2u);
}

TEST(Providers, IsFoundFromAnyObjectBelowItsRoot)
{
    Providers providers;
    QObject root;
    QObject page(&root);
    QObject leaf(&page);
    QObject stranger;
    EXPECT_EQ(Providers::of(&leaf), nullptr);
    providers.attachTo(&root);
    // The search climbs the parents, here from leaf through page to root, and includes the object
    // itself.
    EXPECT_EQ(Providers::of(&leaf), &providers);
    EXPECT_EQ(Providers::of(&root), &providers);
    EXPECT_EQ(Providers::of(&stranger), nullptr);
    EXPECT_EQ(Providers::of(nullptr), nullptr);
}
