#pragma once

#include "exportmodel.h"
#include "projectsessionport.h"

#include "format/paragraph.h"

#include <QStringList>

namespace tolvi::exporting {

// Compiles the open project into the export model. Keeps no state between
// calls: every call reads the current binder and text files, one after another
// in export order, on the caller's thread.
class ExportService
{
public:
    // The session must outlive the service.
    explicit ExportService(const ProjectSessionPort &session) : m_session(session) {}

    // The roots are compiled in the order given; an unknown id is skipped.
    // Throws StateError "No project open" without an open project or folder;
    // errors reading or decoding a text file pass on unchanged.
    ExportManuscript compile(bool newPagePerChapter, const QStringList &rootIds) const;

    // One stored paragraph as one block; the same for every project type.
    static ExportBlock block(const format::Paragraph &paragraph);

private:
    const ProjectSessionPort &m_session;
};

} // namespace tolvi::exporting
