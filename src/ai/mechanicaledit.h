#pragma once

#include <QStringView>

#include <cstddef>

namespace tolvi::ai {

// Whether `proposed` differs from `current` only by renames, pronoun or
// agreement swaps and spelling or punctuation fixes, touching at most half
// the words (rounded up). Pure and never fails.
//
// The word diff needs a table of (n + 1) x (m + 1) counts; above
// mechanicalEditCellLimit cells the answer is false without building it,
// which is the safe answer in both modes (AI editing refuses the reply,
// Full AI marks the text as AI-written).
bool isMechanicalEdit(QStringView current, QStringView proposed);

inline constexpr std::size_t mechanicalEditCellLimit = 4'000'000;

// The 128 agreement words, lower case without apostrophes.
bool isAgreementWord(QStringView core);

} // namespace tolvi::ai
