/*
 * Builds one manuscript in memory on the first call of novel() and hands later callers the same
 * const object. A benchmark that means to time only the export has to call novel() once before its
 * clock starts, or the first measurement includes the building.
 */
#pragma once

// The seeded 150,000-word novel that the export benchmarks write: chapters of
// forty paragraphs with a scene break in the middle and italic words, made
// from a fixed seed so that every run measures the same text.

#include "export/exportmodel.h"

#include <iterator>
#include <random>

namespace tolvi::bench {

inline constexpr int novelWords = 150000;

inline const exporting::ExportManuscript &novel()
{
    static const exporting::ExportManuscript m = [] {
        static const char *const words[] = {"the", "road", "ran", "past", "a", "quiet", "river", "she",
                                            "never", "looked", "back", "at", "town", "where", "light", "fell",
                                            "on", "stones", "and", "old", "doors", "it", "was", "late"};
        std::mt19937 rng(20240501);
        exporting::ExportManuscript out;
        out.title = QStringLiteral("The Long Road");
        out.author = QStringLiteral("Ada Lovelace");
        out.type = QStringLiteral("novel");
        out.sceneSeparator = QStringLiteral("* * *");
        int written = 0;
        // The target is tested before each chapter and paragraph but not inside one, so a
        // paragraph begun at 149,999 words still runs to its end, at most 119 words more.
        for (int chapter = 1; written < novelWords; ++chapter) {
            exporting::ExportDocument doc;
            doc.title = QStringLiteral("Chapter %1").arg(chapter);
            doc.blocks.append(exporting::HeadingBlock{1, doc.title});
            written += 2;
            for (int para = 0; para < 40 && written < novelWords; ++para) {
                if (para == 20)
                    doc.blocks.append(exporting::SceneBreakBlock{});
                exporting::ParagraphBlock p;
                // Gives 40 to 119 words. The standard fixes the output of mt19937 but not of the
                // distributions, so a plain modulo keeps the text the same across standard
                // libraries.
                const int length = 40 + int(rng() % 80);
                QString plain;
                for (int w = 0; w < length; ++w) {
                    plain += QString::fromLatin1(words[rng() % std::size(words)]);
                    plain += (w % 13 == 12) ? QStringLiteral(". ") : QStringLiteral(" ");
                    // After words 29, 58, 87 and 116 the text so far is closed as a plain run and
                    // one extra italic word follows, which is not counted in written.
                    if (w % 29 == 28) {
                        p.runs.append({plain, false, false});
                        p.runs.append({QString::fromLatin1(words[rng() % std::size(words)]) + u' ', true, false});
                        plain.clear();
                    }
                }
                p.runs.append({plain.trimmed() + u'.', false, false});
                written += length;
                doc.blocks.append(std::move(p));
            }
            out.documents.append(std::move(doc));
        }
        return out;
    }();
    return m;
}

} // namespace tolvi::bench
