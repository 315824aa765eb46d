// Run by CTest with no reachable sound server (PULSE_SERVER points at a socket
// that does not exist, autospawn is off) and an ALSA configuration that
// defines no device: what a machine without sound server or card sees.
#include "tolvi_audio.h"
#include "tolvi_capture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Our own failure lines; ALSA adds its own complaints to the same stream.
std::string captureLines(const std::string &stderrText)
{
    std::istringstream in(stderrText);
    std::string line, ours;
    while (std::getline(in, line))
        if (line.rfind("capture:", 0) == 0)
            ours += line + "\n";
    return ours;
}

} // namespace

TEST(NoSoundDevice, AudioOutputFailsWithItsSentence)
{
    EXPECT_EQ(ta_open(24000, 0), nullptr);
    EXPECT_STREQ(ta_error(), "No audio output could be opened.");

    // The silent player needs no device at all.
    ta_player *silent = ta_open(24000, 1);
    EXPECT_NE(silent, nullptr) << ta_error();
    ta_close(silent);
}

TEST(NoSoundDevice, CaptureFailsToInitialiseTheDevice)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolvi_capture_device_count(), 0);
    EXPECT_EQ(tolvi_capture_device_name(0), nullptr);
    EXPECT_EQ(tolvi_capture_start(16000, -1), -1);
    EXPECT_EQ(tolvi_capture_start(16000, 3), -1);
    const std::string lines = captureLines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(lines, "capture: device init failed\ncapture: device init failed\n");

    float buffer[16];
    EXPECT_EQ(tolvi_capture_read(buffer, 16), 0);
    EXPECT_EQ(tolvi_capture_dropped(), 0u);
    tolvi_capture_stop();
}

TEST(NoSoundDevice, CaptureRefusesRatesOutsideOneTo192000)
{
    for (int32_t rate : {0, -16000, 192001}) {
        SCOPED_TRACE(rate);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tolvi_capture_start(rate, -1), -1);
        EXPECT_EQ(captureLines(testing::internal::GetCapturedStderr()), "capture: device init failed\n");
    }
}
