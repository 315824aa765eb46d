/*
 * Turns one spoken utterance into at most one action: run a command, suggest a near miss, report
 * an unmatched edit or insert dictated text. The configuration is first compiled into phrase
 * tables, which are kept per thread and rebuilt when its value changes. The utterance is lexed and
 * its normalised words are compared with those tables: after the prefix just the commands are
 * tried, otherwise the shortcuts and then plain dictation. Words covered by a phrase's slots
 * become arguments, cut out of the utterance by token offsets. The quote state comes in with the
 * call and goes out with the result.
 */
#include "parser.h"

#include "common/text/whitespace.h"
#include "dictation/formatter.h"
#include "dictation/lexer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace tolvi::dictation {

namespace {

// One filled slot: the word tokens it covered (never none).
struct Arg
{
    QString text; // the utterance from the first token's start to the last one's end
    QStringList words;
    QList<QString> norms;

    // The lookup gets the argument's full word list, so a mark is given when the words together
    // name one; other arguments keep their spoken text.
    QString textOrMark() const
    {
        if (const std::optional<Mark> m = markForPhrase(norms))
            return QString(glyph(*m));
        return text;
    }
};

// A configured phrase ready to be compared with an utterance's norms: a plain word must equal one
// norm, a slot word stands for one or more.
struct Phrase
{
    QList<QString> words;
    bool hasSlots = false;
    // A command kind, or a shortcut's command when isShortcut.
    CommandKind kind = CommandKind::NewParagraph;
    bool isShortcut = false;
};

// commands keeps the configured order, which decides when two slot phrases match the same words.
// fixedCommands repeats those without slots, for the exact and the near comparison.
struct Compiled
{
    QList<QString> prefixWords;
    QList<QString> verbatimWords;
    QList<Phrase> commands;
    QList<Phrase> shortcuts;
    QList<Phrase> fixedCommands;
};

Phrase makePhrase(const QString &text, CommandKind kind, bool isShortcut)
{
    Phrase p;
    p.words = phraseWords(text);
    p.hasSlots = std::any_of(p.words.begin(), p.words.end(), [](const QString &w) { return isSlot(w); });
    p.kind = kind;
    p.isShortcut = isShortcut;
    return p;
}

// The result is shared and constant, so a caller can go on using it after the cache has moved to
// another configuration.
std::shared_ptr<const Compiled> compile(const GrammarConfig &config)
{
    auto c = std::make_shared<Compiled>();
    c->prefixWords = phraseWords(config.prefix());
    c->verbatimWords = phraseWords(config.verbatimWord());
    for (const CommandKindInfo &info : commandKinds) {
        if (info.isAi && !config.aiEnabled())
            continue;
        for (const QString &text : config.commandWords(info.kind)) {
            Phrase p = makePhrase(text, info.kind, false);
            // A phrase without words would equal the empty remainder after a prefix spoken alone,
            // and its command would run.
            if (p.words.isEmpty())
                continue;
            // This copy has to be made before p is moved from below.
            if (!p.hasSlots)
                c->fixedCommands.append(p);
            c->commands.append(std::move(p));
        }
    }
    for (const ShortcutKindInfo &info : shortcutKinds) {
        for (const QString &text : config.shortcutWords(info.kind)) {
            Phrase p = makePhrase(text, info.command, true);
            if (!p.words.isEmpty())
                c->shortcuts.append(std::move(p));
        }
    }
    return c;
}

// The state holder builds a fresh configuration for every utterance, so the
// cache is keyed by value: one entry, the last configuration seen on this
// thread. Comparing is far cheaper than compiling.
std::shared_ptr<const Compiled> compiled(const GrammarConfig &config)
{
    struct Entry
    {
        std::optional<GrammarConfig> config;
        std::shared_ptr<const Compiled> tables;
    };
    thread_local Entry last;
    // The optional is empty until a thread's first call, so that call compiles. The tables are
    // built before the configuration is stored; a build that throws leaves the old pair as it was.
    if (!last.config || !(*last.config == config)) {
        last.tables = compile(config);
        last.config = config;
    }
    return last.tables;
}

// True for an empty b, so the caller has to rule out an empty prefix first, or plain dictation
// would be read as commands.
bool startsWith(const QList<QString> &a, const QList<QString> &b)
{
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// std::search finds an empty run at the start of a list; the check for an empty b stops that.
// Without a verbatim word, near misses of shortcuts therefore stay possible.
bool containsRun(const QList<QString> &a, const QList<QString> &b)
{
    return !b.isEmpty() && std::search(a.begin(), a.end(), b.begin(), b.end()) != a.end();
}

// Slot matching: every slot covers at least one word, and an earlier slot
// takes as few words as the rest of the phrase allows ("replace red with blue
// with green" gives "red" and "blue with green") — the first match of a
// shortest-first depth-first search. That search, without memory, takes
// exponential time for phrases of adjacent slots whose last plain word is
// missing; here whether the rest of the phrase from each (phrase position,
// word position) can match is worked out once, back to front, so the same
// first match is found in phrase × words steps.
std::optional<QList<std::pair<int, int>>> match(const QList<QString> &phrase, const QList<QString> &words)
{
    const int p = int(phrase.size());
    const int w = int(words.size());
    if (p > w)
        return std::nullopt; // every phrase word needs a word of its own
    // ok[i * (w + 1) + j]: phrase[i..] matches words[j..] exactly.
    std::vector<char> ok(size_t(p + 1) * size_t(w + 1), 0);
    auto at = [&](int i, int j) -> char & { return ok[size_t(i) * size_t(w + 1) + size_t(j)]; };
    // The end of the phrase matches the end of the words and nothing else, which forces the last
    // slot to take up what is left.
    at(p, w) = 1;
    for (int i = p - 1; i >= 0; --i) {
        if (isSlot(phrase[i])) {
            bool any = false; // some e > j with ok(i + 1, e)
            for (int j = w; j >= 0; --j) {
                // Stored before any takes in position j itself, so e is greater than j and a slot
                // cannot cover zero words.
                at(i, j) = any;
                any = any || at(i + 1, j);
            }
        } else {
            // Column w keeps its 0: a plain word cannot match once the words have run out.
            for (int j = 0; j < w; ++j)
                at(i, j) = words[j] == phrase[i] && at(i + 1, j + 1);
        }
    }
    if (!at(0, 0))
        return std::nullopt;
    // Walks forward along matching positions. For "replace", slot, "with", slot and the words
    // "replace red with blue with green", the first slot gets {1, 2} and the second {3, 6}, end
    // exclusive.
    QList<std::pair<int, int>> ranges;
    int j = 0;
    for (int i = 0; i < p; ++i) {
        if (isSlot(phrase[i])) {
            int e = j + 1;
            // This ends within the table: at(i, j) holds here, and for a slot that means some e
            // above j has at(i + 1, e) set.
            while (!at(i + 1, e))
                ++e;
            ranges.append({j, e});
            j = e;
        } else {
            ++j;
        }
    }
    return ranges;
}

// Edit distance in UTF-16 code units, with a single row. Before round i, row[j] is the cost of
// turning the first i - 1 units of a into the first j of b; diag saves the upper left value before
// it is overwritten. "lime" against "line" gives 1.
int levenshtein(QStringView a, QStringView b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + 1, row[size_t(j - 1)] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row.back();
}

// How much nearest forgives. Strict runs before the slot phrases are tried, so it must not take
// words meant for one of them; Loose runs after they have failed; Shortcut judges utterances
// without the prefix, which may be plain dictation.
enum class Pass { Strict, Loose, Shortcut };

// Picks the slotless phrase with the same number of words and the smallest distance, 1 or 2; the
// first one wins a tie. Distance 0 is passed over, as the callers test for equality beforehand.
// The pointer refers into phrases and must not outlive that list.
const Phrase *nearest(const QList<QString> &words, const QList<Phrase> &phrases, Pass pass)
{
    const QString said = words.join(u' ');
    int best = 3;
    const Phrase *choice = nullptr;
    for (const Phrase &phrase : phrases) {
        if (phrase.hasSlots || phrase.words.size() != words.size())
            continue;
        const QString target = phrase.words.join(u' ');
        // Cheap bound first: the distance is at least the difference in length.
        if (std::abs(int(said.size()) - int(target.size())) > 2)
            continue;
        const int d = levenshtein(said, target);
        if (d < 1 || d > 2 || d >= best)
            continue;
        // The limit is relative to the phrase's length. At 0.25 one edit needs at least 4
        // characters and two need 8; at a third, 3 and 6.
        const double threshold = pass == Pass::Loose ? 1.0 / 3.0 : 0.25;
        if (double(d) / double(target.size()) > threshold)
            continue;
        int equal = 0;
        bool shortDiffers = false;
        // In a phrase word of fewer than five characters one edit easily makes another word.
        // "lime" said for "line" is therefore refused by the strict pass and left to the loose
        // one.
        for (int k = 0; k < words.size(); ++k) {
            if (words[k] == phrase.words[k])
                ++equal;
            else if (phrase.words[k].size() < 5)
                shortDiffers = true;
        }
        if (pass == Pass::Shortcut && phrase.words.size() >= 2 && equal == 0)
            continue;
        if (pass == Pass::Strict && shortDiffers)
            continue;
        choice = &phrase;
        best = d;
    }
    return choice;
}

// Arguments are taken by position. A missing one reads as empty text, which is how near misses and
// shortcuts, built without arguments, get through here.
Command buildCommand(CommandKind kind, const QList<Arg> &args)
{
    // The references below may bind to this object, so it has to live as long as the function
    // runs.
    const Arg none;
    const Arg &a = args.size() > 0 ? args[0] : none;
    const Arg &b = args.size() > 1 ? args[1] : none;
    switch (kind) {
    case CommandKind::NewParagraph: return NewParagraph{};
    case CommandKind::NewLine: return NewLine{};
    case CommandKind::SceneBreak: return SceneBreak{};
    case CommandKind::NewScene: return NewScene{};
    case CommandKind::DeleteWord: return DeleteUnit{TextUnit::Word};
    case CommandKind::DeleteSentence: return DeleteUnit{TextUnit::Sentence};
    case CommandKind::DeleteParagraph: return DeleteUnit{TextUnit::Paragraph};
    case CommandKind::DeleteThat: return DeleteThat{};
    case CommandKind::ScratchThat: return ScratchThat{};
    case CommandKind::DeletePhrase: return DeletePhrase{a.text};
    case CommandKind::Replace: return Replace{a.text, args.size() > 1 ? b.textOrMark() : QString()};
    case CommandKind::InsertBefore:
        return InsertRelative{args.size() > 0 ? a.textOrMark() : QString(), RelativePosition::Before, b.text};
    case CommandKind::InsertAfter:
        return InsertRelative{args.size() > 0 ? a.textOrMark() : QString(), RelativePosition::After, b.text};
    case CommandKind::SelectLastSentence: return SelectLastSentence{};
    case CommandKind::Select: return Select{a.text};
    case CommandKind::CapThat: return CapThat{};
    case CommandKind::Capitalise: return CapitalisePhrase{a.text};
    case CommandKind::AllCapsThat: return AllCapsThat{};
    case CommandKind::Undo: return Undo{};
    case CommandKind::Redo: return Redo{};
    case CommandKind::GoToEnd: return GoToEnd{};
    case CommandKind::GoToStart: return GoToStart{};
    case CommandKind::GoToSynopsis: return GoToSynopsis{};
    case CommandKind::GoToNotes: return GoToNotes{};
    case CommandKind::GoBack: return GoBack{};
    case CommandKind::Title: return SetTitle{a.text};
    case CommandKind::ReadThatBack: return ReadThatBack{};
    case CommandKind::AddThatToNames: return AddThatToNames{};
    case CommandKind::AddToNames: return AddToNames{a.text};
    case CommandKind::Pause: return Pause{};
    case CommandKind::WhatCanISay: return WhatCanISay{};
    case CommandKind::Speaker: return SpeakerTag{a.text};
    case CommandKind::SceneHeading: return SceneHeading{args.isEmpty() ? QString() : sceneHeadingText(a.words)};
    case CommandKind::Character: return Character{a.text.toUpper()};
    case CommandKind::Action: return ActionElement{};
    case CommandKind::Dialogue: return Dialogue{};
    case CommandKind::Parenthetical: return Parenthetical{};
    case CommandKind::Transition: return Transition{};
    case CommandKind::Accept: return Accept{};
    case CommandKind::TryAgain: return TryAgain{};
    case CommandKind::Reject: return Reject{};
    case CommandKind::Send: return Send{};
    case CommandKind::Cancel: return Cancel{};
    }
    // Reached by a kind without a case above. Q_ASSERT stops debug builds; release builds need a
    // value to return.
    Q_ASSERT(false);
    return NewParagraph{};
}

Command buildPhrase(const Phrase &phrase, const QList<Arg> &args)
{
    // A shortcut ignores its arguments; its kind is the command of its name.
    return buildCommand(phrase.kind, phrase.isShortcut ? QList<Arg>() : args);
}

// Covers words[from, to); from must be below to, since the last token's end is read. The text is
// one slice of the utterance, so whatever stood between the words is kept.
Arg makeArg(QStringView utterance, const QList<Tok> &words, int from, int to)
{
    Arg arg;
    const int start = words[from].start;
    arg.text = utterance.mid(start, words[to - 1].end - start).toString();
    for (int k = from; k < to; ++k) {
        arg.words.append(words[k].text);
        arg.norms.append(words[k].norm);
    }
    return arg;
}

GrammarResult noAction(const GrammarState &state)
{
    return GrammarResult{{}, state};
}

GrammarResult one(VoiceAction action, const GrammarState &state)
{
    return GrammarResult{{std::move(action)}, state};
}

bool isInterior(const QString &w) { return w == u"int" || w == u"interior"; }
bool isExterior(const QString &w) { return w == u"ext" || w == u"exterior"; }

} // namespace

// "interior kitchen night" becomes "INT. KITCHEN – NIGHT": the first word gives the start, the
// last one is a known time, and what lies between is the place. The comparisons use the norms, the
// output the spoken words, with the same indices in both.
QString sceneHeadingText(const QStringList &words)
{
    QList<QString> norms;
    for (const QString &w : words)
        norms.append(normalizeWord(w));
    QString start;
    int skip = 0;
    if (!norms.isEmpty() && isInterior(norms[0])) {
        const bool both = norms.size() > 1 && isExterior(norms[1]);
        start = both ? QStringLiteral("INT./EXT.") : QStringLiteral("INT.");
        skip = both ? 2 : 1;
    } else if (!norms.isEmpty() && isExterior(norms[0])) {
        const bool both = norms.size() > 1 && isInterior(norms[1]);
        start = both ? QStringLiteral("EXT./INT.") : QStringLiteral("EXT.");
        skip = both ? 2 : 1;
    }
    const QStringList spoken = words.mid(skip);
    const QList<QString> c = norms.mid(skip);
    const int n = int(c.size());
    int placeEnd = n;  // place words are spoken[0, placeEnd)
    int timeStart = n; // time words are spoken[timeStart, n)
    static const QStringView times[] = {u"day", u"night", u"morning", u"afternoon", u"evening", u"dawn", u"dusk",
                                        u"sunrise", u"sunset", u"noon", u"midnight", u"later", u"continuous"};
    // A spoken dash overrules the lists of times: "int kitchen dash late evening" gives "INT.
    // KITCHEN – LATE EVENING". The last dash divides; earlier ones stay in the place as words.
    const qsizetype dash = c.lastIndexOf(QStringLiteral("dash"));
    if (dash >= 0) {
        placeEnd = int(dash);
        timeStart = int(dash) + 1;
    } else if (n >= 3 && (c[n - 2] + u' ' + c[n - 1] == u"moments later" || c[n - 2] + u' ' + c[n - 1] == u"same time")) {
        // Tested before the single words, because "later" is one of them: "kitchen moments later"
        // would otherwise become "KITCHEN MOMENTS – LATER". Needing one word more than the time
        // has leaves a place in front of it.
        placeEnd = timeStart = n - 2;
    } else if (n >= 2 && std::find(std::begin(times), std::end(times), c[n - 1]) != std::end(times)) {
        placeEnd = timeStart = n - 1;
    }
    QStringList parts;
    if (!start.isEmpty())
        parts.append(start);
    parts += spoken.mid(0, placeEnd);
    QString heading = parts.join(u' ');
    // With a dash as the last word timeStart equals n, so the dash is dropped and no time follows.
    if (timeStart < n)
        heading += QStringLiteral(" \u2013 ") + spoken.mid(timeStart).join(u' ');
    return heading.toUpper();
}

GrammarResult parseUtterance(QStringView utterance, const GrammarConfig &config, const TextContext &context,
                             const GrammarState &state)
{
    const QList<Tok> tokens = lex(utterance);
    // words and norms run in parallel; the index ranges found in one are used on the other.
    QList<Tok> words;
    QList<QString> norms;
    for (const Tok &t : tokens) {
        if (t.isWord) {
            words.append(t);
            norms.append(t.norm);
        }
    }
    if (words.isEmpty())
        return noAction(state);

    const std::shared_ptr<const Compiled> tables = compiled(config);
    // Run just where its text is needed, since commands that match do not use it.
    auto format = [&] {
        return formatTokens(tokens, config.automaticPunctuation(), {}, context.textBefore, state.quoteOpen,
                            tables->verbatimWords);
    };

    // Once the prefix is heard each path in this block returns, with the quote state unchanged;
    // words after the prefix do not fall through to dictation.
    if (!tables->prefixWords.isEmpty() && startsWith(norms, tables->prefixWords)) {
        const int skip = int(tables->prefixWords.size());
        const QList<Tok> rest = words.mid(skip);
        const QList<QString> d = norms.mid(skip);
        const QString displayPrefix = text::trim(config.prefix()).toLower();
        auto nearMiss = [&](const Phrase &p) {
            return one(NearMiss{format().text, displayPrefix + u' ' + p.words.join(u' '), buildPhrase(p, {})}, state);
        };
        // The order decides what wins: a phrase without slots beats a slot phrase covering the
        // same words, then a close miss, then the slot phrases in configured order, then a looser
        // miss.
        for (const Phrase &p : tables->fixedCommands)
            if (p.words == d)
                return one(RunCommand{buildPhrase(p, {})}, state);
        if (const Phrase *p = nearest(d, tables->fixedCommands, Pass::Strict))
            return nearMiss(*p);
        for (const Phrase &p : tables->commands) {
            if (!p.hasSlots)
                continue;
            if (const auto ranges = match(p.words, d)) {
                QList<Arg> args;
                // The ranges count from the first word after the prefix, so they index rest and
                // not words.
                for (const auto &[from, to] : *ranges)
                    args.append(makeArg(utterance, rest, from, to));
                return one(RunCommand{buildPhrase(p, args)}, state);
            }
        }
        if (const Phrase *p = nearest(d, tables->fixedCommands, Pass::Loose))
            return nearMiss(*p);
        QString text;
        if (!rest.isEmpty())
            text = utterance.mid(rest.front().start, rest.back().end - rest.front().start).toString();
        return one(UnmatchedEdit{text}, state);
    }

    // A shortcut has to be the whole utterance; the same words inside a longer sentence are
    // dictated.
    for (const Phrase &p : tables->shortcuts)
        if (p.words == norms)
            return one(RunCommand{buildPhrase(p, {})}, state);

    const Formatted f = format();
    // From here on the text counts as dictated, so the quote state after formatting is handed on,
    // even with a near miss.
    const GrammarState next{f.quoteOpen};
    // The verbatim word asks for plain text, so no suggestion is made when it occurs.
    if (norms.size() >= 2 && norms.size() <= 4 && !containsRun(norms, tables->verbatimWords)) {
        if (const Phrase *p = nearest(norms, tables->shortcuts, Pass::Shortcut))
            return one(NearMiss{f.text, p->words.join(u' '), buildPhrase(*p, {})}, next);
    }
    // Empty text can still be an action: it takes away the replaceBack characters before the
    // caret.
    if (!f.text.isEmpty() || f.replaceBack > 0)
        return one(InsertText{f.text, f.replaceBack}, next);
    return noAction(next);
}

} // namespace tolvi::dictation
