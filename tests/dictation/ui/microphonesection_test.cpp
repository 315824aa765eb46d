/*
 * Drives the microphone section's device menu over 200 input names, one of them 500 characters
 * long, and checks its height, the cut label and a choice made by keyboard. The chosen device is
 * read back from the settings state, since the row's own text is cut.
 */
#include "dictationuifixture.h"

#include "dictation/micsource.h"
#include "dictation/nativeaudioinputport.h"
#include "dictation/ui/microphonesection.h"

#include <QAbstractItemView>
#include <QComboBox>

using namespace dictationui;

namespace {

// A system with a great many inputs, one with a very long name; none opens.
class ManyInputs : public NativeAudioInputPort
{
public:
    QCoro::Task<bool> permit() override { co_return true; }
    QStringList devices() override { return names; }
    std::unique_ptr<MicSource> open(const std::optional<QString> &) override { return nullptr; }

    QStringList names;
};

using MicrophoneSectionList = DictationViewTest;

} // namespace

TEST_F(MicrophoneSectionList, ALongListScrollsAndALongNameIsCutButChosenWhole)
{
    ManyInputs inputs;
    for (int i = 0; i < 199; ++i)
        inputs.names << u"Input %1"_s.arg(i);
    // 17 characters and 483 more make 500.
    const QString longName = u"Studio interface "_s + QString(483, u'x');
    // Place 100 in the names is row 101 in the menu, which has one row ahead of the 200 names.
    inputs.names.insert(100, longName);
    mount(new ui::MicrophoneSection({&inputs, &settings, bloc.get()}));
    auto *menu = find<QComboBox>(u"speech.mic.device.menu"_s);
    ASSERT_EQ(menu->count(), 201);
    EXPECT_LT(menu->maxVisibleItems(), 201);

    menu->showPopup();
    settle(30);
    EXPECT_LT(menu->view()->height(), menu->view()->sizeHintForRow(0) * 201);
    menu->hidePopup();

    const QString shown = menu->itemText(101);
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_TRUE(shown.endsWith(u'\u2026')) << shown.toStdString();
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Home);
    // Home puts the menu on row 0, so 101 steps down reach row 101.
    for (int i = 0; i < 101; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(settings.state().micDevice, longName);
    EXPECT_EQ(menu->currentIndex(), 101);
}
