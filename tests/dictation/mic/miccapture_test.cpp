// The capture front over the capture library's own code, through a binding
// that records every call: the ring is filled through the library's test
// hook, the device list and the start's answer are scripted, and no device
// is ever opened.
#include "dictation/configuredmic.h"
#include "dictation/miccapture.h"
#include "dictation/nativeaudioinput.h"
#include "dictation/base/speechgate.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "voices/desktopvoicehost.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

// Stands between MicCapture and the capture library. Everything is static because the binding
// consists of plain function pointers, which cannot carry an object. Only read reaches the real
// library; start, stop and the device calls answer from the scripted fields, which SetUp resets
// for each test.
struct Recording
{
    static inline CaptureFunctions real;
    static inline void (*feed)(const float *, uint64_t) = nullptr;

    static inline std::vector<int32_t> reads;
    static inline std::vector<std::pair<int32_t, int32_t>> starts;
    static inline int stops = 0;
    static inline int32_t startAnswer = 0;
    static inline std::vector<QByteArray> names;
    // Indexes whose name is answered with null, although names has an entry for them and the
    // device count includes them.
    static inline std::set<int32_t> unnamed;

    static int32_t start(int32_t rate, int32_t index)
    {
        starts.emplace_back(rate, index);
        return startAnswer;
    }
    static void stop() { ++stops; }
    static int32_t read(float *buffer, int32_t capacity)
    {
        const int32_t n = real.read(buffer, capacity);
        // Records the number of samples delivered, not the capacity asked for, so a test can see
        // where the front stopped reading.
        reads.push_back(n);
        return n;
    }
    static uint64_t dropped()
    {
        ADD_FAILURE() << "the drop count is never asked";
        return 0;
    }
    static int32_t deviceCount() { return int32_t(names.size()); }
    static const char *deviceName(int32_t index)
    {
        if (index < 0 || index >= int32_t(names.size()) || unnamed.contains(index))
            return nullptr;
        // The pointer leads into names, so it holds only until that list is changed.
        return names[size_t(index)].constData();
    }

    static CaptureFunctions functions()
    {
        // Filled by position: the order has to follow the fields of CaptureFunctions.
        return {&start, &stop, &read, &dropped, &deviceCount, &deviceName};
    }
};

// Neighbouring samples differ, so a lost, repeated or swapped block breaks the comparison. The
// step of 1/65536 is a power of two: from 0.25, sample 3 is exactly 0.25 + 3/65536. Even 40,000
// samples from 0.25 stay below 1, at about 0.86.
QList<float> ramp(int n, float from = 0.0f)
{
    QList<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = from + float(i) / 65536.0f;
    return v;
}

void feed(const QList<float> &samples)
{
    Recording::feed(samples.constData(), uint64_t(samples.size()));
}

class MicFront : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Recording::real = MicCapture::load(QStringLiteral(TOLVI_CAPTURE_HOOK));
        // RTLD_NOLOAD only returns a handle to a library that is already loaded. The load above
        // therefore has to come first, and the hook found here fills the same ring that real.read
        // empties.
        void *lib = dlopen(TOLVI_CAPTURE_HOOK, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        Recording::feed = reinterpret_cast<void (*)(const float *, uint64_t)>(dlsym(lib, "tolvi_capture_test_feed"));
        ASSERT_NE(Recording::feed, nullptr);
    }

    void SetUp() override
    {
        // The ring belongs to the library and outlives a test, so leftovers are drained first.
        // This calls the real read directly and goes on until nothing more comes.
        std::vector<float> drain(MicCapture::bufferSamples);
        while (Recording::real.read(drain.data(), int32_t(drain.size())) > 0) {
        }
        Recording::reads.clear();
        Recording::starts.clear();
        Recording::stops = 0;
        Recording::startAnswer = 0;
        // Two equal names, an empty one that is also listed as unnamed, and one with a byte that
        // is not valid UTF-8. The last literal is split because "f" is a hexadecimal digit and
        // would otherwise be taken into the escape.
        Recording::names = {"Built-in Audio", "USB Mic", "USB Mic", "", "Micr\xF3" "fono"};
        Recording::unnamed = {3};
    }

    void store(data::PreferencesStore::Changes changes) { preferences.write(changes); }

    QTemporaryDir home;
    data::PreferencesStore preferences{home.filePath(u"preferences.json"_s)};
    FakeClock clock;
    SpeechGate gate{clock};
    MicCapture front{Recording::functions()};
    // Hands the front above to the microphones under test, so they do not go through
    // MicCapture::instance(), which would keep a library for the rest of the process.
    CaptureFront capture = [this]() -> MicCapture & { return front; };
};

} // namespace

TEST_F(MicFront, AReadTakesEverythingBufferedThroughTheNativeBuffer)
{
    struct Case
    {
        int buffered;
        std::vector<int32_t> calls;
    };
    // The front reads again for as long as a read fills its buffer of 16,000. 40,000 samples end
    // with the short read of 8,000, while exactly 16,000 need one more read that returns 0.
    const Case cases[] = {
        {40000, {16000, 16000, 8000}},
        {16000, {16000, 0}},
        {32000, {16000, 16000, 0}},
        {1, {1}},
        {0, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffered);
        Recording::reads.clear();
        const QList<float> samples = ramp(c.buffered, 0.25f);
        feed(samples);
        EXPECT_EQ(front.read(), samples);
        EXPECT_EQ(Recording::reads, c.calls);
    }
}

TEST_F(MicFront, DevicesAndTheStoredDeviceChoice)
{
    // A null name becomes "Device" with its index, and the invalid byte becomes the replacement
    // character. Both keep their place, because the position in this list is the index given to
    // start.
    EXPECT_EQ(front.devices(),
              (QStringList{u"Built-in Audio"_s, u"USB Mic"_s, u"USB Mic"_s, u"Device 3"_s, u"Micr\uFFFDfono"_s}));

    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        int32_t index;
    };
    const Case cases[] = {
        {"absent: the system default", std::nullopt, -1},
        {"the first of two equal names", u"USB Mic"_s, 1},
        {"the placeholder of an unnamed device", u"Device 3"_s, 3},
        {"no longer connected", u"Headset"_s, -1},
        {"a trailing blank is another name", u"USB Mic "_s, -1},
        {"the case counts", u"usb mic"_s, -1},
        {"an empty name", u""_s, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recording::starts.clear();
        // Without a value the key is removed, which is a different case from the stored empty name
        // at the end of the table.
        store(data::PreferencesStore::Changes().setOrRemove(ConfiguredMic::deviceKey.toString(), c.stored));
        ConfiguredMic mic(preferences, gate, capture);
        mic.start(44100); // the rate is the dictation's own
        ASSERT_EQ(Recording::starts.size(), 1u);
        // Index -1 stands for the system default. A stored name that matches no device exactly
        // falls back to it instead of failing.
        EXPECT_EQ(Recording::starts[0], std::make_pair(16000, c.index));
    }

    // A long list: every name kept in order, the last one found.
    Recording::names.clear();
    Recording::unnamed.clear();
    for (int i = 0; i < 200; ++i)
        Recording::names.push_back("Input " + QByteArray::number(i));
    const QStringList many = front.devices();
    ASSERT_EQ(many.size(), 200);
    EXPECT_EQ(many.last(), u"Input 199"_s);
    store(data::PreferencesStore::Changes().setString(ConfiguredMic::deviceKey.toString(), u"Input 199"_s));
    Recording::starts.clear();
    ConfiguredMic(preferences, gate, capture).start();
    EXPECT_EQ(Recording::starts.at(0).second, 199);
}

TEST_F(MicFront, StartFailuresNameTheCodeAndAStartedMicStopsOnce)
{
    for (const int32_t code : {-1, -2, -3}) {
        SCOPED_TRACE(code);
        Recording::startAnswer = code;
        try {
            front.start(16000, 0);
            ADD_FAILURE() << "no error";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), u"Microphone could not be opened (%1)"_s.arg(code));
        }
    }

    Recording::stops = 0;
    // A microphone that was never started must not touch the library: its stop is not passed on,
    // and its read returns nothing without asking.
    ConfiguredMic idle(preferences, gate, capture);
    idle.stop();
    EXPECT_EQ(Recording::stops, 0);
    EXPECT_TRUE(idle.read().isEmpty());
    EXPECT_TRUE(Recording::reads.empty());

    Recording::startAnswer = -1;
    ConfiguredMic failed(preferences, gate, capture);
    EXPECT_THROW(failed.start(), StateError);
    failed.stop();
    // The count was set to zero above and the idle microphone added nothing, so the failed start
    // and the stop after it make one library stop between them.
    EXPECT_EQ(Recording::stops, 1);
}

TEST_F(MicFront, TheDictationMicAppliesTheGainThenTheGate)
{
    store(data::PreferencesStore::Changes().setDouble(ConfiguredMic::gainKey.toString(), 2.0));
    ConfiguredMic mic(preferences, gate, capture);
    EXPECT_EQ(mic.gain(), 1.0); // until it starts
    mic.start();
    EXPECT_EQ(mic.gain(), 2.0);

    feed({0.6f, -0.7f, 0.125f});
    // With gain 2, 0.6 and -0.7 would become 1.2 and -1.4 and are limited to 1 and -1, while 0.125
    // becomes 0.25.
    EXPECT_EQ(mic.read(), (QList<float>{1.0f, -1.0f, 0.25f}));

    gate.begin();
    feed(ramp(1600, 0.1f));
    // A closed gate replaces the samples with as many zeros. The read still empties the ring, so
    // the speech fed here does not turn up once the gate opens.
    EXPECT_EQ(mic.read(), QList<float>(1600, 0.0f));
    gate.end();
    // The gate stays closed for a while after end(), so the fake clock is moved on by 700 ms. The
    // next sample then passes, doubled from 0.25 to 0.5.
    clock.advance(std::chrono::milliseconds(700));
    feed({0.25f});
    EXPECT_EQ(mic.read(), QList<float>{0.5f});

    // The gain is read again at the next start.
    store(data::PreferencesStore::Changes().setDouble(ConfiguredMic::gainKey.toString(), 10.0));
    mic.stop();
    mic.start();
    // A stored gain of 10 is limited to 8.
    EXPECT_EQ(mic.gain(), 8.0);
}

TEST_F(MicFront, ThePlainInputHasNoGainAndNoGate)
{
    voices::DesktopVoiceHost host;
    NativeAudioInput input(host, capture);
    EXPECT_TRUE(test::await(input.permit()));
    EXPECT_EQ(input.devices(), front.devices());

    // A gain of 4 and a closed gate would both change the samples, so reading them back unaltered
    // shows that this input applies neither.
    store(data::PreferencesStore::Changes().setDouble(ConfiguredMic::gainKey.toString(), 4.0));
    gate.begin();
    std::unique_ptr<MicSource> source = input.open(u"Device 3"_s);
    EXPECT_TRUE(Recording::starts.empty()); // nothing opens before start
    source->start(16000);
    EXPECT_EQ(Recording::starts.at(0), std::make_pair(16000, 3));
    const QList<float> heard = ramp(2000, 0.2f);
    feed(heard);
    EXPECT_EQ(source->read(), heard);
    source->stop();
    EXPECT_EQ(Recording::stops, 1);

    // No name selects the default device, and the caller's rate is passed on, whereas
    // ConfiguredMic asks for 16,000 whatever it is given.
    input.open(std::nullopt)->start(22050);
    EXPECT_EQ(Recording::starts.at(1), std::make_pair(22050, -1));
}

TEST(MicCaptureInstance, ALibraryThatCannotServeIsNeverKept)
{
    EXPECT_EQ(MicCapture::defaultLibraryPath(), QCoreApplication::applicationDirPath() + u"/libtolvi_capture.so"_s);

    struct Case
    {
        QString path;
        QString text; // what the loader's words contain
    };
    // This library opens but has no tolvi_capture_dropped, and the error has to name the missing
    // function.
    const QString lacking = QStringLiteral(TOLVI_CAPTURE_LACKING);
    const Case cases[] = {
        {lacking, u"tolvi_capture_dropped"_s},
        {u"/nonexistent/libtolvi_capture.so"_s, u"/nonexistent/libtolvi_capture.so"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Each call tries again and fails again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                MicCapture::instance(c.path);
                ADD_FAILURE() << "loaded";
            } catch (const UserError &e) {
                EXPECT_TRUE(e.message().contains(c.text)) << e.message().toStdString();
            }
        }
    }

    // Has to come after the failing cases: once a library has loaded, instance() returns that same
    // object whatever path it is given, even that of the lacking one.
    MicCapture &first = MicCapture::instance(QStringLiteral(TOLVI_CAPTURE_HOOK));
    EXPECT_EQ(&MicCapture::instance(lacking), &first);
    EXPECT_EQ(&MicCapture::instance(), &first);
}
