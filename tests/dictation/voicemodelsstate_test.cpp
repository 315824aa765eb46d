/*
 * Checks what a voice models state works out from its entries: which model is active, which engine
 * is taken automatically or by choice, when storage is low, and what makes two entries equal. The
 * tests build a state over the list from moonshineModels(), mark some models installed and ask the
 * state directly.
 */
#include "dictation/dictationengine.h"
#include "dictation/voicemodelsstate.h"

#include <gtest/gtest.h>

using namespace tolvi::dictation;
using namespace Qt::StringLiterals;

namespace {

// Entries follow the order of moonshineModels(), whatever the order of the ids given, and an id
// outside that list is ignored. Installed entries count as fully downloaded; the others keep the
// defaults of ModelEntry.
VoiceModelsState withInstalled(QStringList installed, QString selected = u"small"_s)
{
    VoiceModelsState s;
    s.loaded = true;
    s.selectedId = selected;
    for (const MoonshineModel &m : moonshineModels()) {
        ModelEntry e;
        e.model = m;
        if (installed.contains(m.id)) {
            e.status = ModelStatus::Installed;
            e.received = m.downloadBytes();
            e.bytesOnDisk = m.downloadBytes();
        }
        s.entries.append(e);
    }
    return s;
}

} // namespace

TEST(VoiceModelsState, TheActiveModelIsTheSelectedInstalledOneElseTheFirst)
{
    struct Case
    {
        const char *name;
        QStringList installed;
        QString selected;
        std::optional<QString> active;
        std::optional<QString> automatic;
    };
    // The automatic engine doesn't follow the selection: with both installed and tiny selected,
    // tiny is active but the automatic engine is still moonshine-small.
    const Case cases[] = {
        {"none installed", {}, u"small"_s, std::nullopt, std::nullopt},
        {"only tiny, small selected", {u"tiny"_s}, u"small"_s, u"tiny"_s, u"moonshine-tiny"_s},
        {"both, tiny selected", {u"small"_s, u"tiny"_s}, u"tiny"_s, u"tiny"_s, u"moonshine-small"_s},
        {"both, small selected", {u"small"_s, u"tiny"_s}, u"small"_s, u"small"_s, u"moonshine-small"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VoiceModelsState s = withInstalled(c.installed, c.selected);
        EXPECT_EQ(s.anyInstalled(), !c.installed.isEmpty());
        const std::optional<MoonshineModel> active = s.activeModel();
        EXPECT_EQ(active ? std::optional<QString>(active->id) : std::nullopt, c.active);
        EXPECT_EQ(s.engineAutomatic(), c.automatic);
    }
}

TEST(VoiceModelsState, ChoiceStorageAndEquality)
{
    VoiceModelsState s = withInstalled({u"small"_s});
    s.chosenId = u"tiny"_s;
    EXPECT_EQ(s.engineChosen(), std::nullopt);
    s.chosenId = u"small"_s;
    EXPECT_EQ(s.engineChosen(), EngineIds::moonshine(u"small"_s));

    const MoonshineModel &small = s.entry(u"small").model;
    EXPECT_FALSE(s.storageLow(small));
    // 300 MiB is too little for small, while its download size plus 200 MiB is enough. Before
    // this, with no free space set, storage doesn't count as low.
    s.freeBytes = qint64(300) << 20;
    EXPECT_TRUE(s.storageLow(small));
    s.freeBytes = small.downloadBytes() + (qint64(200) << 20);
    EXPECT_FALSE(s.storageLow(small));

    // An entry is its model's id, status, bytes and error: a model row that
    // differs otherwise is the same entry.
    ModelEntry a = s.entry(u"tiny");
    ModelEntry b = a;
    b.model.label = u"Renamed"_s;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, a.withError(u"The download didn't finish. Try again."_s));
    EXPECT_NE(a, a.withReceived(1));
    EXPECT_DOUBLE_EQ(a.withReceived(a.model.downloadBytes()).progress(), 1.0);
    // An entry with no model set must give 0.0, which dividing zero by zero would not.
    ModelEntry empty;
    EXPECT_DOUBLE_EQ(empty.progress(), 0.0);

    // Only the tiny entry changes in the returned state, and s stays as it was, so the two differ.
    const VoiceModelsState failed = s.withEntry(a.withStatus(ModelStatus::Failed));
    EXPECT_EQ(failed.entry(u"tiny").status, ModelStatus::Failed);
    EXPECT_EQ(failed.entry(u"small"), s.entry(u"small"));
    EXPECT_NE(failed, s);
    EXPECT_THROW((void)s.entry(u"medium"), std::logic_error);
}
