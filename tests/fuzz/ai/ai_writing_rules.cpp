// Any bytes up to the first NUL are writing rules in their JSON form: they
// either fail with a ParseError or a shape error, or give rules that read
// back equal. The rest, as UTF-16 code units so that lone surrogates come
// through, is linted under those rules (every issue inside the text, on its
// own text, sorted by start), put into a system block and has its dashes
// rewritten twice; none of it may crash, leak or trip the sanitizers.
#include "ai/values/humaniser.h"
#include "common/errors.h"
#include "common/text/utf8.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using tolvi::ai::Humaniser;
using tolvi::ai::LintIssue;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ai_writing_rules: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(split));
    Humaniser rules;
    try {
        rules = Humaniser::fromJson(tolvi::text::decodeUtf8Lenient(json));
        const Humaniser back = Humaniser::fromJson(rules.toJson());
        check(back.toJson() == rules.toJson(), "rules read back different");
    } catch (const tolvi::ParseError &) {
    } catch (const tolvi::ai::WritingRulesShapeError &) {
    }
    if (rules.banned.size() > 64)
        rules.banned.resize(64);

    const std::size_t rest = split < size ? size - split - 1 : 0;
    const auto *units = data + (split < size ? split + 1 : size);
    QString text(qsizetype(rest / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(units[2 * i] | (units[2 * i + 1] << 8)));

    const QList<LintIssue> issues = rules.lint(text);
    for (qsizetype i = 0; i < issues.size(); ++i) {
        const LintIssue &issue = issues[i];
        check(0 <= issue.start && issue.start <= issue.end && issue.end <= text.size(), "an issue outside the text");
        check(issue.text == text.mid(issue.start, issue.end - issue.start), "an issue whose text is not there");
        check(i == 0 || issues[i - 1].start <= issue.start, "issues out of order");
    }
    const QString fixed = Humaniser::fixDashes(text);
    (void)rules.systemBlock(u"claude");
    (void)Humaniser::fixDashes(fixed);
    return 0;
}
