#pragma once

namespace tolvi::voicelib {

// The open project's store of the voices its speakers read with. The Write
// screen only finds it (none without a voice studio or an open project) and
// hands it to the voice screen's holder, which is the one that reads it.
class SpeakerVoicesPort
{
public:
    virtual ~SpeakerVoicesPort() = default;
};

} // namespace tolvi::voicelib
