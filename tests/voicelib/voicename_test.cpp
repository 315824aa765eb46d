/*
 * Checks how a voice id becomes a display name: built-in ids have fixed names, and other ids are
 * looked up in the saved voices passed in.
 */
#include "voicelib/voicescubitport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using voicelib::SavedVoice;

namespace {

TEST(VoiceNameOf, BuiltinSavedUnknownAndNone)
{
    const QList<SavedVoice> saved = {SavedVoice{u"k3j9x0a1b2"_s, u"Old sailor"_s, {}, {}, 7, 0, std::nullopt}};
    // The built-in prefix alone is not enough: an unknown id behind it gives nullopt, just like a
    // missing id.
    const QList<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {u"builtin:f2"_s, u"Ultralight female"_s},
        {u"builtin:m2"_s, u"Ultralight male"_s},
        {u"k3j9x0a1b2"_s, u"Old sailor"_s},
        {u"nosuchvoice"_s, std::nullopt},
        {u"builtin:x9"_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(voicelib::voiceNameOf(id, saved), expected) << id.value_or(u"(none)"_s).toStdString();
}

} // namespace
