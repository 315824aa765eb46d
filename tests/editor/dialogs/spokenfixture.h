#pragma once

// The Write screen's context for the spoken-text dialogs and the character
// voice row: the dialogs' window with the open project's session, the
// pre-renderer, reading-aloud and voices doubles, a voice studio double and
// an engine picker that is a plain combo box (under its title), all in the
// window's Providers.

#include "dialogsfixture.h"
#include "fakenarration.h"
#include "fakevoices.h"

#include "editor/kit/requests.h"
#include "editor/spokenmarks.h"
#include "voicelib/enginepicker.h"
#include "voicelib/stores/spokenrepository.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace dialogstest {

class SpokenDialogsTest : public DialogsTest
{
protected:
    void SetUp() override
    {
        DialogsTest::SetUp();
        providers.provide(session);
        providers.provide<narration::AudioPrerendererPort>(prerenderer);
        providers.provide<narration::ReadAloudCubitPort>(readerPort ? *readerPort : reader);
        providers.provide<voicelib::VoicesCubitPort>(voicesHolder);
        providers.provide(picker);
        voicesHolder.studioPort = &studio;
    }

    void select(const QString &node, int from, int to, const QString &extentNode = {})
    {
        const kit::DocumentSelection selection{kit::DocumentPosition::text(node, from),
                                               kit::DocumentPosition::text(extentNode.isEmpty() ? node : extentNode, to)};
        bloc->state().ops->editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
            selection, kit::SelectionChangeType::ExpandSelection, kit::SelectionReason::UserInteraction));
    }
    // Marks [from, to) of the node as said `say`.
    void mark(const QString &node, int from, int to, const QString &say, voices::SpeechStyle style = {})
    {
        select(node, from, to);
        auto target = SpokenOps(*bloc->state().ops).spokenTarget();
        ASSERT_TRUE(target);
        SpokenOps(*bloc->state().ops).setSpoken(*target, say, style);
    }
    QList<SpokenMark> marks(const QString &node) const
    {
        return SpokenOps(*bloc->state().ops).spokenMarksIn(node, 0, 1 << 20);
    }
    QList<voicelib::SpokenSpan> storedSpoken()
    {
        voicelib::SpokenRepository spoken(session);
        return await(spoken.forDocument(docId));
    }
    QString metaFile(const QString &name) const { return project.path + u"/meta/"_s + name + u".json"_s; }

    // Runs `dialog` (showSayItAs or showPronounceAs) until its dialog shows.
    void start(const std::function<QCoro::Task<void>(QWidget *)> &dialog, const QString &key)
    {
        done = false;
        task.emplace([](std::function<QCoro::Task<void>(QWidget *)> run, QWidget *w, bool &finished)
                         -> QCoro::Task<void> {
            auto running = run(w);
            co_await running;
            finished = true;
        }(dialog, &window, done));
        waitFor([&] { return done || (find(key) && find(key)->isVisible()); });
    }
    void press(const QString &key)
    {
        auto *button = find<QAbstractButton>(key);
        ASSERT_TRUE(button && button->isVisible()) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void finish()
    {
        waitFor([&] { return done; });
        ASSERT_TRUE(done);
        settle();
    }
    QLineEdit *field(const QString &key) const
    {
        auto *w = find(key);
        return w ? w->findChild<QLineEdit *>() : nullptr;
    }

    // An engine of the catalogue that reads.
    static voices::EngineInfo readingEngine(const QString &id, voices::VoiceEngineKind kind,
                                      voices::EngineState state = voices::EngineState::Installed)
    {
        voices::EngineInfo e;
        e.id = id;
        e.label = id;
        e.roles = voices::EngineRole::Reads;
        e.state = state;
        e.kind = kind;
        return e;
    }

    doubles::FakeAudioPrerenderer prerenderer;
    doubles::FakeReadAloud reader;
    // What the window reads aloud with; a fixture that sets it before this
    // SetUp reads with it in place of `reader`.
    narration::ReadAloudCubitPort *readerPort = nullptr;
    doubles::FakeVoices voicesHolder;
    doubles::FakeVoiceStudio studio{store};
    // The picker's title label and a combo box of "none" and the engines'
    // ids; the last inputs it was made with.
    std::optional<voicelib::EnginePickerInputs> pickerInputs;
    voicelib::EnginePickerFactory picker{[this](const voicelib::EnginePickerInputs &inputs, QWidget *parent) {
        pickerInputs = inputs;
        auto *box = new QWidget(parent);
        auto *column = new QVBoxLayout(box);
        auto *title = new QLabel(inputs.title, box);
        title->setObjectName(u"picker.title"_s);
        column->addWidget(title);
        auto *combo = new QComboBox(box);
        combo->setObjectName(u"picker.combo"_s);
        combo->addItem(inputs.noChoiceLabel);
        for (const auto &e : inputs.entries)
            combo->addItem(e.id, e.id);
        if (inputs.currentId)
            combo->setCurrentIndex(combo->findData(*inputs.currentId));
        QObject::connect(combo, &QComboBox::currentIndexChanged, box, [combo, changed = inputs.onChanged](int) {
            const QVariant id = combo->currentData();
            changed(id.isValid() ? std::optional(id.toString()) : std::nullopt);
        });
        column->addWidget(combo);
        return box;
    }};
    bool done = false;
    std::optional<QCoro::Task<void>> task;
};

} // namespace dialogstest
