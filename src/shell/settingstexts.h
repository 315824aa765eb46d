#pragma once

#include "ai/values/modelinfo.h"
#include "ai/values/provideraccount.h"
#include "ai/values/reasoningeffort.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tolvi::shell {

// The texts and choices of the settings screen and its model picker, apart
// from the widgets so that they are tested and measured headless.

// "US$0.25": the way every amount of the screen reads.
QString usdAmount(double usd);

// The relay's models followed by every account's, in the accounts' order.
QList<ai::ModelInfo> pickableModels(const ai::ApiKeysState &keys);
// The first model whose id is `id`, else the list's first (also without an
// id); none only for an empty list.
std::optional<ai::ModelInfo> chosenModel(const QList<ai::ModelInfo> &models, const std::optional<QString> &id);
// The model whose id is `id`, or none.
std::optional<ai::ModelInfo> chosenOptionalModel(const QList<ai::ModelInfo> &models, const std::optional<QString> &id);

// A model of an own-key account: its provider is a known provider. Any other
// model (no provider, or one that names none) is a relay model.
bool isOwnKeyModel(const ai::ModelInfo &model);

// What a picker row is titled: the name, else the provider's own id of a
// provider model id, else the whole id.
QString modelTitle(const ai::ModelInfo &model);
// The model row's subtitle: "None", a relay model's name (or id), or an
// own-key model's name (or its own id) + " · your " + the account's label
// (the provider's when the keys hold no account for it) + " key".
QString modelRowSubtitle(const std::optional<ai::ModelInfo> &model, const ai::ApiKeysState &keys);

// The price line under a picker row. `billedToYou`: the model belongs to a
// provider account.
QString priceLine(const ai::ModelInfo &model, bool billedToYou);

// The "Longest reply" row's subtitle.
QString replyLengthSubtitle(ai::AiReplyLength length, const ai::ModelInfo &model, ai::ReasoningEffort effort);

// A command or shortcut kind's member name as a label: "newParagraph" gives
// "New paragraph", "whatCanISay" "What can i say".
QString commandLabel(QStringView memberName);
// The phrases of an answer "Banana, , Split": split at commas, each piece
// trimmed and lower-cased, empty pieces dropped; none when nothing is left.
std::optional<QStringList> commandPhrases(QStringView answer);

} // namespace tolvi::shell
