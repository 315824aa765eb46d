#pragma once

#include "scriv/rtfdocument.h"

#include <memory>

namespace tolvi::scriv {

class RtfAssembler;

// The decode pass: tokens to characters, paragraph records, objects and
// styles, read as they come. Each paragraph goes to the assembler once it is
// complete.
class RtfDecoder
{
public:
    static void run(RtfDocument &doc, RtfAssembler &assembler);
};

// The markup scan and paragraph assembly that finish the decoded paragraphs.
// Given `each`, paragraphs are assembled and handed on as soon as nothing
// later in the file can change them (no note is still open across them), and
// their characters are then dropped from the document; without it, every
// paragraph is kept on the document.
class RtfAssembler
{
public:
    RtfAssembler(RtfDocument &doc, const RtfDocument::EachParagraph &each);
    ~RtfAssembler();

    // Every record but the document's last is complete. `held`: something
    // still open (a field) may change them, so none is handed on yet.
    void completed(bool held);
    // Every record is complete.
    void finish();

private:
    struct Window;
    RtfDocument &m_doc;
    const RtfDocument::EachParagraph &m_each;
    std::unique_ptr<Window> m_window;
};

} // namespace tolvi::scriv
