/*
 * Turns a raw library row into a ProjectSummary, mapping the type and input mode texts to enums.
 */
#include "projectsummary.h"

#include "rows.h"

namespace tolvi::data {

ProjectSummary ProjectSummary::fromRow(const Project &row)
{
    ProjectSummary s;
    s.id = row.id;
    s.title = row.title;
    s.type = format::projectTypeFromWire(row.type);
    s.path = row.path;
    s.createdAt = row.createdAt;
    s.lastOpenedAt = row.lastOpenedAt;
    s.lastDocId = row.lastDocId;
    // The paragraph id decides: with none stored, an offset of 12 is dropped and the cursor stays
    // empty.
    if (row.lastCursorPara)
        s.cursor = CursorPosition{*row.lastCursorPara, int(row.lastCursorOffset)};
    s.scroll = row.lastScroll;
    s.inputMode = inputModeFromName(row.lastInputMode);
    s.lastBackupAt = row.lastBackupAt;
    s.lastChangeAt = row.lastChangeAt;
    s.deletedAt = row.deletedAt;
    return s;
}

} // namespace tolvi::data
