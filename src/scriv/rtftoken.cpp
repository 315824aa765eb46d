/*
 * Splits RTF bytes into tokens that hold offsets, and reads words, parameters, symbols and hex
 * digits back from those same bytes. RtfTokenizer carries a position, a brace depth and, after a
 * \bin word, the end of the raw data that follows; each next() call goes on from these. Malformed
 * input is not rejected: a stray brace, a final backslash or a short hex escape still becomes a
 * token.
 */
#include "scriv/rtftoken.h"
#include <ostream>

namespace tolvi::scriv {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

QByteArrayView RtfToken::word(QByteArrayView source) const
{
    if (kind != TokenKind::ControlWord)
        return {};
    return source.sliced(start + 1, wordLength);
}

std::optional<QByteArrayView> RtfToken::paramText(QByteArrayView source) const
{
    if (kind != TokenKind::ControlWord || paramLength == 0)
        return std::nullopt;
    return source.sliced(start + 1 + wordLength, paramLength);
}

std::optional<int> RtfToken::param(QByteArrayView source) const
{
    const auto text = paramText(source);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool RtfToken::isWord(QByteArrayView source, QByteArrayView name) const
{
    return kind == TokenKind::ControlWord && word(source) == name;
}

std::optional<char> RtfToken::symbol(QByteArrayView source) const
{
    if (kind != TokenKind::ControlSymbol || end - start < 2)
        return std::nullopt;
    return source[start + 1];
}

QByteArrayView RtfToken::hex(QByteArrayView source) const
{
    if (kind != TokenKind::Hex)
        return {};
    return source.sliced(start + 2, end - start - 2);
}

bool RtfTokenizer::next(RtfToken &out)
{
    const int n = int(m_bytes.size());
    const char *s = m_bytes.data();
    int &i = m_at;
    auto give = [&](TokenKind kind, int start, int end, int d) {
        out = RtfToken{kind, start, end, d, 0, 0};
        return true;
    };
    // Binary data is taken before the bytes are looked at, since braces and backslashes in it mean
    // nothing. If the \bin word ended the input, this token is empty.
    if (m_binaryEnd >= 0) {
        const int start = i;
        i = m_binaryEnd;
        m_binaryEnd = -1;
        return give(TokenKind::Binary, start, i, m_depth);
    }
    if (i >= n)
        return false;
    const char c = s[i];
    if (c == '\r' || c == '\n') {
        const int start = i;
        while (i < n && (s[i] == '\r' || s[i] == '\n'))
            ++i;
        return give(TokenKind::Newline, start, i, m_depth);
    }
    if (c == '{') {
        // The depth rises before the token is made and, for a closing brace, falls after it, so
        // the outermost "{" and its "}" both carry 1. An unmatched "}" takes the depth below zero.
        ++m_depth;
        ++i;
        return give(TokenKind::GroupStart, i - 1, i, m_depth);
    }
    if (c == '}') {
        ++i;
        return give(TokenKind::GroupEnd, i - 1, i, m_depth--);
    }
    if (c == '\\') {
        const int start = i;
        if (i + 1 >= n) {
            i = n;
            return give(TokenKind::ControlSymbol, start, n, m_depth);
        }
        if (isLetter(s[i + 1])) {
            int j = i + 1;
            while (j < n && isLetter(s[j]))
                ++j;
            const int wordLength = j - i - 1;
            const int paramStart = j;
            // A minus belongs to the parameter when a digit follows it: "\li-720" has the
            // parameter -720, while in "\b-x" the word ends at "b" and "-x" becomes text.
            if (j < n && (isDigit(s[j]) || (s[j] == '-' && j + 1 < n && isDigit(s[j + 1])))) {
                ++j;
                while (j < n && isDigit(s[j]))
                    ++j;
            }
            const int paramLength = j - paramStart;
            // One space is swallowed as the delimiter; a second one starts the next text token.
            if (j < n && s[j] == ' ')
                ++j;
            out = RtfToken{TokenKind::ControlWord, start, j, m_depth, wordLength, paramLength};
            i = j;
            if (out.isWord(m_bytes, "bin")) {
                const auto count = out.param(m_bytes);
                // The sum is made in 64 bits, so a huge count cannot overflow, and is cut to the
                // end of the input. A count of zero or less leaves no binary token.
                if (count && *count >= 1)
                    m_binaryEnd = int(std::min<qint64>(qint64(i) + *count, n));
            }
            return true;
        }
        if (s[i + 1] == '\'') {
            int j = i + 2;
            while (j < n && j < i + 4 && isHexDigit(s[j]))
                ++j;
            i = j;
            return give(TokenKind::Hex, start, j, m_depth);
        }
        i += 2;
        return give(TokenKind::ControlSymbol, start, i, m_depth);
    }
    const int start = i;
    while (i < n && s[i] != '\r' && s[i] != '\n' && s[i] != '\\' && s[i] != '{' && s[i] != '}')
        ++i;
    // The first byte here is none of the special ones, so the token holds at least one byte and
    // the reader moves on.
    return give(TokenKind::Text, start, i, m_depth);
}

QList<RtfToken> tokenize(QByteArrayView bytes)
{
    QList<RtfToken> out;
    RtfTokenizer reader(bytes);
    RtfToken t;
    while (reader.next(t))
        out.append(t);
    return out;
}

std::ostream &operator<<(std::ostream &os, TokenKind kind)
{
    static const char *names[] = {"groupStart", "groupEnd", "controlWord", "controlSymbol",
                                  "hex", "text", "newline", "binary"};
    static_assert(std::size(names) == 1 + int(TokenKind::Binary));
    return os << "TokenKind." << names[int(kind)];
}

} // namespace tolvi::scriv
