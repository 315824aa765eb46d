#pragma once

#include "truetypefont.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace tolvi::exporting::pdf {

// The faces installed on the computer, for the characters a PDF's own faces
// lack: fontconfig's list for a generic family, best first. A character is
// set in the first face whose character set holds it and whose file reads as
// a TrueType font, on its own or as one face of a collection; a file that
// cannot be read, has no usable character map or has PostScript outlines is
// skipped for the next one, and remembered as unusable.
//
// Thread-safe: one export may ask while another waits.
class FallbackFaces
{
public:
    enum class Family { Serif, Monospace };

    struct Candidate
    {
        QString path;
        std::function<bool(char32_t)> covers; // what the face claims to hold
        int face = 0;                         // its number inside a collection file
    };

    // The lists come from `candidates`, asked once per family.
    explicit FallbackFaces(std::function<QList<Candidate>(Family)> candidates);

    // The computer's faces through fontconfig, shared by every export.
    static FallbackFaces &system();
    // Fontconfig's list for the family, best first, read afresh from its
    // configuration.
    static QList<Candidate> installed(Family family);

    // The face for a code point; null when no usable face holds it.
    std::shared_ptr<const TrueTypeFont> faceFor(Family family, char32_t codePoint);
    // The first usable face of the family, whose missing-glyph box stands in
    // for characters no face holds when the PDF's own face is a standard
    // one; null when the computer has none.
    std::shared_ptr<const TrueTypeFont> boxFace(Family family);

private:
    struct Loaded
    {
        bool tried = false;
        std::shared_ptr<const TrueTypeFont> font;
    };
    struct List
    {
        bool read = false;
        QList<Candidate> candidates;
        QList<Loaded> loaded;
        QHash<char32_t, int> chosen; // -1: no face
    };
    List &list(Family family);
    std::shared_ptr<const TrueTypeFont> load(List &list, int index);

    std::function<QList<Candidate>(Family)> m_candidates;
    std::mutex m_mutex;
    List m_lists[2];
};

} // namespace tolvi::exporting::pdf
