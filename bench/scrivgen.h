/*
 * Builds a synthetic novel package on disk and tells the caller what it holds, so that benchmarks
 * can convert or import known content. makeScrivPackage() drives the work: it writes the item
 * files scene by scene while it collects their binder entries, and writes the binder itself near
 * the end. One random generator is passed by reference through the scenes, so each scene depends
 * on the draws before it, and an added or removed draw changes the text that follows. The first
 * failed write stops further writing and comes back as a document count of 0.
 */
#pragma once

// A generated Scrivener 3 package of a novel: 50 chapters of 10 scenes, 500
// documents and 300,000 words of prose from a fixed seed, written as
// Scrivener writes its RTF (font and colour tables, first-line indents,
// italics, curly quotes as \u escapes, inline annotations and footnotes,
// some scenes with notes and a synopsis), plus a characters folder, a
// research note and the binder with labels, statuses and targets.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace tolvi::bench {

// documents counts the scenes alone, while contentFiles also lists the character sheets and the
// research note: 506 paths for 500 documents with the default arguments. A documents value of 0
// after makeScrivPackage() means that a write failed.
struct ScrivGenerated
{
    int documents = 0;
    qint64 words = 0;       // of the scenes' prose
    QStringList contentFiles; // package-relative
};

// Creates missing parent folders and replaces an existing file. A short write counts as a failure.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One scene of `words` words in Scrivener's RTF.
inline QByteArray scrivScene(QRandomGenerator &random, int words, qint64 *written)
{
    // Each entry is a single word without spaces, so one pick adds exactly one to the word count.
    static const char *vocabulary[] = {
        "the",   "salt",    "road",  "ran",     "along", "marsh",   "where", "gulls",   "turned", "over",
        "grey",  "water",   "and",   "she",     "kept",  "walking", "town",  "without", "looking", "back",
        "at",    "harbour", "lights", "Mara",   "said",  "nothing", "while", "rain",    "came",   "down",
        "hard",  "on",      "boats", "tethered", "in",   "a",       "row",   "of",      "old",    "nets",
    };
    // Opens the document group that the last brace below closes. The colour table begins with an
    // empty entry, index 0, so \cf2 in the paragraphs is black and \cf3 in the annotations is red.
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0"
                     "{\\fonttbl\\f0\\fnil\\fcharset0 Palatino-Roman;\\f1\\fnil\\fcharset0 Palatino-Italic;}\n"
                     "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\n"
                     "{\\*\\expandedcolortbl;;\\cssrgb\\c0\\c0\\c0;}\n"
                     "\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww12000\\viewh15840\\viewkind0\n";
    int done = 0;
    while (done < words) {
        // Paragraphs run from 60 to 119 words, and the last is cut to what is left, so a scene has
        // exactly the number asked for. With 50 words to go, a draw of 80 gives 50.
        const int n = qMin(words - done, 60 + int(random.bounded(60)));
        // The first \pard marks where the text starts: scriv_convert_bench.cpp cuts there to join
        // all scenes into one file, so the header above must not contain it.
        rtf += "\\pard\\tx360\\fi360\\sl288\\slmult1\\pardirnatural\\partightenfactor0\n\\f0\\fs26 \\cf2 ";
        for (int i = 0; i < n; ++i) {
            if (i)
                rtf += ' ';
            const int pick = int(random.bounded(int(std::size(vocabulary))));
            // The tests form a chain, so a later draw is made only when the earlier ones missed,
            // and a word gets at most one kind of markup. The space after \i and \i0 ends the
            // control word and is not text.
            if (random.bounded(40) == 0) {
                rtf += "\\i ";
                rtf += vocabulary[pick];
                rtf += "\\i0 ";
            } else if (random.bounded(60) == 0) {
                // The bytes 93 and 94 are the curly double quotes in code page 1252, which the
                // header declares.
                rtf += "\\'93";
                rtf += vocabulary[pick];
                rtf += "\\'94";
            } else if (random.bounded(80) == 0) {
                rtf += vocabulary[pick];
                rtf += "\\uc0\\u8217 s";
            } else {
                rtf += vocabulary[pick];
            }
        }
        // The words of annotations and footnotes are not added to done, so a converter that counts
        // them finds more words than were reported.
        if (random.bounded(12) == 0)
            rtf += " {\\field{\\*\\fldinst{HYPERLINK \"scrivcmt://ANN\"}}{\\fldrslt \\cf3 check this}}";
        // The braces and backslashes are escaped, so the footnote is ordinary text to an RTF
        // reader: {\Scrv_fn=a note on the harbour\end_Scrv_fn}.
        if (random.bounded(15) == 0)
            rtf += " \\{\\\\Scrv_fn=a note on the harbour\\\\end_Scrv_fn\\}";
        // A backslash before a line break means the same as \par, so this ends the paragraph.
        rtf += ".\\\n";
        done += n;
    }
    // This brace must stay the last byte, because scriv_convert_bench.cpp drops exactly one byte
    // from the end when it joins the scenes.
    rtf += "}";
    *written += done;
    return rtf;
}

inline ScrivGenerated makeScrivPackage(const QString &root, int chapters = 50, int scenesPerChapter = 10,
                                       int wordsPerScene = 600)
{
    ScrivGenerated out;
    QRandomGenerator random(20261227);
    // The kind keeps the ids of scenes (1), chapters (2), characters (3) and the research note (4)
    // apart. Scene 12 gets 00000001-0000-4000-8000-000000000012.
    const auto uuid = [](int kind, int n) {
        return QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 10, QChar(u'0')).arg(n, 12, 10, QChar(u'0'));
    };
    const auto data = [&](const QString &id, const char *file) {
        return QStringLiteral("Files/Data/") + id + u'/' + QLatin1String(file);
    };
    bool ok = true;
    QString draft;
    for (int c = 0; c < chapters; ++c) {
        QString scenes;
        for (int s = 0; s < scenesPerChapter; ++s) {
            // Numbers the scenes through the whole book: the fifth scene of the third chapter is 2
            // * 10 + 4 = 24, titled "Scene 25".
            const int n = c * scenesPerChapter + s;
            const QString id = uuid(1, n);
            scenes += QStringLiteral("<BinderItem UUID=\"%1\" Type=\"Text\" Created=\"2024-01-01 10:00:00 +0000\" "
                                     "Modified=\"2024-02-01 10:00:00 +0000\"><Title>Scene %2</Title><MetaData>"
                                     "<IncludeInCompile>Yes</IncludeInCompile><LabelID>%3</LabelID>"
                                     "<StatusID>%4</StatusID></MetaData><TextSettings><TextSelection>0,0"
                                     "</TextSelection></TextSettings></BinderItem>\n")
                          .arg(id)
                          .arg(n + 1)
                          .arg(n % 3)
                          .arg(1 + n % 2);
            // Once ok is false the right side is not evaluated, so later scenes are neither
            // generated nor written. The path and document counts still grow, which is why ok is
            // looked at again at the end.
            ok = ok && writeFile(root + u'/' + data(id, "content.rtf"), scrivScene(random, wordsPerScene, &out.words));
            out.contentFiles << data(id, "content.rtf");
            // Of 500 scenes, 100 get notes and 125 a synopsis, and the 25 whose number divides by
            // 20 get both. Neither kind of file goes into contentFiles.
            if (n % 5 == 0)
                ok = ok && writeFile(root + u'/' + data(id, "notes.rtf"), "{\\rtf1\\ansi Check the tide tables.}");
            if (n % 4 == 0)
                ok = ok && writeFile(root + u'/' + data(id, "synopsis.txt"), "Mara walks to the harbour.");
            ++out.documents;
        }
        // The arg calls apply to the opening literal alone; the scenes are joined on afterwards,
        // so their text is not searched for markers.
        draft += QStringLiteral("<BinderItem UUID=\"%1\" Type=\"Folder\"><Title>Chapter %2</Title><Children>\n")
                     .arg(uuid(2, c))
                     .arg(c + 1)
            + scenes + QStringLiteral("</Children></BinderItem>\n");
    }
    QString characters;
    for (int i = 0; i < 5; ++i) {
        const QString id = uuid(3, i);
        characters += QStringLiteral("<BinderItem UUID=\"%1\" Type=\"Text\"><Title>Person %2</Title></BinderItem>")
                          .arg(id)
                          .arg(i + 1);
        ok = ok && writeFile(root + u'/' + data(id, "content.rtf"), "{\\rtf1\\ansi Role: lead\\par Goal: home}");
        out.contentFiles << data(id, "content.rtf");
    }
    ok = ok && writeFile(root + u'/' + data(uuid(4, 0), "content.rtf"), "{\\rtf1\\ansi Salt was money.}");
    out.contentFiles << data(uuid(4, 0), "content.rtf");
    // The draft target is fixed at 300,000 words, which matches the default 50 * 10 * 600 and does
    // not follow other arguments.
    const QString binder =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Template=\"No\" Version=\"2.0\" "
                       "Identifier=\"6E1B2C1A-0F47-4E2B-9B36-1C2D3E4F5A6B\" Creator=\"SCRMAC-3.3.6-18085\" "
                       "Author=\"Ana Lind\"><Binder>\n<BinderItem UUID=\"DRAFT\" Type=\"DraftFolder\"><Title>Draft"
                       "</Title><Children>\n")
        + draft
        + QStringLiteral("</Children></BinderItem>\n<BinderItem UUID=\"RESEARCH\" Type=\"ResearchFolder\"><Title>"
                         "Research</Title><Children><BinderItem UUID=\"%1\" Type=\"Text\"><Title>Salt</Title>"
                         "</BinderItem></Children></BinderItem>\n<BinderItem UUID=\"CHARS\" Type=\"Folder\"><Title>"
                         "Characters</Title><Children>")
              .arg(uuid(4, 0))
        + characters
        + QStringLiteral("</Children></BinderItem>\n<BinderItem UUID=\"TRASH\" Type=\"TrashFolder\"><Title>Trash"
                         "</Title></BinderItem>\n</Binder><LabelSettings><Labels><Label ID=\"-1\">No Label</Label>"
                         "<Label ID=\"1\" Color=\"1 0 0\">Red</Label><Label ID=\"2\" Color=\"0 0 1\">Blue</Label>"
                         "</Labels></LabelSettings><StatusSettings><StatusItems><Status ID=\"1\">To Do</Status>"
                         "<Status ID=\"2\">First Draft</Status></StatusItems></StatusSettings><ProjectTargets>"
                         "<DraftTarget Type=\"Words\">300000</DraftTarget></ProjectTargets></ScrivenerProject>\n");
    ok = ok && writeFile(root + QStringLiteral("/Novel.scrivx"), binder.toUtf8())
        && writeFile(root + QStringLiteral("/Files/version.txt"), "23");
    // The paths and words gathered so far stay in place, so callers must test documents before
    // they use the rest.
    if (!ok)
        out.documents = 0;
    return out;
}

} // namespace tolvi::bench
