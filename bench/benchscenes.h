#pragma once

// The scenes that the project benchmarks fill a new novel's draft with.

#include "benchsupport.h"

#include "data/projectsession.h"
#include "format/ids.h"
#include "format/projecttemplate.h"

#include <QRandomGenerator>
#include <QStringList>

namespace tolvi::bench {

struct SceneBatch
{
    int count = 0;
    int words = 0;
    int firstNumber = 1;     // the first scene is titled "Scene <firstNumber>"
    bool synopses = false;   // "She walks the salt road towards town, scene <n>."
};

// Appends the scenes to the draft of the open project, each a file of ordinary
// prose, in one structure change; gives their files relative to the project
// folder, in order.
inline QStringList addScenes(data::ProjectSession &session, QRandomGenerator &random, const SceneBatch &batch)
{
    QList<format::BinderNode> nodes;
    QStringList files;
    for (int i = 0; i < batch.count; ++i) {
        const int number = batch.firstNumber + i;
        format::BinderNode n;
        n.id = format::newId(8);
        n.kind = format::NodeKind::Text;
        n.title = QStringLiteral("Scene %1").arg(number);
        if (batch.synopses)
            n.synopsis = QStringLiteral("She walks the salt road towards town, scene %1.").arg(number);
        n.file = format::ProjectTemplate::textPath(n.id, format::ProjectType::Novel);
        session.folder().writeText(*n.file, prose(random, batch.words, 0));
        files << *n.file;
        nodes << n;
    }
    format::Structure done;
    run(into(session.mutateStructure([nodes](const format::Structure &s) { return withDocuments(s, nodes); },
                                     format::SnapshotReason::Structure, QStringLiteral("Bench scenes")),
             &done));
    return files;
}

} // namespace tolvi::bench
