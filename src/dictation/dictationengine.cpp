/*
 * Supplies the text forms of engine states, segments and errors, the engine ids and the
 * out-of-line members of the dictation engine types.
 */
#include "dictationengine.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

// Indexed by EngineState, so the order must match; the assertion below checks only the count.
// PermissionDenied, number 5, gives "EngineState.permissionDenied".
constexpr QStringView stateNames[] = {u"idle",  u"preparing",        u"ready",      u"listening",
                                      u"error", u"permissionDenied", u"unavailable"};
static_assert(std::size(stateNames) == 1 + int(EngineState::Unavailable));

} // namespace

QString toString(EngineState state)
{
    return u"EngineState."_s + stateNames[int(state)].toString();
}

QString toString(const DictationSegment &segment)
{
    // A partial segment with id 3 and text hello gives DictationSegment(3, partial, "hello");
    // quotes inside the text are not escaped.
    return u"DictationSegment("_s + segment.id + u", "_s + (segment.isFinal ? u"final"_s : u"partial"_s)
        + u", \""_s + segment.text + u"\")"_s;
}

// Leaves both flags false, which marks a plain failure.
DictationException::DictationException(QString message) : UserError(std::move(message)) {}

DictationException::DictationException(QString message, Flags flags) : UserError(std::move(message)), m_flags(flags)
{
}

QString DictationException::toString() const
{
    return u"DictationException: "_s + message();
}

QString EngineIds::moonshine(const QString &modelId)
{
    return u"moonshine-"_s + modelId;
}

QString EngineIds::system()
{
    return u"system"_s;
}

DictationEngine::~DictationEngine() = default;

} // namespace tolvi::dictation
