/*
 * Builds, copies, stores and hashes the value that holds the spoken phrases for each command and
 * shortcut. Phrase lists sit in arrays indexed by kind, and the constructor fills each gap from
 * the defaults, so a lookup by kind finds a list without a check. Reading from JSON gathers only
 * well-typed values into Options and hands them to that same constructor, which gives missing
 * values the same defaults as code that builds a configuration directly. The application settings
 * come last: their stored text is parsed first, then their two switches are laid over the result.
 */
#include "dictation/grammarconfig.h"

#include "common/errors.h"
#include "data/appsettings.h"

#include <QHash>

namespace tolvi::dictation {

namespace {

// The text form of a non-text list element, as the original language prints
// values: 5 → "5", 2.0 → "2.0", null → "null", [1, a] → "[1, a]".
QString textForm(const json::Value &value)
{
    switch (value.type()) {
    case json::Value::Type::Null:
        return QStringLiteral("null");
    case json::Value::Type::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case json::Value::Type::Int:
        return QString::number(value.toInt());
    case json::Value::Type::Double:
        return json::formatDouble(value.toDouble());
    // Text comes back bare even inside an array, so ["a", "b"] becomes "[a, b]". The result is for
    // use as a phrase and cannot in general be parsed as JSON again.
    case json::Value::Type::String:
        return value.toString();
    case json::Value::Type::Array: {
        QStringList items;
        for (const json::Value &item : value.toArray())
            items.append(textForm(item)); // depth is bounded by the parser
        return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    case json::Value::Type::Object: {
        QStringList items;
        for (const auto &[key, item] : value.toObject())
            items.append(key + QStringLiteral(": ") + textForm(item));
        return u'{' + items.join(QStringLiteral(", ")) + u'}';
    }
    }
    return {};
}

// Order and duplicates are kept. An empty array gives an empty list, which still counts as given,
// so the kind ends up with no phrases rather than its defaults.
QStringList phrasesOf(const json::Value &value)
{
    QStringList out;
    for (const json::Value &item : value.toArray())
        out.append(textForm(item));
    return out;
}

// Kind appears in none of the parameters, so callers must name it; the table type and size are
// deduced. A kind with no phrases is still written, as an empty array, because leaving it out
// would bring the defaults back on the next read.
template<typename Kind, typename Info, size_t N>
json::Object wordsObject(const Info (&infos)[N], const auto &lists)
{
    json::Object object;
    for (const Info &info : infos) {
        json::Array phrases;
        for (const QString &phrase : lists[int(info.kind)])
            phrases.append(json::Value(phrase));
        object.insert(info.name.toString(), std::move(phrases));
    }
    return object;
}

} // namespace

// Goes through an empty Options, so the default values are written down in one place only.
GrammarConfig::GrammarConfig()
    : GrammarConfig(Options{})
{
}

GrammarConfig::GrammarConfig(Options options)
    : m_prefix(std::move(options.prefix))
    , m_verbatimWord(std::move(options.verbatimWord))
    , m_automaticPunctuation(options.automaticPunctuation)
    , m_aiEnabled(options.aiEnabled)
{
    // The lookup tells a missing kind from one given with an empty list: {Undo, {}} leaves Undo
    // without phrases, while leaving Undo out gives it the default ones.
    for (const CommandKindInfo &info : commandKinds) {
        const auto given = options.commandWords.constFind(info.kind);
        m_commandWords[int(info.kind)] = given != options.commandWords.cend() ? *given : defaultPhrases(info.kind);
    }
    for (const ShortcutKindInfo &info : shortcutKinds) {
        const auto given = options.shortcutWords.constFind(info.kind);
        m_shortcutWords[int(info.kind)] = given != options.shortcutWords.cend() ? *given : defaultPhrases(info.kind);
    }
}

// The table is indexed by the enumeration value, so its rows must stay in enumeration order. Empty
// entries in a row are skipped and never become phrases.
QStringList GrammarConfig::defaultPhrases(CommandKind kind)
{
    QStringList out;
    for (QStringView phrase : commandKinds[int(kind)].defaults)
        if (!phrase.isEmpty())
            out.append(phrase.toString());
    return out;
}

// Gives a list of exactly one phrase, taken from a table that must also follow the enumeration
// order.
QStringList GrammarConfig::defaultPhrases(ShortcutKind kind)
{
    return {shortcutKinds[int(kind)].defaultPhrase.toString()};
}

// Builds a new map on each call, so changing the result leaves the configuration as it was.
GrammarConfig::CommandWords GrammarConfig::commandWords() const
{
    CommandWords out;
    for (const CommandKindInfo &info : commandKinds)
        out.insert(info.kind, m_commandWords[int(info.kind)]);
    return out;
}

GrammarConfig::ShortcutWords GrammarConfig::shortcutWords() const
{
    ShortcutWords out;
    for (const ShortcutKindInfo &info : shortcutKinds)
        out.insert(info.kind, m_shortcutWords[int(info.kind)]);
    return out;
}

// An absent prefix keeps the current one, while a present but empty string replaces it.
GrammarConfig GrammarConfig::copyWith(std::optional<QString> prefix, const CommandWords &commandWords,
                                      const ShortcutWords &shortcutWords) const
{
    GrammarConfig next = *this;
    if (prefix)
        next.m_prefix = std::move(*prefix);
    // An entry replaces the whole list and is not merged with it: ["undo", "back"] overlaid with
    // ["revert"] leaves only "revert". An empty list therefore clears a kind, and kinds without an
    // entry keep their phrases.
    for (auto it = commandWords.cbegin(); it != commandWords.cend(); ++it)
        next.m_commandWords[int(it.key())] = it.value();
    for (auto it = shortcutWords.cbegin(); it != shortcutWords.cend(); ++it)
        next.m_shortcutWords[int(it.key())] = it.value();
    return next;
}

GrammarConfig GrammarConfig::withAutomaticPunctuation(bool on) const
{
    GrammarConfig next = *this;
    next.m_automaticPunctuation = on;
    return next;
}

GrammarConfig GrammarConfig::withAiEnabled(bool on) const
{
    GrammarConfig next = *this;
    next.m_aiEnabled = on;
    return next;
}

// The key names must match those that fromJson looks up. A key changed on one side only would be
// read as missing and silently give the default.
json::Object GrammarConfig::toJson() const
{
    return json::Object{
        {QStringLiteral("prefix"), m_prefix},
        {QStringLiteral("commandWords"), wordsObject<CommandKind>(commandKinds, m_commandWords)},
        {QStringLiteral("shortcutWords"), wordsObject<ShortcutKind>(shortcutKinds, m_shortcutWords)},
        {QStringLiteral("verbatimWord"), m_verbatimWord},
        {QStringLiteral("automaticPunctuation"), m_automaticPunctuation},
        {QStringLiteral("aiEnabled"), m_aiEnabled},
    };
}

QString GrammarConfig::toJsonText() const
{
    return json::writeCompact(toJson());
}

// Each value is tested on its own, so one of the wrong type loses only itself and not its
// neighbours.
GrammarConfig GrammarConfig::fromJson(const json::Object &object)
{
    Options options;
    if (const json::Value &v = object.value(u"prefix"); v.isString())
        options.prefix = v.toString();
    if (const json::Value &v = object.value(u"commandWords"); v.isObject()) {
        const json::Object &words = v.toObject();
        // Walking the table instead of the object's keys is what ignores unknown names. A kind
        // whose value is not an array is not inserted, which leaves it for the constructor to
        // fill.
        for (const CommandKindInfo &info : commandKinds)
            if (const json::Value &list = words.value(info.name); list.isArray())
                options.commandWords.insert(info.kind, phrasesOf(list));
    }
    if (const json::Value &v = object.value(u"shortcutWords"); v.isObject()) {
        const json::Object &words = v.toObject();
        for (const ShortcutKindInfo &info : shortcutKinds)
            if (const json::Value &list = words.value(info.name); list.isArray())
                options.shortcutWords.insert(info.kind, phrasesOf(list));
    }
    if (const json::Value &v = object.value(u"verbatimWord"); v.isString())
        options.verbatimWord = v.toString();
    if (const json::Value &v = object.value(u"automaticPunctuation"); v.isBool())
        options.automaticPunctuation = v.toBool();
    if (const json::Value &v = object.value(u"aiEnabled"); v.isBool())
        options.aiEnabled = v.toBool();
    return GrammarConfig(std::move(options));
}

// Mixes in the same members that the defaulted equality compares, so equal configurations hash
// alike. A new member may be added here only if equality compares it too.
size_t qHash(const GrammarConfig &config, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, config.prefix());
    seed = combine(seed, config.verbatimWord());
    seed = combine(seed, config.automaticPunctuation());
    seed = combine(seed, config.aiEnabled());
    for (const CommandKindInfo &info : commandKinds) {
        // The kind goes in ahead of its phrases to mark where each list begins. Otherwise a phrase
        // moved from the end of one list to the start of the next would feed the same sequence
        // into the hash.
        seed = combine(seed, int(info.kind));
        for (const QString &phrase : config.commandWords(info.kind))
            seed = combine(seed, phrase);
    }
    for (const ShortcutKindInfo &info : shortcutKinds) {
        seed = combine(seed, int(info.kind));
        for (const QString &phrase : config.shortcutWords(info.kind))
            seed = combine(seed, phrase);
    }
    return seed;
}

GrammarConfig grammarConfigFrom(const data::AppSettings &settings)
{
    // Starts out as the defaults and is replaced only after a successful parse that yields an
    // object, so the other paths need no handling of their own.
    GrammarConfig stored;
    if (settings.grammarConfigJson) {
        // Only our own writer fills this key; text of any other form falls
        // back to the default commands rather than leave the writer without
        // voice commands.
        try {
            const json::Value root = json::parse(*settings.grammarConfigJson, QStringLiteral("grammarConfig"));
            if (root.isObject())
                stored = GrammarConfig::fromJson(root.toObject());
        } catch (const ParseError &) {
        }
    }
    // Applied on every path, so the switches follow the settings even when the stored text could
    // not be read.
    return stored.withAutomaticPunctuation(settings.automaticPunctuation)
        .withAiEnabled(settings.aiMode != ai::AiMode::Off);
}

} // namespace tolvi::dictation
