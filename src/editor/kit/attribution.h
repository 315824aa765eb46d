#pragma once

#include <QString>

#include <memory>

namespace tolvi::editor::kit {

// The value behind an attribution. Subclasses are immutable; the editor shares
// one instance between every span that carries it.
class AttributionValue
{
public:
    virtual ~AttributionValue() = default;
    // Groups attributions of one family ("bold", "speaker-c1", "spoken").
    virtual QString id() const = 0;
    virtual bool equals(const AttributionValue &other) const = 0;
    // Whether touching or overlapping spans of the two join into one span.
    virtual bool canMergeWith(const AttributionValue &other) const = 0;
    virtual QString debugText() const { return id(); }
};

// A named attribution ("bold") or a typed one with a value. A default-made
// Attribution is null and carries nothing; it never sits on text.
class Attribution
{
public:
    Attribution() = default;
    explicit Attribution(std::shared_ptr<const AttributionValue> value) : m_value(std::move(value)) {}

    static Attribution named(const QString &name);
    template<class T, class... Args>
    static Attribution make(Args &&...args)
    {
        return Attribution(std::make_shared<const T>(std::forward<Args>(args)...));
    }

    bool isNull() const { return !m_value; }
    bool isNamed() const;
    // The name of a named attribution; empty for typed and null ones.
    QString name() const;
    QString id() const { return m_value ? m_value->id() : QString(); }
    QString debugText() const { return m_value ? m_value->debugText() : QStringLiteral("null"); }
    template<class T>
    const T *as() const
    {
        return dynamic_cast<const T *>(m_value.get());
    }

    bool canMergeWith(const Attribution &other) const;
    bool operator==(const Attribution &other) const;

private:
    std::shared_ptr<const AttributionValue> m_value;
};

class NamedAttribution : public AttributionValue
{
public:
    explicit NamedAttribution(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }
    QString id() const override { return m_name; }
    bool equals(const AttributionValue &other) const override;
    bool canMergeWith(const AttributionValue &other) const override { return equals(other); }

private:
    QString m_name;
};

// The named attributions the component itself knows.
namespace attributions {
Attribution bold();
Attribution italics();
Attribution underline();
Attribution strikethrough();
} // namespace attributions

} // namespace tolvi::editor::kit
