// Random patterns and texts, lone surrogates included, through the Python-style
// pattern layer, the normal forms and the string functions: nothing crashes or
// hangs, scans stay in order and inside the text, split and findall put the
// text back together, and the normal forms are stable under themselves.
//
// Input: one flag byte (bit 0 ignore case, bit 1 ascii), then UTF-16LE code
// units; the first U+0000 separates the pattern from the text.
#include "normaliser/numbers.h"
#include "normaliser/pyerrors.h"
#include "normaliser/pyre.h"
#include "normaliser/pystring.h"
#include "normaliser/unicodetables.h"

#include <QLoggingCategory>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::normaliser;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "normaliser_patterns: %s\n", what);
        std::abort();
    }
}

void fuzzPattern(const QString &pattern, const QString &text, PyReOptions options)
{
    std::optional<PyRe> re;
    try {
        re.emplace(pattern, options);
    } catch (const FormatError &) {
        return;
    } catch (const RangeError &) {
        return;
    }
    qsizetype last = 0;
    QString rebuilt;
    const QStringList found = re->findall(text);
    qsizetype index = 0;
    for (const PyMatch &m : re->finditer(text)) {
        check(m.start() >= last && m.end() >= m.start() && m.end() <= text.size(), "match out of order");
        check(index < found.size() && found[index] == m[0], "findall differs from the scan");
        for (int g = 1; g <= m.groupCount(); ++g)
            check(m.start(g) <= m.end(g) && m.end(g) <= text.size(), "group outside the text");
        m.expand(m.groupCount() > 0 ? QStringLiteral("<\\0\\1>") : QStringLiteral("<\\0\\>"));
        rebuilt += text.mid(last, m.start() - last) + m[0];
        last = m.end();
        ++index;
    }
    rebuilt += text.mid(last);
    check(rebuilt == text, "scan does not cover the text");
    const QStringList pieces = re->split(text);
    check(pieces.size() == found.size() + 1, "split and findall disagree");
    QString joined;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        joined += pieces[i] + (i < found.size() ? found[i] : QString());
    check(joined == text, "split loses text");
    if (const std::optional<PyMatch> full = re->fullmatch(text))
        check(full->start() == 0 && full->end() == text.size(), "fullmatch is not whole");
    for (qsizetype offset = 0; offset <= text.size(); offset += 1 + text.size() / 8)
        if (const std::optional<PyMatch> m = re->match(text, offset))
            check(m->start() == offset, "match does not start at its offset");
}

void fuzzText(const QString &text)
{
    const QString d = nfd(text), kd = nfkd(text), kc = nfkc(text);
    check(nfd(d) == d, "nfd is not stable");
    check(nfkd(kd) == kd, "nfkd is not stable");
    check(nfkc(kc) == kc, "nfkc is not stable");
    check(nfkd(kc) == kd, "nfkd of nfkc differs from nfkd");
    pyLower(text);
    pyUpper(text);
    const QStringList words = pySplit(text);
    for (const QString &w : words)
        check(!w.isEmpty() && pyStrip(w) == w, "split left white space");
    isUpper(text);
    isLower(text);
    isAlnum(text);
    for (qsizetype i = 0; i <= text.size(); ++i) {
        charAt(text, i);
        charBefore(text, i);
    }
    try {
        numberWords(text);
    } catch (const FormatError &) {
    }
    try {
        pyInt(text);
    } catch (const FormatError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Patterns that give up on a text log once each; thousands of them would
    // drown the fuzzer's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("tolvi.normaliser.pattern.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const PyReOptions options{.ascii = (data[0] & 2) != 0, .ignoreCase = (data[0] & 1) != 0};
    QString units;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        units.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    const qsizetype nul = units.indexOf(QChar(0));
    const QString pattern = nul < 0 ? units : units.left(nul);
    const QString text = nul < 0 ? QString() : units.mid(nul + 1);
    fuzzText(text);
    if (pattern.size() <= 256)
        fuzzPattern(pattern, text, options);
    return 0;
}
