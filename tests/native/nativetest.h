#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace tolvi::test {

// Polls a condition that a device thread makes true in real time; the audio
// clocks here cannot be faked. Returns false when the deadline passes first.
inline bool pollUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// n samples of a sine at hz, amplitude 0.5.
inline std::vector<float> tone(int n, int rate, double hz = 440.0)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = float(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

} // namespace tolvi::test
