#pragma once

#include "common/state/lifetime.h"
#include "voicelib/speakervoicesport.h"

#include <functional>

namespace tolvi::data {
class PlanRepository;
class ProjectSession;
} // namespace tolvi::data

namespace tolvi::voicelib {

class VoiceLibraries;

// The speaker-voice assigner over the voice libraries, the project session
// and the plan repository. The application voice is read and stored through
// the two functions the root gives (the settings' appVoiceEngine and
// appVoiceId). Every step is its own operation, so a failure leaves the steps
// before it done (a copied voice stays in the library when storing the
// assignment fails) and passes the library's, session's or plan's error on.
// UI thread; the references outlive it.
class SpeakerVoices : public SpeakerVoicesPort
{
public:
    using AppVoiceReader = std::function<VoiceAssignment()>;
    using AppVoiceWriter = std::function<void(const VoiceAssignment &)>;

    SpeakerVoices(VoiceLibraries &libraries, data::ProjectSession &session, data::PlanRepository &plan,
                  AppVoiceReader readAppVoice, AppVoiceWriter storeAppVoice);

    std::shared_ptr<VoiceLibraryPort> libraryOf(const VoiceSubject &subject) const override;
    QCoro::Task<VoiceAssignment> of(VoiceSubject subject) override;
    QCoro::Task<std::optional<QString>> nameOf(VoiceSubject subject) override;
    QCoro::Task<std::optional<QString>> use(VoiceSubject subject, VoiceSource source,
                                            std::optional<QString> name = std::nullopt,
                                            std::optional<QString> readBy = std::nullopt) override;
    QCoro::Task<void> clear(VoiceSubject subject) override;
    QCoro::Task<std::optional<SavedVoice>> saveToShelf(VoiceSource source, QString name,
                                                        std::optional<QString> readBy = std::nullopt) override;

private:
    // Stores the assignment where the subject keeps it (not for a shelf
    // voice, whose record carries it).
    QCoro::Task<void> store(VoiceSubject subject, VoiceAssignment assignment);

    VoiceLibraries &m_libraries;
    data::ProjectSession &m_session;
    data::PlanRepository &m_plan;
    AppVoiceReader m_readAppVoice;
    AppVoiceWriter m_storeAppVoice;
    Lifetime m_lifetime;
};

} // namespace tolvi::voicelib
