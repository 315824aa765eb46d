/*
 * Turns a prefixed utterance that matched no command into the wording of its chip; the AI handler
 * also passes the words on, or falls back to the plain handler.
 */
#include "fallthrough.h"

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

const ChipFallthroughHandler ChipFallthroughHandler::instance;

FallthroughOutcome ChipFallthroughHandler::handle(const QString &text, bool) const
{
    return {u"Not a command: '"_s + text + u"'"_s, true, true};
}

FallthroughOutcome AiFallthroughHandler::handle(const QString &text, bool aiOn) const
{
    // Calling an empty m_start would throw, so it is treated like AI off.
    if (!aiOn || !m_start)
        return ChipFallthroughHandler::instance.handle(text, aiOn);
    m_start(text);
    return {u"AI request: '"_s + text + u"' · say \"edit send\" or \"edit cancel\""_s, true, false};
}

} // namespace tolvi::dictation
