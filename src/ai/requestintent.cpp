/*
 * Routes a writer's request by matching its text against fixed patterns. classifyRequest() cleans
 * the text, takes off a leading "edit", then tests generative and fuzzing wording first and
 * project-wide wording second; what matches neither is a paragraph request. The two yes-or-no
 * tests share the summary, generative and fuzzing patterns with it, so changing one of these
 * shifts the routing as well.
 */
#include "ai/requestintent.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

namespace tolvi::ai {

namespace wording {

const QRegularExpression &summary()
{
    static const QRegularExpression re = text::ecmaRegex(
        uR"(\b(?:write|draft)\s+(?:a\s+|the\s+)?(?:synops[ie]s|summar\w+|notes?|keywords?)\b)", u"i");
    return re;
}

const QRegularExpression &generative()
{
    // The gaps take at most one free word: "flesh this out" matches, "flesh the scene out" does
    // not. The closing \b keeps "continued" from counting as "continue".
    static const QRegularExpression re = text::ecmaRegex(
        uR"(\b(flesh(?:es|ed|ing)?\s+(?:\w+\s+)?out|re-?writ\w*|re-?phras\w*|rework\w*|expand\w*|elaborat\w*|extend\w*|continu(?:e|ing)|carry\s+on|draft\s+(?:a|an|the|some|me|more)|revis(?:e|ing)|punch\s+up|make\s+(?:it|this|that|the\s+\w+)\s+(?:more|less|better|sound|read)|add\s+(?:a|an|some|more)\s+(?:\w+\s+)?(?:scene|paragraph|dialogue|description|line|lines|beat|sentence|detail|details)|(?:write|compose|generate)\s+(?:a|an|the|some|more|another|me)?\s*(?:new\s+)?(?:\w+\s+)?(?:scene|chapter|paragraph|dialogue|ending|opening|story|prose|passage|description|line|lines|sentence|poem|draft|version))\b)",
        u"i");
    return re;
}

const QRegularExpression &fuzzing()
{
    // The closing \b keeps "fuzzy" out.
    static const QRegularExpression re = text::ecmaRegex(uR"(\bfuzz(?:ing|ed|es)?\b)", u"i");
    return re;
}

const QRegularExpression &projectWide()
{
    // Numbered ranges need blanks around the joiner: "chapters 3 to 7" matches, "chapters 3-7"
    // does not.
    static const QRegularExpression re = text::ecmaRegex(
        uR"(\b(split|merge|move|reorder|re-?order|mark\s+(?:chapters?|scenes?|all|every|them|these|those)|label|status|keywords?|tag\s+(?:each|every|all)|(?:find|list|show)\s+(?:every|all|each|the\s+scenes?|scenes?|chapters?|where)|search|consisten\w*|check\s+that|every\s+(?:chapter|scene|document)|each\s+(?:chapter|scene|document)|all\s+(?:the\s+)?(?:chapters|scenes|documents)|chapters?\s+\d+\s+(?:to|-|through)\s+\d+|throughout|whole\s+book|the\s+book|across|mind[- ]?map|codex|re-?gender\w*|(?:change|rename)\s+(?:the\s+)?\w+\s+(?:character\s+)?to\b|character\s+to\b|synops[ie]s\s+for|(?:create|add|insert|make|start|set\s+up|outline|plan)\s+(?:\w+\s+){0,3}?(?:new\s+)?(?:chapters?|scenes?|parts?|acts?|sections?|folders?)|(?:delete|remove)\s+(?:the\s+|this\s+|that\s+)?(?:\w+\s+)?(?:chapters?|scenes?)|restructur\w*|re-?organi[sz]\w*|outline)\b)",
        u"i");
    return re;
}

const QRegularExpression &leadingEdit()
{
    static const QRegularExpression re = text::ecmaRegex(uR"(^edit\s+)", u"i");
    return re;
}

} // namespace wording

namespace {

bool isGenerativeClean(const QString &clean)
{
    // Summary wording goes first, since "draft a summary" would otherwise match the generative
    // "draft a". In "draft a summary and expand the ending" the rest still matches through
    // "expand".
    const QString rest = text::replaceLiteral(clean, wording::summary(), u"");
    return wording::generative().match(rest).hasMatch();
}

} // namespace

QStringView name(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Paragraph:
        return u"paragraph";
    case RequestKind::ProjectWide:
        return u"projectWide";
    case RequestKind::NeedsFullAi:
        return u"needsFullAi";
    }
    return u"paragraph";
}

QString toString(RequestKind kind)
{
    return QStringLiteral("RequestKind.") + name(kind).toString();
}

bool isGenerativeRequest(QStringView text)
{
    return isGenerativeClean(text::withoutLoneSurrogates(text));
}

bool isFuzzRequest(QStringView text)
{
    return wording::fuzzing().match(text::withoutLoneSurrogates(text)).hasMatch();
}

RequestKind classifyRequest(QStringView text, AiModePolicy mode)
{
    // Trimming comes first because the pattern is anchored: with blanks left in front, "edit"
    // would stay.
    const QString request =
        text::replaceLiteral(text::withoutLoneSurrogates(text::trim(text)), wording::leadingEdit(), u"", false);
    const bool generative =
        isGenerativeClean(request) || wording::fuzzing().match(request).hasMatch();
    // Must precede the project-wide test: "add a scene" matches both, so it needs Full AI in
    // editing and is project-wide in other modes.
    if (mode == AiModePolicy::Editing && generative)
        return RequestKind::NeedsFullAi;
    if (wording::projectWide().match(request).hasMatch())
        return RequestKind::ProjectWide;
    return RequestKind::Paragraph;
}

} // namespace tolvi::ai
