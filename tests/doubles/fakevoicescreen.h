#pragma once

#include "gate.h"

#include "common/state/cubit.h"
#include "voicelib/speakervoicesport.h"
#include "voicelib/screen/voicescreencubitport.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvi::doubles {

// A speaker-voice store in memory: assignments and names by subject key
// (voicelib::subjectKey), no libraries. `use` assigns the source's id (a
// built-in or saved voice's own, "new1", "new2", … for a new one) and logs
// "use <key> <id>"; `clear` logs "clear <key>"; `saveToShelf` gives "shelf1",
// "shelf2", … and logs "shelf <name>".
class FakeSpeakerVoices : public voicelib::SpeakerVoicesPort
{
public:
    QMap<QString, voicelib::VoiceAssignment> assignments;
    QMap<QString, QString> names;
    QStringList calls;

    std::shared_ptr<voicelib::VoiceLibraryPort> libraryOf(const voicelib::VoiceSubject &) const override
    {
        return nullptr;
    }
    QCoro::Task<voicelib::VoiceAssignment> of(voicelib::VoiceSubject subject) override;
    QCoro::Task<std::optional<QString>> nameOf(voicelib::VoiceSubject subject) override;
    QCoro::Task<std::optional<QString>> use(voicelib::VoiceSubject subject, voicelib::VoiceSource source,
                                            std::optional<QString> name = std::nullopt,
                                            std::optional<QString> readBy = std::nullopt) override;
    QCoro::Task<void> clear(voicelib::VoiceSubject subject) override;
    QCoro::Task<std::optional<voicelib::SavedVoice>> saveToShelf(voicelib::VoiceSource source, QString name,
                                                                  std::optional<QString> readBy = std::nullopt) override;

private:
    int m_made = 0;
};

// What the voice screen holders of one factory did, kept after they end.
struct VoiceScreenLog
{
    QList<voicelib::VoiceSubject> made; // the subject of each holder made
    int loads = 0;
    int hears = 0;
    int stops = 0;
    int closes = 0;
    int live = 0; // holders not yet destroyed
};

// A voice screen holder whose hearing the test drives: hear calls the pause
// call and goes making until `made` opens, then (with `failure` set) sets
// the error and goes idle, else calls the resume call and plays until
// `played` opens or stop is called. stop stops the studio's output.
class FakeVoiceScreen : public voicelib::VoiceScreenCubitPort
{
public:
    FakeVoiceScreen(const voicelib::VoiceScreenInputs &inputs, std::shared_ptr<VoiceScreenLog> log,
                    std::shared_ptr<Gate> made, std::shared_ptr<Gate> played, std::optional<QString> failure);
    ~FakeVoiceScreen() override;

    const voicelib::VoiceScreenState &state() const override { return m_holder.state(); }
    Subscription listen(std::function<void(const voicelib::VoiceScreenState &)> listener) override
    {
        return m_holder.listen(std::move(listener));
    }
    QCoro::Task<void> load() override;
    QCoro::Task<void> hear() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> close() override;

private:
    class Holder : public Cubit<voicelib::VoiceScreenState>
    {
    public:
        Holder() : Cubit(voicelib::VoiceScreenState{}) {}
        using Cubit::emitState;
    };
    void put(voicelib::HearPhase phase, std::optional<QString> error);
    bool isClosed() const { return m_holder.isClosed(); }

    voicelib::VoiceScreenInputs m_inputs;
    std::shared_ptr<VoiceScreenLog> m_log;
    std::shared_ptr<Gate> m_made, m_played;
    std::optional<QString> m_failure;
    Holder m_holder;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The factory the views find in Providers, over one log and two gates.
struct FakeVoiceScreens
{
    std::shared_ptr<VoiceScreenLog> log = std::make_shared<VoiceScreenLog>();
    std::shared_ptr<Gate> made = std::make_shared<Gate>();
    std::shared_ptr<Gate> played = std::make_shared<Gate>();
    // The error of every later sample.
    std::optional<QString> failure;

    voicelib::VoiceScreenCubitFactory factory();
};

} // namespace tolvi::doubles
