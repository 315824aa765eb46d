/*
 * Each text comes from looking up one catalogue command by its fixed id and, except for
 * tagSpeakers, filling its slot with the caller's words in curly quotes.
 */
#include "ai/values/airequests.h"

namespace tolvi::ai::AiRequests {

namespace {

// Only {title} is filled, so any other slot the command has, such as {report}, stays in the
// result.
QString fillTitle(QStringView id, const QString &title)
{
    return aiCommand(id).fill({{QStringLiteral("title"), quoted(title)}});
}

} // namespace

QString quoted(const QString &text)
{
    return u'\u201c' + text + u'\u201d';
}

QString continuity(const QString &title) { return fillTitle(u"continuity", title); }
QString continuityFix(const QString &title) { return fillTitle(u"continuityFix", title); }
QString summarise(const QString &title, bool chapter) { return chapter ? summariseChapter(title) : summariseScene(title); }
QString summariseScene(const QString &title) { return fillTitle(u"summariseScene", title); }
QString summariseChapter(const QString &title) { return fillTitle(u"summariseChapter", title); }

QString fleshOutBranch(const QString &ideaText, const QString &nodeId)
{
    // The id follows the quoted idea in square brackets: the idea Storm with node n4 fills
    // {branch} with “Storm” [n4].
    return aiCommand(u"fleshOutBranch").fill({{QStringLiteral("branch"), quoted(ideaText) + QStringLiteral(" [") + nodeId + u']'}});
}

QString fleshOutCodex(const QString &name, const QString &entryId)
{
    return aiCommand(u"fleshOutEntry").fill({{QStringLiteral("name"), quoted(name) + QStringLiteral(" [") + entryId + u']'}});
}

QString tagSpeakers() { return aiCommand(u"tagSpeakers").text(); }

AiFollowUp continuityFollowUp(const QString &title)
{
    return {QStringLiteral("Propose a fix"), continuityFix(title), aiCommand(u"continuityFix")};
}

} // namespace tolvi::ai::AiRequests
