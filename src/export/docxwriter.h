#pragma once

#include "exportmodel.h"

#include "common/clock.h"

#include <QByteArray>

namespace tolvi::exporting {

// The manuscript as a Word document laid out for submission: a title page
// with the approximate word count, the title and a byline, then the body on
// US Letter under a right-aligned "Surname / TITLE / page" header. Prose is
// Times New Roman, double-spaced with first-line indents; scripts are Courier
// New, single-spaced, with a paragraph style per script element. A pure
// function of the manuscript and the clock's current time: it never throws
// for any manuscript, and the same manuscript at the same time (and TZ) gives
// the same bytes.
QByteArray exportDocx(const ExportManuscript &manuscript, const Clock &clock = systemClock());

} // namespace tolvi::exporting
