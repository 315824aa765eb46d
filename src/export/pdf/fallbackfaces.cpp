#include "fallbackfaces.h"

#include "common/errors.h"

#include <QFile>

#include <fontconfig/fontconfig.h>

namespace tolvi::exporting::pdf {

QList<FallbackFaces::Candidate> FallbackFaces::installed(Family family)
{
    QList<Candidate> out;
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config)
        return out;
    FcPattern *pattern = FcNameParse(
        reinterpret_cast<const FcChar8 *>(family == Family::Monospace ? "monospace" : "serif"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Untrimmed: a face that adds nothing new to fontconfig's eye may still be
    // the first readable one for a character.
    FcFontSet *set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8 *file = nullptr;
            int index = 0;
            FcCharSet *chars = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch
                || FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch)
                continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            // The high bits number a named instance of a variable font, which
            // would need its variations applied: the default instance, listed
            // on its own, serves instead. The low bits are the face inside a
            // collection.
            if (index < 0 || index >> 16 != 0)
                continue;
            std::shared_ptr<FcCharSet> copy(FcCharSetCopy(chars), FcCharSetDestroy);
            out.append({QFile::decodeName(reinterpret_cast<const char *>(file)),
                        [copy](char32_t c) { return FcCharSetHasChar(copy.get(), FcChar32(c)) != FcFalse; }, index});
        }
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return out;
}

FallbackFaces::FallbackFaces(std::function<QList<Candidate>(Family)> candidates)
    : m_candidates(std::move(candidates))
{
}

FallbackFaces &FallbackFaces::system()
{
    static FallbackFaces faces(installed);
    return faces;
}

FallbackFaces::List &FallbackFaces::list(Family family)
{
    List &l = m_lists[family == Family::Monospace ? 1 : 0];
    if (!l.read) {
        l.read = true;
        l.candidates = m_candidates(family);
        l.loaded.resize(l.candidates.size());
    }
    return l;
}

std::shared_ptr<const TrueTypeFont> FallbackFaces::load(List &list, int index)
{
    Loaded &slot = list.loaded[index];
    if (!slot.tried) {
        slot.tried = true;
        const Candidate &candidate = list.candidates[index];
        QFile file(candidate.path);
        if (file.open(QIODevice::ReadOnly)) {
            try {
                // Mapped rather than read: of a collection, often tens of
                // megabytes, only the one face is copied out.
                const qint64 size = file.size();
                uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
                const QByteArray whole = mapped
                    ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(size))
                    : file.readAll();
                const QString role = QStringLiteral("fallback");
                slot.font =
                    std::make_shared<const TrueTypeFont>(TrueTypeFont::faceFile(whole, candidate.face, role), role);
            } catch (const UserError &) {
                // Not a face the PDF can embed (no outlines of its kind, no
                // usable map, a damaged file): the next candidate serves.
            }
        }
    }
    return slot.font;
}

std::shared_ptr<const TrueTypeFont> FallbackFaces::faceFor(Family family, char32_t codePoint)
{
    std::lock_guard lock(m_mutex);
    List &l = list(family);
    if (const auto it = l.chosen.constFind(codePoint); it != l.chosen.constEnd())
        return *it < 0 ? nullptr : l.loaded[*it].font;
    for (int i = 0; i < l.candidates.size(); ++i) {
        if (!l.candidates[i].covers(codePoint))
            continue;
        const auto font = load(l, i);
        if (font && font->hasGlyph(codePoint)) {
            l.chosen.insert(codePoint, i);
            return font;
        }
    }
    l.chosen.insert(codePoint, -1);
    return nullptr;
}

std::shared_ptr<const TrueTypeFont> FallbackFaces::boxFace(Family family)
{
    std::lock_guard lock(m_mutex);
    List &l = list(family);
    for (int i = 0; i < l.candidates.size(); ++i)
        if (const auto font = load(l, i))
            return font;
    return nullptr;
}

} // namespace tolvi::exporting::pdf
