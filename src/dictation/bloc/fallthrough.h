#pragma once

#include <QString>

#include <functional>

namespace tolvi::dictation {

// What the chip of a prefixed utterance that matched no command says and offers.
struct FallthroughOutcome
{
    QString text;
    bool offerTypeIt = false;
    bool offerCommands = false;
    bool operator==(const FallthroughOutcome &) const = default;
};

// Decides what becomes of a prefixed utterance that matched no command.
class FallthroughHandler
{
public:
    virtual ~FallthroughHandler() = default;
    virtual FallthroughOutcome handle(const QString &text, bool aiOn) const = 0;
};

// Says it was not a command and offers to type it or to show the commands.
class ChipFallthroughHandler : public FallthroughHandler
{
public:
    static const ChipFallthroughHandler instance;
    FallthroughOutcome handle(const QString &text, bool aiOn) const override;
};

// With AI on, the words start an AI request composed by voice; with AI off,
// as ChipFallthroughHandler.
class AiFallthroughHandler : public FallthroughHandler
{
public:
    // Starts an AI request with the text, marked as a voice request; not awaited.
    explicit AiFallthroughHandler(std::function<void(const QString &text)> startVoiceRequest)
        : m_start(std::move(startVoiceRequest))
    {
    }
    FallthroughOutcome handle(const QString &text, bool aiOn) const override;

private:
    std::function<void(const QString &)> m_start;
};

} // namespace tolvi::dictation
