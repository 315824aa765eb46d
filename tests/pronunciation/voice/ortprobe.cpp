// The child of the library-lookup tests, copied beside the library under
// test. "version" prints the version of the ONNX Runtime it finds;
// "speak <asset root>" speaks once through the built-in voice and prints the
// samples' count or the failure.
#include "pronunciation/voice/ort.h"
#include "pronunciation/voice/zezuzezovoiceengine.h"
#include "pronunciation/voice/zezuzezoworker.h"
#include "voices/voiceengine.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTextStream>

#include <cstdio>

using namespace tolvi::pronunciation;
using tolvi::voices::VoiceEngineException;

namespace {

QCoro::Task<QString> speakOnce(ZezuZezoVoiceEngine &engine)
{
    try {
        auto task = engine.speak(QStringLiteral("Hello."), ZezuZezoVoiceEngine::reference(ZezuZezoVoice::m2));
        const tolvi::voices::VoiceAudio audio = co_await task;
        co_return QStringLiteral("audio %1").arg(audio.samples().size());
    } catch (const VoiceEngineException &e) {
        co_return QStringLiteral("error: ") + e.message();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.value(1) == u"version") {
        try {
            out << Ort::open()->version() << Qt::endl;
        } catch (const OrtLibraryError &e) {
            out << "error: " << e.text() << Qt::endl;
        } catch (const OrtException &e) {
            out << "error: " << e.text() << Qt::endl;
        }
        return 0;
    }
    if (args.value(1) == u"speak" && args.size() == 3) {
        ZezuZezoVoiceEngine engine(ZezuZezoVoiceEngine::bundleLoader(args[2]), ZezuZezoVoice::m2, 2);
        out << QCoro::waitFor(speakOnce(engine)) << Qt::endl;
        QCoro::waitFor(engine.close());
        // The worker ends on its own once closed; let it go before exit.
        while (tolvi::pronunciation::ZezuZezoWorker::liveThreads() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return 0;
    }
    std::fputs("usage: pronunciation_ort_probe version | speak <asset root>\n", stderr);
    return 2;
}
