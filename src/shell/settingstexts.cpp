/*
 * Turns AI models, account keys and settings values into the texts and choices that a settings
 * screen shows. No state is kept between calls. A list from pickableModels() goes to a lookup by
 * id, isOwnKeyModel() then tells relay models from those of the user's own accounts, and the row
 * subtitle depends on that answer. The last two functions make labels from member names and phrase
 * lists from typed answers.
 */
#include "settingstexts.h"

#include "ai/values/approster.h"
#include "common/text/whitespace.h"

namespace tolvi::shell {

namespace {

QString twoDecimals(double v)
{
    // Fixed notation in the C locale: 0.5 gives "0.50" and 3 gives "3.00", with a point whatever
    // the user's locale.
    return QString::number(v, 'f', 2);
}

} // namespace

QString usdAmount(double usd)
{
    return QStringLiteral("US$") + twoDecimals(usd);
}

QList<ai::ModelInfo> pickableModels(const ai::ApiKeysState &keys)
{
    QList<ai::ModelInfo> models = ai::appRoster();
    models.append(keys.models());
    return models;
}

std::optional<ai::ModelInfo> chosenModel(const QList<ai::ModelInfo> &models, const std::optional<QString> &id)
{
    if (std::optional<ai::ModelInfo> found = chosenOptionalModel(models, id))
        return found;
    // first() must not be called on an empty list, so that case leaves here.
    if (models.isEmpty())
        return std::nullopt;
    return models.first();
}

std::optional<ai::ModelInfo> chosenOptionalModel(const QList<ai::ModelInfo> &models, const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    return ai::findModel(models, *id);
}

bool isOwnKeyModel(const ai::ModelInfo &model)
{
    return model.provider && ai::apiProviderByName(*model.provider);
}

QString modelTitle(const ai::ModelInfo &model)
{
    if (model.name)
        return *model.name;
    if (const auto split = ai::splitProviderModelId(model.id))
        return split->second;
    return model.id;
}

QString modelRowSubtitle(const std::optional<ai::ModelInfo> &model, const ai::ApiKeysState &keys)
{
    if (!model)
        return QStringLiteral("None");
    if (!isOwnKeyModel(*model))
        return model->name.value_or(model->id);
    // Both dereferences hold because isOwnKeyModel() has just found a provider with a known name.
    const ai::ApiProvider provider = *ai::apiProviderByName(*model->provider);
    const ai::ProviderAccount *account = keys.account(provider);
    const QString label = account ? account->label() : ai::label(provider);
    return modelTitle(*model) + QStringLiteral(" · your ") + label + QStringLiteral(" key");
}

QString priceLine(const ai::ModelInfo &model, bool billedToYou)
{
    // A model without a provider never equals "custom", so it gets the second text.
    if (!model.priceKnown)
        return model.provider == u"custom" ? QStringLiteral("Your own server") : QStringLiteral("Price set by the provider");
    QString line = usdAmount(model.usdPerMInput) + QStringLiteral(" in · ") + usdAmount(model.usdPerMOutput)
        + QStringLiteral(" out per million tokens");
    // Long prompts have prices of their own; a threshold of 200000 tokens reads "200K".
    if (model.longPrompt)
        line += QStringLiteral(" (") + usdAmount(model.longPrompt->usdPerMInput) + QStringLiteral(" · ")
            + usdAmount(model.longPrompt->usdPerMOutput) + QStringLiteral(" when you send more than ")
            + QString::number(model.longPrompt->thresholdTokens / 1000) + QStringLiteral("K)");
    if (billedToYou)
        line += QStringLiteral(", billed to you");
    return line;
}

QString replyLengthSubtitle(ai::AiReplyLength length, const ai::ModelInfo &model, ai::ReasoningEffort effort)
{
    QString line = QStringLiteral("Up to ") + QString::number(ai::tokensFor(length, model, effort))
        + QStringLiteral(" tokens of answer");
    if (model.reasoning)
        line += QStringLiteral(", plus room for thinking");
    return line + QStringLiteral(". Scene drafts and outlines need Long or more; your cost cap still stops each request.");
}

QString commandLabel(QStringView memberName)
{
    QString label;
    // Room for four added spaces; more capitals only cost a reallocation.
    label.reserve(memberName.size() + 4);
    for (QChar c : memberName) {
        if (c.isUpper()) {
            label += u' ';
            label += c.toLower();
        } else {
            label += c;
        }
    }
    // An empty string has no first character to index, hence the check.
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    return label;
}

std::optional<QStringList> commandPhrases(QStringView answer)
{
    QStringList phrases;
    for (QStringView piece : answer.split(u',')) {
        const QString word = text::trim(piece).toLower();
        if (!word.isEmpty())
            phrases.append(word);
    }
    // None instead of an empty list lets a caller leave the old words alone: the answer " , " ends
    // here. Repeated phrases are kept.
    if (phrases.isEmpty())
        return std::nullopt;
    return phrases;
}

} // namespace tolvi::shell
