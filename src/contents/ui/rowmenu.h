#pragma once

#include "ai/values/aimode.h"
#include "format/structure.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::contents::ui {

// One entry of a binder row's menu. `value` names the action; `key` is the
// entry's object name (empty for "Put back" and "Move…"); `dividerBefore`
// marks the first AI entry.
struct RowMenuItem
{
    QString value;
    QString text;
    QString key;
    bool dividerBefore = false;

    bool operator==(const RowMenuItem &) const = default;
};

// What decides which entries a row offers besides the node itself.
struct RowMenuContext
{
    bool voiceOn = false;
    bool prerenderAudio = false;
    ai::AiMode aiMode = ai::AiMode::Off;
};

// The entries for `id` in order; none for the trash root or a node the
// structure lacks.
QList<RowMenuItem> rowMenuItems(const format::Structure &structure, const QString &id,
                                const RowMenuContext &context);

// The text documents to render for `id`: the node itself when it is one,
// then every text document under it in binder order.
QStringList renderIds(const format::Structure &structure, const QString &id);
// The snack bar after a render was queued.
QString renderNotice(int count, const QString &title);

// A template candidate as the dialog lists it: the text documents of
// Research in binder order; equal titles get their position among the
// equals ("Outline (2)") so the writer can tell them apart.
struct TemplateOption
{
    QString id;
    QString text;

    bool operator==(const TemplateOption &) const = default;
};
QList<TemplateOption> templateOptions(const format::Structure &structure,
                                      const std::optional<QString> &current);
// The first option's text: "✓ An empty page" while the folder has no template.
QString emptyTemplateText(const std::optional<QString> &current);

} // namespace tolvi::contents::ui
