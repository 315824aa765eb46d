/*
 * Builds the canned body a test scripts into the fake provider when it wants a plain text answer.
 */
#pragma once

#include "common/json/json.h"
#include "../support/fakeprovider.h"

#include <QString>

namespace tolvi::testsupport {

// A finished chat-completions answer holding `text`, with no usage reported.
inline FakeReply openAiReply(const QString &text)
{
    using namespace Qt::StringLiterals;
    FakeReply reply;
    // The text goes through the JSON writer, so quotes and newlines in it arrive escaped instead
    // of breaking the body.
    reply.body = json::writeCompact(json::Value(json::Object{
                                        {u"choices"_s, json::Array{json::Object{
                                                           {u"message"_s, json::Object{{u"content"_s, text}}},
                                                           {u"finish_reason"_s, u"stop"_s}}}}}))
                     .toUtf8();
    return reply;
}

} // namespace tolvi::testsupport
