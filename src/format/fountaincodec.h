#pragma once

#include "documenttext.h"

#include <QString>
#include <QStringView>

namespace tolvi::format {

// The Fountain screenplay form of a script document: one line per paragraph,
// each ending with a note that carries the paragraph's id (" [[p:a1b2c3]]").
// Only plain text is kept: styles are dropped and a line break becomes a space.
// Cues, scene headings, transitions and shots are written in capitals.
//
// Where the plain Fountain form of a paragraph would read back as another kind
// (a cue without a letter A-Z, an action starting with "!", dialogue without
// its cue, …) the writer uses a form that the reader already takes back: a
// leading "@", one more "!", "> ", or the kind's name in the note. A lone
// character cue still reads back as action, as other Fountain tools read it.
class FountainCodec
{
public:
    static QString encode(const DocumentText &document);
    // The document as its ".fountain" file keeps it, that is as
    // decode(encode(document)) gives back its texts: plain runs, a line break
    // as a space, scene headings, cues, transitions and shots in capitals,
    // and a parenthetical trimmed with every pair of brackets that encloses
    // all of it removed ("( (beat) )" is "beat", "(beat) (pause)" stays).
    // storedForm(storedForm(d)) == storedForm(d). Ids and kinds stay as given. A verified write compares what it
    // reads back with this form, and every writer of script text keeps its
    // text in this form, never one of its own.
    static DocumentText storedForm(const DocumentText &document);
    // Never fails: lines without a note get fresh ids and are classified by form.
    static DocumentText decode(QStringView text);
};

} // namespace tolvi::format
