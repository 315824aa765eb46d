#pragma once

#include "common/state/broadcast.h"

#include <QCoroTask>
#include <QString>

namespace tolvi::voices {

// A read-aloud service's report: waiting is true while it has stopped to wait
// for audio, false while audio plays (for the system voice: while it reports
// words).
struct TtsProgress
{
    bool waiting = false;

    bool operator==(const TtsProgress &) const = default;
};

// Speaks a text to the writer. UI thread only.
class TtsService
{
public:
    virtual ~TtsService() = default;

    // Completes when the text has been read, or when the run was stopped or
    // superseded by a later speak. A failure the service does not handle
    // itself reaches the caller. `rate` 1.0 is normal speed.
    virtual QCoro::Task<void> speak(QString text, double rate = 1.0) = 0;
    // A hint that the text will be spoken soon; by default nothing.
    virtual void prepare(const QString &text) { Q_UNUSED(text); }
    // Ends the current reading.
    virtual QCoro::Task<void> stop() = 0;
    virtual data::Broadcast<TtsProgress> &progress() = 0;
};

} // namespace tolvi::voices
