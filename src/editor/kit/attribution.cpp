/*
 * Gives Attribution value semantics over a shared immutable value. Comparison and merging deal
 * with null here and then ask the value behind the handle, so each subclass decides what equal and
 * mergeable mean for it.
 */
#include "attribution.h"

namespace tolvi::editor::kit {

Attribution Attribution::named(const QString &name)
{
    return make<NamedAttribution>(name);
}

bool Attribution::isNamed() const
{
    return dynamic_cast<const NamedAttribution *>(m_value.get()) != nullptr;
}

QString Attribution::name() const
{
    const auto *n = dynamic_cast<const NamedAttribution *>(m_value.get());
    return n ? n->name() : QString();
}

bool Attribution::canMergeWith(const Attribution &other) const
{
    // A null never merges, not even with another null, though two nulls compare equal.
    if (!m_value || !other.m_value)
        return false;
    return m_value->canMergeWith(*other.m_value);
}

bool Attribution::operator==(const Attribution &other) const
{
    // The same instance, or two nulls, needs no virtual call.
    if (m_value == other.m_value)
        return true;
    if (!m_value || !other.m_value)
        return false;
    return m_value->equals(*other.m_value);
}

bool NamedAttribution::equals(const AttributionValue &other) const
{
    // A value that is not a NamedAttribution fails the cast, so it is unequal even when its id is
    // the same text.
    const auto *n = dynamic_cast<const NamedAttribution *>(&other);
    return n && n->m_name == m_name;
}

namespace attributions {
// One shared instance each, so the common comparisons are pointer checks.
Attribution bold()
{
    static const Attribution a = Attribution::named(QStringLiteral("bold"));
    return a;
}
Attribution italics()
{
    static const Attribution a = Attribution::named(QStringLiteral("italics"));
    return a;
}
Attribution underline()
{
    static const Attribution a = Attribution::named(QStringLiteral("underline"));
    return a;
}
Attribution strikethrough()
{
    static const Attribution a = Attribution::named(QStringLiteral("strikethrough"));
    return a;
}
} // namespace attributions

} // namespace tolvi::editor::kit
