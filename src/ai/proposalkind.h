#pragma once

#include <QStringView>

namespace tolvi::ai {

// What a proposal does to the project; it decides which proposing tools a
// mode may offer. Tools that propose nothing count as Answer.
enum class ProposalKind {
    Answer,
    MechanicalTextEdit,
    InsertProse,
    SynopsisFromAuthor,
    NewDocumentWithText,
    Structure,
    MindMapFromNotes,
    RewriteProse,
};

inline QStringView name(ProposalKind kind)
{
    static constexpr QStringView names[] = {u"answer",    u"mechanicalTextEdit",  u"insertProse",
                                            u"synopsisFromAuthor", u"newDocumentWithText", u"structure",
                                            u"mindMapFromNotes",   u"rewriteProse"};
    return names[int(kind)];
}

} // namespace tolvi::ai
