/*
 * Decides whether a binder node is barred from AI by testing its own flag first, then the flag of
 * each ancestor until one is set.
 */
#include "ai/projecttools.h"

namespace tolvi::ai {

bool keptOutOfAi(const format::Structure &structure, const QString &docId)
{
    const std::optional<format::BinderNode> node = structure.find(docId);
    if (!node)
        return false;
    if (node->keepOutOfAi)
        return true;
    for (const QString &ancestor : structure.ancestorsOf(docId)) {
        const std::optional<format::BinderNode> up = structure.find(ancestor);
        if (up && up->keepOutOfAi)
            return true;
    }
    return false;
}

} // namespace tolvi::ai
