#pragma once

#include "voicelib/screen/voicescreenstate.h"
#include "voicelib/voicesubjects.h"

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::voicelib {

class SpeakerVoicesPort;

// The voice screen's holder for one subject, as the Write screen's character
// voice row uses it to play a sample. UI thread.
class VoiceScreenCubitPort
{
public:
    virtual ~VoiceScreenCubitPort() = default;

    virtual const VoiceScreenState &state() const = 0;
    // Called with every new state.
    virtual Subscription listen(std::function<void(const VoiceScreenState &)> listener) = 0;
    // Loads the subject's current voice and the line to hear; sets `loaded`.
    virtual QCoro::Task<void> load() = 0;
    // Only while idle: making while the line is synthesised (with the pause
    // call in force), playing while it plays, then idle; a failure sets
    // `error` and goes back to idle.
    virtual QCoro::Task<void> hear() = 0;
    // Stops the studio's output.
    virtual QCoro::Task<void> stop() = 0;
    // Ends the holder.
    virtual QCoro::Task<void> close() = 0;
};

// What a voice screen holder is made with. The references outlive it.
struct VoiceScreenInputs
{
    VoiceSubject subject;
    voices::VoiceStudioPort &studio;
    SpeakerVoicesPort &speakerVoices;
    data::ProjectSession &session;
    // Background rendering pauses while a sample is made, and resumes after.
    std::function<void()> pause;
    std::function<void()> resume;
};

// Makes voice screen holders; the voice library registers it in Providers.
struct VoiceScreenCubitFactory
{
    std::function<std::unique_ptr<VoiceScreenCubitPort>(const VoiceScreenInputs &inputs)> make;
};

} // namespace tolvi::voicelib
