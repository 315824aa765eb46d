// Typing into the assistant's request sheet on the generated novel of
// ainovel.h (150,000 words): a paragraph request on a paragraph in the middle
// of scene 60 is composed and its context read, then ten characters are
// typed into the request field, each timed from the key press until the
// window has painted the estimate line that the new text priced. The floor
// is the same ten keys typed into a plain QLineEdit in the same window in the
// same run, painted the same way; the budget is one 60 Hz frame (16.7 ms).
// Prints p50 and p95 of both and the ratios.

#include "ai/aihistory.h"
#include "ai/airequestcubit.h"
#include "ai/aiservice.h"
#include "ai/editoraiport.h"
#include "ai/routingllmclient.h"
#include "ai/ui/aihost.h"
#include "ai/ui/airequestsheet.h"
#include "ai/values/aireporter.h"
#include "ai/values/airunlog.h"
#include "ai/values/llmclient.h"
#include "common/clock.h"
#include "common/preferences/preferencesstore.h"
#include "common/state/cubit.h"
#include "dictation/dictationblocport.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ainovel.h"
#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::bench::novel::Book;
using tolvi::bench::novel::book;
using tolvi::bench::run;

namespace {

constexpr double frameMs = 16.7;
// Each round types the ten characters of `keys`, so every series ends with 30 × 10 = 300 samples.
constexpr int rounds = 30;

// Its reply is a default-constructed response returned without waiting on anything, so no network
// or model time can enter the figures.
class NoModel : public ai::LlmClient
{
public:
    QCoro::Task<ai::ChatResponse> send(ai::ChatRequest, ai::CancelToken) override { co_return ai::ChatResponse(); }
    bool supportsTools() const override { return false; }
};
class NoReports : public ai::AiReporter
{
public:
    QCoro::Task<bool> report(QString, QString, ai::ReportType) override { co_return false; }
};

// The editor with the book's target paragraph under the caret.
class BookEditor : public ai::EditorAiPort
{
public:
    // Both stay unset until main fills them in, which has to happen before the request is started;
    // while unset, the port reports no open document and no caret paragraph.
    std::optional<QString> doc;
    std::optional<ai::CaretText> caret;
    std::optional<QString> openDocId() const override { return doc; }
    std::optional<ai::CaretText> caretParagraph() override { return caret; }
    QCoro::Task<void> open(QString) override { co_return; }
    QCoro::Task<ai::AcceptOutcome> accept(QString, QString, bool, bool, QString, QString) override
    {
        co_return ai::AcceptOutcome::Applied;
    }
    QCoro::Task<bool> insertAtCaret(QString, bool, QString) override { co_return false; }
    QCoro::Task<void> flush() override { co_return; }
};

class NoDictation : public dictation::DictationBlocPort
{
public:
    const dictation::DictationState &dictationState() const override { return m_state; }
    // The callback is dropped and an empty subscription returned, so the sheet sees one unchanging
    // dictation state for the whole run.
    Subscription listenDictation(std::function<void(const dictation::DictationState &)>) override { return {}; }

private:
    dictation::DictationState m_state;
};

class Settings : public Cubit<data::AppSettings>
{
public:
    using Cubit::Cubit;
};

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Takes the samples by value, so sorting leaves the caller's order alone. The rank is rounded to
// the nearest index: with 300 samples, p = 0.95 gives 0.95 × 299 + 0.5 = 284.55, hence index 284,
// and p = 0.5 gives index 150. The vector must not be empty, because size() - 1 would wrap around.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.at(std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5)));
}

// One key into `target`, timed to the window's paint that follows.
double typeOne(QWidget *window, QWidget *target, QChar c)
{
    QElapsedTimer t;
    t.start();
    // The key code is 0 and the character travels only in the event's text, which is what a line
    // edit inserts.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    // sendEvent delivers straight to the target before returning, so neither field needs the
    // keyboard focus.
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    // Work that the key press posted to the event loop runs here, inside the timed span and before
    // the paint.
    QCoreApplication::processEvents();
    // repaint() paints at once, where update() would only schedule it, so the clock stops after
    // the paint. Both targets sit in this window, so both figures carry the same window's paint.
    window->repaint();
    return ms(t);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    Book &b = book();
    // Holds the preferences and the run log, keeping the bench away from any real user files.
    QTemporaryDir dir;

    data::AppSettings settings;
    settings.aiMode = ai::AiMode::Full;
    // Has to match the id of the single model listed below, or a lookup by id would find nothing.
    settings.aiModelId = u"relay-one"_s;
    Settings settingsHolder(settings);
    ai::ModelInfo model;
    model.id = u"relay-one"_s;
    model.contextTokens = 200000;
    model.maxOutputTokens = 64000;
    model.usdPerMInput = 2;
    model.usdPerMOutput = 8;
    const QList<ai::ModelInfo> models{model};
    NoModel relay;
    NoReports reporter;
    // With no entries in the second argument and a factory that returns a null pointer, `relay` is
    // the one usable client here.
    ai::RoutingLlmClient client(relay, {}, [](const QString &) { return std::shared_ptr<ai::LlmClient>(); });
    ai::AiService service(client, b.session, b.plan, [&] { return settingsHolder.state(); }, [&] { return models; },
                          ai::DocumentReader(), reporter, systemClock());
    BookEditor editor;
    editor.doc = b.targetScene;
    QString targetText;
    // The text is read back from the project folder and matched by paragraph id, so the caret text
    // is what the scene file holds for that id.
    const format::DocumentText scene = b.session.folder().readText(b.targetFile);
    for (const format::Paragraph &p : scene.paragraphs())
        if (p.id() == b.targetParagraph)
            targetText = p.plainText();
    editor.caret = ai::CaretText{b.targetParagraph, targetText};
    data::PreferencesStore prefs(dir.filePath(u"prefs.json"_s));
    ai::AiHistory history(prefs);
    ai::AiRunLog log(dir.filePath(u"ai-log.jsonl"_s), ai::AiRunLog::defaultMaxBytes);
    ai::AiRequestCubit requests(service, editor, history, log, [&] { return settingsHolder.state(); });
    NoDictation dictation;
    ai::AiHostServices services{requests, history, log, settingsHolder, dictation, nullptr, nullptr, {}, {}};

    ai::AiStart start;
    start.text = u"tighten"_s;
    run(requests.startTask(start));
    // Without a composed request and its context blocks there would be nothing to price, and the
    // timings would describe an idle sheet.
    if (requests.state().phase != ai::AiPhase::Composing || requests.state().blocks.isEmpty()) {
        std::fprintf(stderr, "the paragraph request did not compose\n");
        return 1;
    }

    // Declared after the cubit and the services, so it is destroyed before them and takes its
    // children, the sheet and the line edit, with it.
    QWidget window;
    window.resize(900, 900);
    auto *row = new QHBoxLayout(&window);
    auto *sheet = new ai::AiRequestSheet(services, nullptr, &window);
    auto *plain = new QLineEdit(&window);
    row->addWidget(sheet, 3);
    row->addWidget(plain, 1);
    window.show();
    // Lets the first showing and layout happen before any key is timed.
    QCoreApplication::processEvents();
    QWidget *field = sheet->field()->editor();
    const QLabel *estimate = sheet->findChild<QLabel *>(u"ai.estimate"_s);

    std::vector<double> ours, floor;
    const QString keys = u" this pass"_s;
    for (int r = 0; r < rounds; ++r) {
        // Request and field both return to the same seven letters, and the caret goes to the end
        // so that the keys append. Each round therefore goes through the same ten texts.
        requests.setText(u"tighten"_s);
        sheet->field()->setText(u"tighten"_s);
        sheet->field()->moveCaretToEnd();
        plain->clear();
        // Drains what the reset queued, which would otherwise be charged to the first key.
        QCoreApplication::processEvents();
        for (const QChar c : keys) {
            // The two fields take turns key by key, so a slow spell of the machine falls on both
            // series alike.
            ours.push_back(typeOne(&window, field, c));
            floor.push_back(typeOne(&window, plain, c));
        }
    }
    // Proves that the keys reached the request and not just the widget: after the last round its
    // text must be the starting word plus all ten characters. The label lookup may have given
    // null, so that is tested first.
    if (!estimate || !estimate->isVisible() || requests.state().text != u"tighten this pass"_s) {
        std::fprintf(stderr, "the estimate line did not follow the typing\n");
        return 1;
    }
    std::printf("%d paragraphs in the novel; %zu keys each\n", b.paragraphs, ours.size());
    std::printf("%-44s %9s %9s %8s %10s\n", "", "ours ms", "plain ms", "ratio", "of frame");
    for (const auto &[name, p] : {std::pair{"key to painted estimate: p50", 0.5}, std::pair{"key to painted estimate: p95", 0.95}}) {
        const double o = percentile(ours, p);
        const double f = percentile(floor, p);
        // The last column is a share of the frame budget: 8.35 ms would print as 0.50x.
        std::printf("%-44s %9.3f %9.3f %7.2fx %9.2fx\n", name, o, f, o / f, o / frameMs);
    }
    std::printf("estimate line: %s\n", qPrintable(estimate->text()));
    tolvi::bench::novel::release();
    return 0;
}
