#include "scriv_p.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>
#include <QSet>

#include <limits>

namespace tolvi::scriv {

namespace {

using Source = QByteArrayView;

// Control words the header loop steps over. The first control word missing from this set ends the
// header and starts the body, so a word that affects body text must not be added here.
const QSet<QByteArrayView> &headerWords()
{
    static const QSet<QByteArrayView> words{
        "rtf", "ansi", "mac", "pc", "pca", "ansicpg", "uc", "deff", "adeff", "deflang", "deflangfe",
        "adeflang", "stshfdbch", "stshfloch", "stshfhich", "stshfbi", "cocoartf", "cocoasubrtf",
        "cocoatextscaling", "cocoaplatform", "paperw", "paperh", "margl", "margr", "margt", "margb",
        "gutter", "deftab", "viewkind", "viewscale", "viewzk", "viewbksp", "fet", "ftnbj", "aenddoc",
        "pgnrestart", "pgnstarts", "facingp", "landscape", "widowctrl", "hyphauto", "readonlydoc",
        "vertdoc", "horzdoc", "ftnnar", "aftnnar", "ftnstart", "aftnstart"};
    return words;
}

// Groups dropped whole even without a leading \*. Words that objectKind knows are caught before
// this set is consulted, so listing them here does not lose the object. "field" is reached only
// for a field nested inside another field, which is then dropped.
const QSet<QByteArrayView> &destinationWords()
{
    static const QSet<QByteArrayView> words{
        "fonttbl", "colortbl", "stylesheet", "info", "listtable", "listoverridetable", "listtext",
        "pntext", "pntxta", "pntxtb", "revtbl", "rsidtbl", "generator", "xmlnstbl", "header",
        "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "ftnsep",
        "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn", "xe", "tc", "txe", "private",
        "nonshppict", "bkmkstart", "bkmkend", "atnid", "atnauthor", "atntime", "atnicn", "atnref",
        "themedata", "colorschememapping", "latentstyles", "datastore", "pgdsctbl",
        "expandedcolortbl", "fldinst", "listname", "pict", "object", "shp", "shpgrp", "footnote",
        "upr", "field"};
    return words;
}

// A picture may be written twice, as \*\shppict and as \nonshppict. The first yields an image
// here; the second is in destinationWords and is dropped, so the pair gives one object.
std::optional<AtomKind> objectKind(QByteArrayView word)
{
    if (word == "pict" || word == "shppict" || word == "NeXTGraphic")
        return AtomKind::Image;
    if (word == "object" || word == "shp" || word == "shpgrp" || word == "footnote" || word == "upr")
        return AtomKind::Object;
    return std::nullopt;
}

// Lookups by view: the keys are string literals, so no control word is copied
// to look it up.
// Character-property words and the key each is stored under.
const QHash<QByteArrayView, QString> &charPropertyKeys()
{
    static const QHash<QByteArrayView, QString> keys = [] {
        QHash<QByteArrayView, QString> k;
        for (const char *w : {"f", "fs", "b", "i", "ulc", "strike", "striked", "strikec", "cf", "cb",
                              "chcbpat", "highlight", "expnd", "expndtw", "kerning", "caps", "scaps",
                              "outl", "shad", "embo", "impr", "v", "cs", "lang", "langfe", "langnp",
                              "langfenp", "noproof", "charscalex", "af", "afs", "ab", "ai", "fsmilli",
                              "strokewidth", "strokec"})
            k.insert(w, QString::fromLatin1(w));
        for (const char *w : {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash",
                              "ulnone", "ulth", "ulthd", "ulthdash", "ulthdashd", "ulthdashdd",
                              "ulthldash", "ululdbwave", "ulw", "ulwave"})
            k.insert(w, QStringLiteral("ul"));
        for (const char *w : {"super", "sub", "nosupersub"})
            k.insert(w, QStringLiteral("vpos"));
        for (const char *w : {"up", "dn"})
            k.insert(w, QStringLiteral("updn"));
        for (const char *w : {"ltrch", "rtlch"})
            k.insert(w, QStringLiteral("chdir"));
        for (const char *w : {"loch", "hich", "dbch"})
            k.insert(w, QStringLiteral("chset"));
        return k;
    }();
    return keys;
}

// \line becomes U+2028 inside the running paragraph; unlike \par it does not end the record.
const QHash<QByteArrayView, char16_t> &specialCharacters()
{
    static const QHash<QByteArrayView, char16_t> map{
        {"tab", 0x0009},    {"line", 0x2028},    {"page", 0x000C},      {"emdash", 0x2014},
        {"endash", 0x2013}, {"emspace", 0x2003}, {"enspace", 0x2002},   {"qmspace", 0x2005},
        {"bullet", 0x2022}, {"lquote", 0x2018},  {"rquote", 0x2019},    {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"zwj", 0x200D},  {"zwnj", 0x200C},      {"ltrmark", 0x200E},
        {"rtlmark", 0x200F}};
    return map;
}

// Decides where emitChar sends a character: Body adds it to the document, FieldResult adds it to
// the open field's result, and FieldGroup, the space directly inside a field's braces, drops it.
enum class FrameKind { Body, FieldGroup, FieldResult };

// Settings in force in one open group. enterGroup copies the top frame and the closing brace pops
// the copy, which is how a change inside a group ends with it.
struct Frame
{
    FrameKind kind = FrameKind::Body;
    int uc = 1;
    // With -1 no charset is found, since readFontTable stores only numbers from 0 up, and the
    // document's code page applies.
    int font = -1;
    // Implicitly shared with the parent frame until changed, so that entering a
    // group costs no map copy and a change never reaches the enclosing group.
    QMap<QString, QString> charProps;
    // Of the paragraph properties only \intbl has an effect, so that is all a
    // frame keeps: a map of every paragraph word (each tab stop under its own
    // key) copied into every group that sets one grows quadratic on a file
    // with many tab stops and many small groups.
    bool inTable = false;
    int styleIndex = -1; // -1: not computed since charProps last changed
};

struct Field
{
    int objectChar = -1; // its object character, by its index in the whole document
    int frames = 0;      // how many frames are open inside the field's own group
    QString result;
    QString instruction;
};

// The tokens of the file, read one at a time; the reader is at one token.
class Cursor
{
public:
    explicit Cursor(Source src) : m_src(src), m_reader(src) { m_has = m_reader.next(m_token); }

    bool atEnd() const { return !m_has; }
    const RtfToken &token() const { return m_token; }
    // The last token of the file, once the reader has passed it.
    const RtfToken &last() const { return m_last; }
    // Keeps the outgoing token in m_last, because run needs the depth of the final token after the
    // input has ended.
    void advance()
    {
        m_last = m_token;
        m_has = m_reader.next(m_token);
    }
    // The token after this one, without moving.
    std::optional<RtfToken> peek() const
    {
        // Reading on with a copy leaves m_reader and m_token where they are.
        RtfTokenizer ahead = m_reader;
        RtfToken t;
        if (!ahead.next(t))
            return std::nullopt;
        return t;
    }

    // At a group's opening brace whose group is closed: hands every token
    // inside to `each` and stops at the closing brace.
    template <typename Each>
    void throughGroup(Each each)
    {
        // The two braces of a pair carry the same depth, so a group opened at depth 2 ends at the
        // next GroupEnd of depth 2. If the group were not closed, the loop would run to the end of
        // the file and swallow the rest.
        const int depth = m_token.depth;
        for (advance(); m_has; advance()) {
            if (m_token.kind == TokenKind::GroupEnd && m_token.depth == depth)
                return;
            each(m_token);
        }
    }
    void skipGroup()
    {
        throughGroup([](const RtfToken &) {});
    }

    // The word that names the group at this brace: past line breaks and an
    // optional "\*" with the line breaks after it.
    struct GroupWord
    {
        QByteArrayView word;
        bool starred = false;
    };
    // Only meaningful at an opening brace, since it reads on from just past the current token.
    // "{\*\shppict" gives the word "shppict" with starred set; "{abc" gives an empty word.
    GroupWord groupWord() const
    {
        GroupWord g;
        RtfTokenizer ahead = m_reader;
        RtfToken t;
        bool has = ahead.next(t);
        while (has && t.kind == TokenKind::Newline)
            has = ahead.next(t);
        if (has && t.kind == TokenKind::ControlSymbol && t.symbol(m_src) == '*') {
            g.starred = true;
            has = ahead.next(t);
            while (has && t.kind == TokenKind::Newline)
                has = ahead.next(t);
        }
        if (has && t.kind == TokenKind::ControlWord)
            g.word = t.word(m_src);
        return g;
    }

private:
    Source m_src;
    RtfTokenizer m_reader; // just past m_token
    RtfToken m_token;
    RtfToken m_last;
    bool m_has = false;
};

// Where the groups that are never closed open, in order: what a stack of
// open braces still holds at the end. Only these take that much memory, one
// entry a brace, and only while they are open.
QList<int> unclosedGroups(Source src)
{
    // A closing brace is matched with the innermost open one. In "{a{b}{c" the brace at 2 is
    // closed and the result is 0 and 5. Positions stay in ascending order, which the binary search
    // in run depends on.
    QList<int> open;
    RtfTokenizer reader(src);
    RtfToken t;
    while (reader.next(t)) {
        if (t.kind == TokenKind::GroupStart)
            open.append(t.start);
        else if (t.kind == TokenKind::GroupEnd && !open.isEmpty())
            open.removeLast();
    }
    return open;
}

// Expects two hex digits in either case and does not check them. "4F" gives 4 * 16 + 15 = 79.
int hexValue(QByteArrayView twoDigits)
{
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    return v(twoDigits[0]) * 16 + v(twoDigits[1]);
}

QString unsupportedMessage(int codePageNumber, std::optional<int> charset)
{
    // A font without a declared charset is shown as "none": the refusal then
    // comes from the document's code page, which the message names first.
    const QString shown = charset ? QString::number(*charset) : QStringLiteral("none");
    return QStringLiteral("Text uses code page %1 or font charset %2, which Tolvi cannot decode.")
        .arg(codePageNumber)
        .arg(shown);
}

// Captures the first quoted string after HYPERLINK and its switches: HYPERLINK \l "top" captures
// top. The backslashes are single here because instructionText has already undone the RTF
// escaping.
const QRegularExpression &hyperlinkPattern()
{
    static const QRegularExpression re =
        text::ecmaRegex(uR"re(^\s*HYPERLINK\s+(?:\\[a-z]+\s+)*"([^"]*)")re");
    return re;
}

} // namespace

// Leaves at least one paragraph record on every path, even when the file is refused. The last
// record is filled in but not announced through completed().
void RtfDecoder::run(RtfDocument &doc, RtfAssembler &assembler)
{
    const Source src(doc.m_bytes);
    Cursor cursor(src);

    // Only the first refusal is kept. Decoding may go on after it and meet further problems, which
    // must not replace the original cause.
    auto refuse = [&doc](RefusalCode code, const QString &message) {
        if (!doc.m_refusal)
            doc.m_refusal = RtfRefusal{code, message};
    };

    const std::optional<RtfToken> second = cursor.peek();
    if (cursor.atEnd() || cursor.token().kind != TokenKind::GroupStart || !second || !second->isWord(src, "rtf")) {
        refuse(RefusalCode::NotRtf, QStringLiteral("The file is not RTF."));
        // A single record covers the whole file, so the document still has a paragraph when
        // nothing could be decoded.
        RtfParaRecord only;
        only.startByte = 0;
        only.startDepth = only.minDepth = only.endDepth = 0;
        only.endByte = int(doc.m_bytes.size());
        doc.m_paras.append(only);
        return;
    }

    // Needs its own pass over the file beforehand: at an opening brace the cursor cannot tell
    // whether the group closes, and skipping one that doesn't would consume everything after it.
    const QList<int> unclosed = unclosedGroups(src);
    auto isClosed = [&](const RtfToken &brace) {
        return !std::binary_search(unclosed.cbegin(), unclosed.cend(), brace.start);
    };

    // \fcharset belongs to the last \f seen, whatever the nesting. {\fonttbl{\f0\fcharset0
    // A;}{\f1\fcharset2 B;}} stores 0 for font 0 and 2 for font 1. An \f without a number gives
    // -1, and its charset is ignored.
    auto readFontTable = [&] {
        int font = -1;
        cursor.throughGroup([&](const RtfToken &t) {
            if (t.kind != TokenKind::ControlWord)
                return;
            const QByteArrayView w = t.word(src);
            if (w == "f") {
                font = t.param(src).value_or(-1);
            } else if (w == "fcharset" && font >= 0) {
                doc.m_fontCharsets.insert(font, t.param(src).value_or(0));
            }
        });
    };

    // Header phase.
    cursor.advance();
    bool headerBroken = false;
    for (; !cursor.atEnd(); cursor.advance()) {
        const RtfToken &t = cursor.token();
        if (t.kind == TokenKind::Newline)
            continue;
        if (t.kind == TokenKind::ControlWord && headerWords().contains(t.word(src))) {
            const QByteArrayView w = t.word(src);
            const auto n = t.param(src);
            if (w == "ansicpg") {
                doc.m_codePageNumber = n.value_or(1252);
                // m_codePage falls back to cp1252 so that it can be dereferenced, while
                // m_codePageNumber keeps the declared number. decodeByte looks the number up again
                // and refuses bytes from 0x80 up if there is no table for it.
                const CodePage *page = CodePage::forNumber(doc.m_codePageNumber);
                doc.m_codePage = page ? page : &CodePage::cp1252;
            } else if (w == "mac") {
                doc.m_codePageNumber = 10000;
                doc.m_codePage = &CodePage::macRoman;
            } else if (w == "pc") {
                doc.m_codePageNumber = 437;
            } else if (w == "pca") {
                doc.m_codePageNumber = 850;
            } else if (w == "uc") {
                doc.m_baseUc = n.value_or(1);
            }
            continue;
        }
        if (t.kind == TokenKind::GroupStart) {
            const Cursor::GroupWord g = cursor.groupWord();
            const bool destination = g.starred || destinationWords().contains(g.word);
            // Pictures, objects and fields produce content, so such a group starts the body
            // instead of being skipped with the header tables.
            if (destination && !objectKind(g.word) && g.word != "field") {
                if (!isClosed(t)) {
                    refuse(RefusalCode::UnbalancedBraces, QStringLiteral("A header group is never closed."));
                    headerBroken = true;
                    break;
                }
                if (g.word == "fonttbl")
                    readFontTable();
                else
                    cursor.skipGroup();
                continue;
            }
        }
        break; // this token starts the body
    }

    QString &chars = doc.m_chars;
    // Characters are numbered through the whole document; the document holds
    // those from m_charBase on.
    auto charCount = [&] { return doc.m_charBase + int(chars.size()); };
    // Opens a record whose end is still unknown. breakParagraph or the code at the end of the
    // document fills in the rest, and closing groups lower minDepth.
    auto startRecord = [&](int startByte, int depth) {
        RtfParaRecord r;
        r.startByte = startByte;
        r.startDepth = r.minDepth = r.endDepth = depth;
        r.firstChar = charCount();
        doc.m_paras.append(r);
    };

    if (headerBroken || cursor.atEnd()) {
        if (!headerBroken)
            refuse(RefusalCode::UnbalancedBraces, QStringLiteral("The document group is never closed."));
        // No body was reached, so the only record is empty and sits at the end of the file.
        startRecord(int(doc.m_bytes.size()), 1);
        RtfParaRecord &last = doc.m_paras.last();
        last.endByte = int(doc.m_bytes.size());
        last.endChar = charCount();
        return;
    }

    startRecord(cursor.token().start, 1);

    // The first frame stands for the document group itself and is not popped. A closing brace that
    // finds just this frame therefore closes the document.
    QList<Frame> frames;
    frames.reserve(64);
    {
        Frame base;
        base.uc = doc.m_baseUc;
        frames.append(base);
    }
    QList<Field> fieldStack; // the current field is the last one
    QHash<QString, int> styleByKey;

    int fallback = 0;          // fallback items still to drop after a Unicode escape
    int fallbackTarget = -1;   // index in chars whose range the dropped items extend

    // Gives equal property sets the same index in m_styles. The result is cached in the frame and
    // inherited by frames copied from it, so code that changes charProps must set styleIndex back
    // to -1.
    auto styleIndexOf = [&](Frame &f) {
        if (f.styleIndex >= 0)
            return f.styleIndex;
        QString key;
        // QMap iterates in key order, so \b\i and \i\b both give "b=\b;i=\i;" and share a style.
        // Values are compared as written, which makes \b0 a different style from no \b at all.
        for (auto it = f.charProps.cbegin(); it != f.charProps.cend(); ++it) {
            key += it.key();
            key += u'=';
            key += it.value();
            key += u';';
        }
        auto found = styleByKey.constFind(key);
        if (found == styleByKey.cend()) {
            found = styleByKey.insert(key, int(doc.m_styles.size()));
            doc.m_styles.append(f.charProps);
        }
        f.styleIndex = *found;
        return f.styleIndex;
    };

    auto emitChar = [&](char16_t c, int start, int end) {
        Frame &f = frames.last();
        switch (f.kind) {
        case FrameKind::FieldGroup:
            return;
        case FrameKind::FieldResult:
            if (!fieldStack.isEmpty())
                fieldStack.last().result += QChar(c);
            return;
        case FrameKind::Body:
            // The text and the three lists grow together: entry i of each describes the same
            // character.
            chars += QChar(c);
            doc.m_charStart.append(start);
            doc.m_charEnd.append(end);
            doc.m_charStyleIndex.append(styleIndexOf(f));
            return;
        }
    };

    auto dropFallback = [&](int end) {
        --fallback;
        if (fallbackTarget >= 0)
            doc.m_charEnd[fallbackTarget] = end;
    };
    auto resetFallback = [&] {
        fallback = 0;
        fallbackTarget = -1;
    };

    // Bytes below 0x80 are taken as they are whatever the code page. Higher ones use the charset
    // of the current font if it declared one, and otherwise the document's page.
    auto decodeByte = [&](unsigned char b, int start, int end) {
        if (b < 0x80) {
            emitChar(char16_t(b), start, end);
            return;
        }
        const Frame &f = frames.last();
        const auto charset = doc.m_fontCharsets.constFind(f.font);
        const CodePage *page = charset == doc.m_fontCharsets.cend()
            ? doc.m_codePage
            : CodePage::forCharset(*charset, *doc.m_codePage);
        // The document's own number must have a table too, even when the font's charset supplies
        // the page.
        if (page && CodePage::forNumber(doc.m_codePageNumber)) {
            emitChar((*page)[b], start, end);
            return;
        }
        // An undecodable byte in a field result becomes U+FFFD without refusing the document; only
        // body text does that.
        if (f.kind == FrameKind::Body) {
            const std::optional<int> declared = charset == doc.m_fontCharsets.cend()
                ? std::nullopt : std::optional<int>(*charset);
            refuse(RefusalCode::UnsupportedCodePage, unsupportedMessage(doc.m_codePageNumber, declared));
        }
        emitChar(0xFFFD, start, end);
    };

    // Ends the current record and opens the next at the byte after the break. Directly inside a
    // field group breaks are ignored; inside a field result the break both adds a newline to the
    // result and splits the paragraph.
    auto breakParagraph = [&](const RtfToken &t, bool cell) {
        const Frame &f = frames.last();
        if (f.kind == FrameKind::FieldGroup)
            return;
        if (f.kind == FrameKind::FieldResult && !fieldStack.isEmpty())
            fieldStack.last().result += u'\n';
        // The fields must be set before startRecord, which appends to the same list and may move
        // the element r refers to.
        RtfParaRecord &r = doc.m_paras.last();
        r.breakByte = t.start;
        r.endByte = t.end;
        r.endDepth = t.depth;
        r.endChar = charCount();
        // \cell and \nestcell mark the paragraph as a table one even without \intbl.
        r.inTable = cell || f.inTable;
        startRecord(t.end, t.depth);
        // A field still open fills in its object when it closes.
        assembler.completed(!fieldStack.isEmpty());
    };

    auto emitObject = [&](AtomKind kind, int start, int end) {
        const Frame &f = frames.last();
        if (f.kind == FrameKind::Body) {
            // charCount must be read before emitChar: it is then the index of the U+FFFC about to
            // be added, which is the key that links object and character. In a field result only
            // the placeholder is kept, with no object entry.
            doc.m_objects.insert(charCount(), RtfObject{kind, std::nullopt, QString()});
            emitChar(0xFFFC, start, end);
        } else if (f.kind == FrameKind::FieldResult && !fieldStack.isEmpty()) {
            fieldStack.last().result += QChar(0xFFFC);
        }
    };

    // Plain text of a \fldinst group: the document's page, no fonts, no refusals.
    auto instructionText = [&] {
        QString out;
        cursor.throughGroup([&](const RtfToken &t) {
            if (t.kind == TokenKind::Text) {
                for (int b = t.start; b < t.end; ++b)
                    out += QChar((*doc.m_codePage)[static_cast<unsigned char>(src[b])]);
            } else if (t.kind == TokenKind::Hex) {
                const QByteArrayView digits = t.hex(src);
                if (digits.size() == 2)
                    out += QChar((*doc.m_codePage)[static_cast<unsigned char>(hexValue(digits))]);
            } else if (t.kind == TokenKind::ControlSymbol) {
                const auto c = t.symbol(src);
                // Undoes the escaping, so that \\l in the file becomes the switch \l that
                // hyperlinkPattern expects. Other symbols and control words add nothing.
                if (c == '\\' || c == '{' || c == '}')
                    out += QLatin1Char(*c);
            }
        });
        return out;
    };

    auto finishField = [&](int endByte) {
        Field field = fieldStack.takeLast();
        // objectChar counts from the start of the document, while m_charEnd holds entries from
        // m_charBase on: with 507 and a base of 500 this is entry 7. It works only while that
        // character is still held, hence the flag breakParagraph passes to the assembler.
        doc.m_charEnd[field.objectChar - doc.m_charBase] = endByte;
        RtfObject &obj = doc.m_objects[field.objectChar];
        obj.display = field.result;
        const QString instruction = text::trim(field.instruction);
        const QRegularExpressionMatch m = hyperlinkPattern().match(instruction);
        // Anything but a link keeps its whole instruction as the target.
        if (!m.hasMatch()) {
            obj.kind = AtomKind::Field;
            obj.target = instruction;
            return;
        }
        const QString link = m.captured(1);
        if (link.startsWith(u"scrivcmt://")) {
            obj.kind = AtomKind::Comment;
            obj.target = link.mid(11);
        } else if (link.startsWith(u"scrivlnk://")) {
            obj.kind = AtomKind::DocumentLink;
            obj.target = link.mid(11);
        } else if (link.startsWith(u"x-scrivener-item:")) {
            obj.kind = AtomKind::DocumentLink;
            obj.target = link.mid(17);
        } else {
            obj.kind = AtomKind::Hyperlink;
            obj.target = link;
        }
    };

    auto enterGroup = [&](FrameKind kind) {
        // Copied out first, since appending can move the list's storage.
        Frame copy = frames.last();
        copy.kind = kind;
        frames.append(std::move(copy));
    };

    bool closed = false;
    // The advance still runs after closed is set, so the loop ends with the cursor past the
    // document's closing brace, where the check for trailing RTF begins.
    for (; !cursor.atEnd() && !closed; cursor.advance()) {
        const RtfToken &t = cursor.token();
        switch (t.kind) {
        case TokenKind::GroupStart: {
            resetFallback();
            // An unclosed group is entered as a plain one whatever its word says, because skipping
            // it would run to the end of the file. Its text is thus still decoded.
            if (!isClosed(t)) {
                refuse(RefusalCode::UnbalancedBraces, QStringLiteral("A group is never closed."));
                enterGroup(frames.last().kind);
                break;
            }
            const Cursor::GroupWord g = cursor.groupWord();
            const FrameKind here = frames.last().kind;
            // The order of these tests matters: \fldinst and \shppict are usually starred and must
            // be recognized before the rule that skips starred groups. Branches that read a group
            // to its end leave the cursor on its closing brace, which the loop then steps over, so
            // they must not push a frame.
            if (g.word == "field" && here == FrameKind::Body) {
                const int objectChar = charCount();
                doc.m_objects.insert(objectChar, RtfObject{AtomKind::Field, std::nullopt, QString()});
                // Its source runs to the field's closing brace, which finishField sets.
                emitChar(0xFFFC, t.start, t.end);
                enterGroup(FrameKind::FieldGroup);
                // The size is taken after enterGroup, so it includes the field's own frame. For a
                // field directly in the document group it is 2; its result group makes it 3, and
                // only the brace that finds 2 again ends the field.
                fieldStack.append(Field{objectChar, int(frames.size()), QString(), QString()});
            } else if (g.word == "fldinst" && here == FrameKind::FieldGroup) {
                const QString instruction = instructionText();
                if (!fieldStack.isEmpty())
                    fieldStack.last().instruction = instruction;
            } else if (g.word == "fldrslt" && here == FrameKind::FieldGroup) {
                enterGroup(FrameKind::FieldResult);
            } else if (const auto kind = objectKind(g.word); kind && (!g.starred || g.word == "shppict")) {
                // t refers to the cursor's own token, which skipGroup changes to the closing
                // brace, so the start has to be saved first.
                const int start = t.start;
                cursor.skipGroup();
                emitObject(*kind, start, cursor.token().end);
            } else if (g.starred || destinationWords().contains(g.word)) {
                cursor.skipGroup();
            } else {
                enterGroup(here);
            }
            break;
        }
        case TokenKind::GroupEnd: {
            resetFallback();
            if (frames.size() == 1) {
                RtfParaRecord &r = doc.m_paras.last();
                // The document's closing brace is not part of the last paragraph.
                r.endByte = t.start;
                r.endDepth = t.depth;
                r.endChar = charCount();
                r.inTable = frames.last().inTable;
                closed = true;
                break;
            }
            // Has to be worked out before the frame is popped, as the stored count includes the
            // field's frame.
            const bool endsField = !fieldStack.isEmpty() && fieldStack.last().frames == frames.size();
            frames.removeLast();
            RtfParaRecord &r = doc.m_paras.last();
            // A closing brace carries the depth of the group it closes, so one less is the depth
            // after it. A paragraph begun at depth 3 that closes one group gets a minDepth of 2.
            r.minDepth = std::min(r.minDepth, t.depth - 1);
            if (endsField)
                finishField(t.end);
            break;
        }
        case TokenKind::ControlWord: {
            const QByteArrayView w = t.word(src);
            // Tested before the fallback, so a paragraph break is not swallowed as the substitute
            // for a Unicode character.
            if (w == "par" || w == "sect" || w == "cell" || w == "nestcell") {
                resetFallback();
                breakParagraph(t, w == "cell" || w == "nestcell");
                break;
            }
            // A whole control word counts as one fallback item and has no other effect.
            if (fallback > 0) {
                dropFallback(t.end);
                break;
            }
            Frame &f = frames.last();
            // The word as written: backslash, letters and parameter, not the delimiting space.
            auto written = [&] {
                return QString::fromLatin1(src.sliced(t.start, 1 + t.wordLength + t.paramLength));
            };
            if (const auto special = specialCharacters().constFind(w);
                special != specialCharacters().cend()) {
                emitChar(*special, t.start, t.end);
            } else if (w == "u") {
                // Taken modulo 65536 from the text, so that no parameter overflows.
                qint64 n = 0;
                if (const auto text = t.paramText(src)) {
                    for (char d : *text)
                        n = d == '-' ? n : (n * 10 + (d - '0')) % 65536;
                    if (text->startsWith('-'))
                        n = -n;
                }
                const char16_t unit = char16_t(((n % 65536) + 65536) % 65536);
                const bool body = f.kind == FrameKind::Body;
                // Taken before emitChar, so it is the position the new character will have.
                const int index = int(chars.size());
                emitChar(unit, t.start, t.end);
                fallback = f.uc;
                // Outside the body the fallback is still dropped, but there is no byte range to
                // extend.
                fallbackTarget = body ? index : -1;
            } else if (w == "uc") {
                f.uc = t.param(src).value_or(1);
            } else if (w == "plain") {
                f.charProps.clear();
                f.styleIndex = -1;
            } else if (w == "pard") {
                f.inTable = false;
            } else if (const auto key = charPropertyKeys().constFind(w);
                       key != charPropertyKeys().cend()) {
                // The number is kept besides the written property because decodeByte looks up the
                // charset by it.
                if (w == "f")
                    f.font = t.param(src).value_or(-1);
                f.charProps.insert(*key, written());
                f.styleIndex = -1;
            } else if (w == "intbl") {
                f.inTable = true;
            }
            break;
        }
        case TokenKind::ControlSymbol: {
            const auto c = t.symbol(src);
            // A backslash before a line break acts as \par, whereas a bare line break is a Newline
            // token and adds nothing.
            if (c == '\r' || c == '\n') {
                resetFallback();
                breakParagraph(t, false);
                break;
            }
            if (fallback > 0) {
                dropFallback(t.end);
                break;
            }
            if (c == '\\' || c == '{' || c == '}')
                emitChar(char16_t(*c), t.start, t.end);
            else if (c == '~')
                emitChar(0x00A0, t.start, t.end);
            else if (c == '-')
                emitChar(0x00AD, t.start, t.end);
            else if (c == '_')
                emitChar(0x2011, t.start, t.end);
            break;
        }
        case TokenKind::Hex: {
            if (fallback > 0) {
                dropFallback(t.end);
                break;
            }
            const QByteArrayView digits = t.hex(src);
            // An escape without two digits yields no character.
            if (digits.size() == 2)
                decodeByte(static_cast<unsigned char>(hexValue(digits)), t.start, t.end);
            break;
        }
        case TokenKind::Text:
            for (int b = t.start; b < t.end; ++b) {
                if (fallback > 0)
                    dropFallback(b + 1);
                else
                    decodeByte(static_cast<unsigned char>(src[b]), b, b + 1);
            }
            break;
        case TokenKind::Binary:
            // The binary data itself is not decoded; the paragraph is only marked.
            if (frames.last().kind == FrameKind::Body)
                doc.m_paras.last().hasBinary = true;
            break;
        case TokenKind::Newline:
            break;
        }
    }

    if (closed) {
        for (; !cursor.atEnd(); cursor.advance()) {
            const TokenKind kind = cursor.token().kind;
            // Only braces after the end cause a refusal; other trailing tokens are passed over.
            if (kind == TokenKind::GroupStart || kind == TokenKind::GroupEnd) {
                refuse(RefusalCode::UnbalancedBraces, QStringLiteral("There is RTF after the document closes."));
                break;
            }
        }
        return;
    }
    refuse(RefusalCode::UnbalancedBraces, QStringLiteral("The document group is never closed."));
    RtfParaRecord &last = doc.m_paras.last();
    last.endByte = int(doc.m_bytes.size());
    last.endChar = charCount();
    const RtfToken &lastToken = cursor.last();
    // If the file ends on a closing brace, the depth there is one less than the brace's own.
    last.endDepth = lastToken.kind == TokenKind::GroupEnd ? lastToken.depth - 1 : lastToken.depth;
}

} // namespace tolvi::scriv
