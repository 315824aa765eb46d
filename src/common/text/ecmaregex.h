#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace tolvi::text {

// The flags after an ECMAScript pattern literal ("gimsuyd").
struct EcmaFlags
{
    bool global = false;
    bool ignoreCase = false;
    bool multiline = false;
    bool dotAll = false;
    bool unicode = false;
    bool sticky = false;
    bool indices = false;

    // Throws UserError for a flag that is unknown, unsupported ("v") or repeated.
    static EcmaFlags parse(QStringView flags);
    bool operator==(const EcmaFlags &) const = default;
};

// Rewrites an ECMAScript pattern into PCRE2 syntax with the same meaning, to
// be compiled without UseUnicodePropertiesOption (so \b, \w and \d stay ASCII
// as in ECMAScript) and without MultilineOption or DotMatchesEverythingOption
// (the anchors and the dot are spelled out):
// - `$` is the end of the text (`\z`), not also the place before a final
//   line feed; with m, `^` and `$` also match at every line terminator
//   (LF, CR, U+2028, U+2029), not only at LF;
// - `.` excludes exactly the four line terminators (it matches U+0085);
// - `\s`/`\S` are ECMAScript's set (U+FEFF yes, U+0085 no), also in classes;
// - `[]` matches nothing and `[^]` anything; `[` inside a class is literal;
// - `\v`, `\0`, `\cX`, `\xHH`, `\uHHHH` (a surrogate pair joins into one
//   character), `\u{...}`, legacy octal and identity escapes (`\a` is "a")
//   keep their ECMAScript meaning;
// - `\p{Script=X}` becomes `\p{sc:X}`, `\p{General_Category=X}` `\p{X}`.
// Known gaps: PCRE2 needs look-behinds of bounded length, and without the u
// flag ECMAScript sees an astral character as two code units where PCRE2 sees
// one. Throws UserError for an unterminated class or a lone surrogate escape.
QString translateEcmaPattern(QStringView pattern, const EcmaFlags &flags = {});

// The translated pattern compiled with the options the flags map to (i only;
// m, s and u are in the translation). Throws UserError, naming the pattern,
// when it is not valid.
QRegularExpression ecmaRegex(QStringView pattern, QStringView flags = {});
QRegularExpression ecmaRegex(QStringView pattern, const EcmaFlags &flags);

// Replaces the first match (or every match when all is true) with
// replacement spliced in literally: "$1" and "$&" stay as typed. Empty
// matches advance by one character, as ECMAScript's replace does.
QString replaceLiteral(const QString &text, const QRegularExpression &re, QStringView replacement, bool all = true);

// The engine refuses text holding a lone surrogate; this copy has each one
// replaced by U+FFFD, so it matches at the same offsets as the original.
QString withoutLoneSurrogates(QStringView text);

// ECMAScript pattern source that matches text literally: the syntax
// characters escaped, lone surrogates as U+FFFD (see withoutLoneSurrogates).
QString ecmaEscape(QStringView text);

// Like ecmaEscape, but matching text the way the i flag without the u flag
// does, for a pattern compiled without i: each letter becomes the class of
// the code units that ECMAScript's case canonicalisation makes equal to it.
// The engine's own caseless mode would also fold "\u017F" to "s" and the
// Kelvin sign to "k", which that ECMAScript mode does not.
QString ecmaCaselessLiteral(QStringView text);

} // namespace tolvi::text
