#pragma once

#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/values/modelinfo.h"
#include "common/json/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvi::ai {

// The chat models a key can use, asked of the provider: provider model ids,
// sorted by lower-cased name (or id). `base` defaults to the provider's own
// address. Throws LlmException with a sentence for the writer: the server
// could not be reached, answered with an error status, or sent something
// that is not a model list. Entries that are not chat models, or that cannot
// be read, are passed over; an empty list is not an error here.
QCoro::Task<QList<ModelInfo>> listProviderModels(ApiProvider provider, std::optional<QUrl> base,
                                                 std::optional<QString> key, HttpPackageTransport &transport);

// One entry of a provider's model list, read as that provider writes it; none
// when the entry has no id or is not a chat model the writer can pick. An
// entry that holds only "id" gives the provider's defaults for that model.
std::optional<ModelInfo> parseProviderModel(ApiProvider provider, const json::Object &entry);

} // namespace tolvi::ai
