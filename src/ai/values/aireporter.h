#pragma once

#include <QCoroTask>
#include <QString>

namespace tolvi::ai {

// What the writer reports about an AI result. The relay client owns the
// numbers each kind is sent as.
enum class ReportType { OffensiveContent, Bug, Feedback };

// Sends the writer's report about an AI result. UI thread.
class AiReporter
{
public:
    virtual ~AiReporter() = default;

    // True when the service accepted the report. Never throws an
    // LlmException: a report that could not be sent is false.
    virtual QCoro::Task<bool> report(QString requestText, QString note, ReportType type) = 0;
};

} // namespace tolvi::ai
