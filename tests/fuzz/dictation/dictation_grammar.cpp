// An utterance, the text before the caret and a whole configuration from the
// bytes: parsing never throws, gives at most one action with a sane replace
// count, gives the same result twice, and every command it yields runs on the
// flat document without leaving the caret or the selection outside the text.
#include "dictation/flatcommands.h"
#include "dictation/parser.h"

#include "../format/fuzzcheck.h"

#include <QStringList>

using namespace tolvi::dictation;
using formatfuzz::check;

namespace {

const char *const target = "dictation_grammar";

bool inText(const FlatDoc &d, std::optional<int> offset)
{
    return !offset || (*offset >= 0 && *offset <= d.text.size());
}

void runOnDoc(const FlatDoc &doc, const Command &command)
{
    const EditResult r = applyCommand(doc, command, doc.text.right(7), u"* * *");
    if (r.status != EditStatus::Applied) {
        check(r.doc == doc, target, "a command that did nothing changed the document");
        check(!r.destructive, target, "a command that did nothing is destructive");
        check(r.label.has_value(), target, "a refusal without a reason");
        return;
    }
    check(inText(r.doc, r.doc.caret), target, "the caret left the text");
    check(inText(r.doc, r.doc.selStart) && inText(r.doc, r.doc.selEnd), target, "the selection left the text");
    check(r.doc.selStart.has_value() == r.doc.selEnd.has_value(), target, "half a selection");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    // Fields split at U+001E: utterance, text before the caret, prefix,
    // verbatim word, then one phrase list per command and shortcut kind in
    // turn (phrases split at U+001F).
    const QStringList fields = formatfuzz::text(data + 1, size - 1).split(QChar(0x1E));
    auto field = [&](int i, const QString &fallback) { return i < fields.size() ? fields[i] : fallback; };
    GrammarConfig::Options options;
    options.prefix = field(2, QStringLiteral("edit"));
    options.verbatimWord = field(3, QStringLiteral("verbatim"));
    options.automaticPunctuation = flags & 1;
    options.aiEnabled = flags & 2;
    for (int i = 4; i < fields.size(); ++i) {
        const int k = (i - 4) % (commandKindCount + shortcutKindCount);
        const QStringList phrases = fields[i].split(QChar(0x1F));
        if (k < commandKindCount)
            options.commandWords[CommandKind(k)] = phrases;
        else
            options.shortcutWords[ShortcutKind(k - commandKindCount)] = phrases;
    }
    const GrammarConfig config(options);
    const QString utterance = field(0, QString());
    const QString before = field(1, QString());
    const GrammarState state{bool(flags & 4)};

    const GrammarResult r = parseUtterance(utterance, config, {before}, state);
    check(r.actions.size() <= 1, target, "more than one action");
    check(parseUtterance(utterance, GrammarConfig(options), {before}, state) == r, target,
          "parsing again gave another result");
    const QString after = QStringLiteral(" and more.\nNext");
    const FlatDoc doc{before + after, int(before.size()),
                      flags & 8 ? std::optional<int>(int(before.size()) / 2) : std::nullopt,
                      flags & 8 ? std::optional<int>(int(before.size() + after.size())) : std::nullopt};
    if (r.actions.isEmpty())
        return 0;
    if (const auto *insert = std::get_if<InsertText>(&r.actions.front())) {
        check(insert->replaceBack >= 0 && insert->replaceBack <= before.size(), target, "replace count out of range");
    } else if (const auto *run = std::get_if<RunCommand>(&r.actions.front())) {
        check(r.state == state, target, "a command changed the quotation state");
        runOnDoc(doc, run->command);
        check(!commandLabel(run->command).isEmpty(), target, "a command without a label");
    } else if (const auto *near = std::get_if<NearMiss>(&r.actions.front())) {
        runOnDoc(doc, near->command);
    }
    return 0;
}
