#include "ai/paragraphrequest.h"

#include "ai/values/aicommand.h"
#include "ai/values/llmexception.h"
#include "ai/mechanicaledit.h"
#include "ai/requestintent.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>

namespace tolvi::ai {

namespace {

// The blocks of one kind, trimmed, the empty ones left out, joined by a
// blank line; none when nothing is left.
std::optional<QString> section(const QList<ContextBlock> &blocks, ContextKind kind)
{
    QStringList texts;
    for (const ContextBlock &b : blocks) {
        if (b.kind != kind)
            continue;
        const QString text = text::trim(b.text);
        if (!text.isEmpty())
            texts.append(text);
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QStringLiteral("\n\n"));
}

QString currentPrompt(QStringView id) { return text::trim(promptText(id).text()); }

void piece(QString &out, const QString &heading, const QString &body)
{
    out += heading + QStringLiteral(":\n") + body + QStringLiteral("\n\n");
}

void optionalPiece(QString &out, const QString &heading, const std::optional<QString> &body)
{
    if (body)
        piece(out, heading, *body);
}

// The patterns run on a copy without lone surrogates (same offsets), and
// the cuts are made in the original text.
const QRegularExpression &fence()
{
    static const QRegularExpression re = text::ecmaRegex(u"^```[\\w-]*\\s*\\n([\\s\\S]*?)\\n?```$");
    return re;
}

const QRegularExpression &preamble()
{
    static const QRegularExpression re =
        text::ecmaRegex(u"^(?:here(?:'s| is)|sure|certainly|okay|ok)\\b[^\\n]*:\\s*\\n+", u"i");
    return re;
}

const QRegularExpression &blankLines()
{
    static const QRegularExpression re = text::ecmaRegex(u"[ \\t]*\\n(?:[ \\t]*\\n)+");
    return re;
}

// The fenced block's body, trimmed, when the whole text is one.
std::optional<QString> unfenced(const QString &text)
{
    const QRegularExpressionMatch m = fence().match(text::withoutLoneSurrogates(text));
    if (!m.hasMatch())
        return std::nullopt;
    return text::trim(QStringView(text).sliced(m.capturedStart(1), m.capturedLength(1)));
}

QString withoutPreamble(const QString &text)
{
    const QRegularExpressionMatch m = preamble().match(text::withoutLoneSurrogates(text));
    if (!m.hasMatch())
        return text;
    return text::trim(QStringView(text).sliced(m.capturedEnd()));
}

struct QuotePair
{
    QChar open;
    QChar close;
};

constexpr QuotePair quotePairs[] = {
    {u'"', u'"'},
    {u'\u201C', u'\u201D'},
    {u'\'', u'\''},
    {u'\u2018', u'\u2019'},
};

bool wrappedIn(QStringView text, const QuotePair &pair)
{
    return text.size() >= 2 && text.front() == pair.open && text.back() == pair.close;
}

QString withoutQuotes(const QString &text, const std::optional<QString> &target)
{
    const QString around = target ? text::trim(*target) : QString();
    for (const QuotePair &pair : quotePairs) {
        if (!wrappedIn(text, pair))
            continue;
        if (around.startsWith(pair.open) && around.endsWith(pair.close))
            continue;
        const QStringView inner = QStringView(text).sliced(1, text.size() - 2);
        if (inner.contains(pair.open) || inner.contains(pair.close))
            return text;
        return text::trim(inner);
    }
    return text;
}

// A JSON value as text: text as it is, nothing for null, JSON otherwise.
QString asText(const json::Value &value)
{
    if (value.isNull())
        return {};
    if (value.isString())
        return value.toString();
    return json::writeCompact(value);
}

std::optional<SceneNote> noteOf(const json::Object &item)
{
    const QString name = text::trim(asText(item.value(u"name")));
    if (name.isEmpty())
        return std::nullopt;
    const json::Value &isNew = item.value(u"new");
    const bool fresh = isNew.isBool() && isNew.toBool();
    json::Value value = item.value(fresh ? u"description" : u"details");
    if (value.isNull())
        value = item.value(u"description");
    if (value.isNull())
        value = item.value(u"details");
    const QString text = text::trim(asText(value));
    if (text.isEmpty())
        return std::nullopt;
    const QString kind = text::trim(asText(item.value(u"kind")));
    return SceneNote{name, kind.toLower() == u"place" ? QStringLiteral("place") : QStringLiteral("character"), text};
}

} // namespace

const QString &ParagraphRequest::notesInstruction()
{
    static const QString text = QStringLiteral(
        "If the scene brings in a character or place that is not among those you were given, or shows something "
        "new about one that is (a trait, a habit, a fact about them) that later scenes should keep to, end your "
        "reply with a line holding only ---NOTES--- and after it a JSON array with one item for each: {\"new\": "
        "true, \"kind\": \"character\" or \"place\", \"name\": \"\u2026\", \"description\": \"\u2026\"} for a new "
        "one, its description a few labelled lines (for a character Role:, Age and look:, Personality:, Voice:; "
        "for a place Look, sound and smell:, What happens here:); or {\"name\": \"\u2026\", \"details\": "
        "\"\u2026\"} for what the scene showed about one you were given, only what is new. Every person or place "
        "you name in the prose who is not among those you were given must have a \"new\" item. Leave the notes "
        "out when there is nothing to note.");
    return text;
}

ChatRequest ParagraphRequest::build(const QList<ContextBlock> &blocks, ModelFamily family, const Humaniser *rules,
                                    const QString &request, int replyBudget, AiModePolicy mode,
                                    const QString &modelId, bool writeScene)
{
    if (mode == AiModePolicy::Off)
        throw LlmException(QStringLiteral("AI is off."));
    if (mode == AiModePolicy::Editing && isGenerativeRequest(request))
        throw NeedsFullAiException();

    std::optional<QString> writingRules = section(blocks, ContextKind::Humanising);
    if (!writingRules && rules)
        writingRules = rules->systemBlock(name(family));

    QString system = currentPrompt(writeScene ? u"sceneWriter" : u"paragraph") + u'\n';
    if (writeScene)
        system += notesInstruction() + u'\n';
    if (mode == AiModePolicy::Editing)
        system += currentPrompt(u"paragraph.editing") + u'\n';
    system += currentPrompt(u"placeholders") + u'\n';
    if (writingRules)
        system += u'\n' + *writingRules + u'\n';
    if (const std::optional<QString> style = section(blocks, ContextKind::StyleReference))
        system += QStringLiteral("\nStyle (follow it):\n") + *style + u'\n';
    system = text::trimRight(system);

    QString user;
    optionalPiece(user, QStringLiteral("Premise"), section(blocks, ContextKind::Premise));
    optionalPiece(user, QStringLiteral("Synopses"), section(blocks, ContextKind::Synopses));
    for (const ContextBlock &b : blocks)
        if (b.kind == ContextKind::PlanNotes)
            piece(user, QStringLiteral("Plan note: ") + b.label, text::trim(b.text));
    optionalPiece(user, QStringLiteral("Mind map"), section(blocks, ContextKind::MindMap));
    optionalPiece(user, QStringLiteral("Outline of the book (\u2192 marks this scene)"),
                  section(blocks, ContextKind::Outline));
    for (const ContextBlock &b : blocks)
        if (b.kind == ContextKind::Codex)
            piece(user, QStringLiteral("Character or place: ") + b.label, text::trim(b.text));
    const std::optional<QString> recent = section(blocks, ContextKind::RecentParagraphs);
    const std::optional<QString> target = section(blocks, ContextKind::Target);
    if (writeScene) {
        QStringList parts;
        if (recent)
            parts.append(*recent);
        if (target)
            parts.append(*target);
        piece(user, QStringLiteral("The scene so far"),
              parts.isEmpty() ? QStringLiteral("(empty)") : parts.join(QStringLiteral("\n\n")));
    } else {
        optionalPiece(user, QStringLiteral("Recent paragraphs"), recent);
        piece(user, QStringLiteral("Target paragraph"), target.value_or(QString()));
    }
    user += QStringLiteral("Request: ") + text::trim(request);

    ChatRequest out;
    out.model = modelId;
    ChatMessage systemMessage;
    systemMessage.role = ChatRole::System;
    systemMessage.content = system;
    ChatMessage userMessage;
    userMessage.role = ChatRole::User;
    userMessage.content = user;
    out.messages = {systemMessage, userMessage};
    out.maxTokens = replyBudget;
    return out;
}

QString ParagraphRequest::cleanReply(const QString &reply, const std::optional<QString> &target)
{
    QString text = text::trim(reply);
    const std::optional<QString> fenced = unfenced(text);
    if (fenced)
        text = *fenced;
    text = withoutPreamble(text);
    if (!fenced)
        text = unfenced(text).value_or(text);
    text = collapseBlankLines(text);
    return withoutQuotes(text, target);
}

ParagraphReply ParagraphRequest::parseReply(const QString &reply, const Humaniser *rules, AiModePolicy mode,
                                            const std::optional<QString> &target)
{
    ParagraphReply out;
    out.text = cleanReply(reply, target);
    if (mode == AiModePolicy::Editing && target && !isMechanicalEdit(*target, out.text))
        out.error = QStringLiteral("The suggestion rewrites prose, which AI editing does not allow. That needs "
                                   "Full AI. Switch in Manage?");
    if (rules)
        out.issues = rules->lint(out.text);
    return out;
}

std::pair<QString, QList<SceneNote>> ParagraphRequest::splitSceneNotes(const QString &reply)
{
    const qsizetype marker = reply.indexOf(notesMarker);
    if (marker < 0)
        return {reply, {}};
    const QString prose = reply.left(marker);
    const QStringView rest = QStringView(reply).sliced(marker + notesMarker.size());
    const qsizetype open = rest.indexOf(u'[');
    const qsizetype close = rest.lastIndexOf(u']');
    if (open < 0 || close < open)
        return {prose, {}};
    json::Value value;
    try {
        value = json::parse(rest.sliced(open, close - open + 1));
    } catch (const ParseError &) {
        return {prose, {}};
    }
    QList<SceneNote> notes;
    for (const json::Value &item : value.toArray())
        if (item.isObject())
            if (std::optional<SceneNote> note = noteOf(item.toObject()))
                notes.append(std::move(*note));
    return {prose, notes};
}

QString collapseBlankLines(const QString &text)
{
    QString out;
    qsizetype last = 0;
    for (auto it = blankLines().globalMatch(text::withoutLoneSurrogates(text)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        out += u'\n';
        last = m.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

QStringList splitParagraphs(const QStringList &texts)
{
    QStringList out;
    for (const QString &text : texts)
        for (const QStringView line : QStringView(text).split(u'\n')) {
            const QString kept = text::trim(line);
            if (!kept.isEmpty())
                out.append(kept);
        }
    return out;
}

} // namespace tolvi::ai
