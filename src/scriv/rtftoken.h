#pragma once

#include <QByteArrayView>
#include <QList>
#include <iosfwd>

#include <optional>

namespace tolvi::scriv {

enum class TokenKind : unsigned char {
    GroupStart,
    GroupEnd,
    ControlWord,
    ControlSymbol,
    Hex,
    Text,
    Newline,
    Binary,
};

// One token of an RTF file. Tokens keep byte offsets only: a 20 MB file can
// hold millions of them, so the word, parameter, symbol and hex digits are read
// back from the source through the accessors (pass the same bytes that were
// tokenized).
struct RtfToken
{
    TokenKind kind = TokenKind::Text;
    int start = 0; // first byte
    int end = 0;   // past the last byte; a control word's one delimiting space is inside
    int depth = 0; // brace depth; groupStart/groupEnd carry their group's own depth
    int wordLength = 0;  // control words: letters after the backslash
    int paramLength = 0; // control words: optional minus and digits after the letters

    // Control words: the letters without the backslash; empty for other kinds.
    QByteArrayView word(QByteArrayView source) const;
    // Control words: the parameter as written, absent when there is none.
    std::optional<QByteArrayView> paramText(QByteArrayView source) const;
    // The parameter as an int; absent when there is none or it overflows an int.
    std::optional<int> param(QByteArrayView source) const;
    bool isWord(QByteArrayView source, QByteArrayView name) const;
    // Control symbols: the byte after the backslash; absent for a backslash that ends the input.
    std::optional<char> symbol(QByteArrayView source) const;
    // Hex escapes: the zero, one or two hex digits after the backslash and apostrophe.
    QByteArrayView hex(QByteArrayView source) const;

    bool operator==(const RtfToken &) const = default;
};

// Reads the bytes into tokens one at a time, front to back, so that a reader
// holds only the token it is at. A copy reads on from the same place, which
// is how a reader looks ahead. Never fails. Offsets are ints: callers pass at
// most INT_MAX bytes.
class RtfTokenizer
{
public:
    explicit RtfTokenizer(QByteArrayView bytes) : m_bytes(bytes) {}

    // The next token into `out`; false at the end of the bytes.
    bool next(RtfToken &out);

private:
    QByteArrayView m_bytes;
    int m_at = 0;
    int m_depth = 0;
    int m_binaryEnd = -1; // after a \bin word: where its binary data ends
};

// Every token of the bytes in one pass.
QList<RtfToken> tokenize(QByteArrayView bytes);

// Diagnostics only: "TokenKind.controlWord".
std::ostream &operator<<(std::ostream &os, TokenKind kind);

} // namespace tolvi::scriv
