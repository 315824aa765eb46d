#pragma once

#include "edit.h"

namespace tolvi::editor::kit {

// When a transaction moved the caret, the typing styles become the styles of
// the character before the caret (the first character at the start of a
// paragraph), limited to the configured set. A transaction whose last
// selection change was a toggle of typing styles is left alone.
class ComposerStyleReaction : public EditReaction
{
public:
    explicit ComposerStyleReaction(QList<Attribution> inherited = defaultInherited()) : m_inherited(std::move(inherited)) {}
    void react(EditContext &context, Editor &editor, const QList<ChangeEvent> &changes) const override;
    static QList<Attribution> defaultInherited();

private:
    QList<Attribution> m_inherited;
};

// Two typed hyphens become an em dash with the caret after it.
class DashConversionReaction : public EditReaction
{
public:
    void react(EditContext &context, Editor &editor, const QList<ChangeEvent> &changes) const override;
};

// The component's reactions in their usual order.
QList<ReactionPtr> defaultReactions();

} // namespace tolvi::editor::kit
