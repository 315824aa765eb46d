#pragma once

#include "exportmodel.h"

#include "common/clock.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace tolvi::exporting {

// The manuscript as an EPUB 3 publication: a title page, one XHTML file per
// chapter (a document that starts on a new page opens the next one), a
// two-level table of contents with landmarks, a prose or script style sheet
// and the package document with a new random (version 4) identifier. A pure
// function of the manuscript, the clock's current time and the random source:
// it never throws for any manuscript, and a seeded source with a fixed clock
// gives the same bytes every time.
QByteArray exportEpub(const ExportManuscript &manuscript, const Clock &clock = systemClock(),
                      QRandomGenerator &random = *QRandomGenerator::system());

} // namespace tolvi::exporting
