#pragma once

#include "scriv/rtfdocument.h"

namespace tolvi::scriv {

// The decode pass: tokens to characters, paragraph records, objects and styles.
class RtfDecoder
{
public:
    static void run(RtfDocument &doc);
};

// The markup scan and paragraph assembly that finish a decoded document.
class RtfAssembler
{
public:
    // Given `each`, every paragraph goes to it and none is kept.
    static void run(RtfDocument &doc, const RtfDocument::EachParagraph &each = {});
};

} // namespace tolvi::scriv
