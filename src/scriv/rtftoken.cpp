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

QList<RtfToken> tokenize(QByteArrayView bytes)
{
    QList<RtfToken> out;
    const int n = int(bytes.size());
    const char *s = bytes.data();
    int i = 0;
    int depth = 0;
    auto push = [&](TokenKind kind, int start, int end, int d) {
        out.append(RtfToken{kind, start, end, d, 0, 0});
    };
    while (i < n) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            const int start = i;
            while (i < n && (s[i] == '\r' || s[i] == '\n'))
                ++i;
            push(TokenKind::Newline, start, i, depth);
        } else if (c == '{') {
            ++depth;
            push(TokenKind::GroupStart, i, i + 1, depth);
            ++i;
        } else if (c == '}') {
            push(TokenKind::GroupEnd, i, i + 1, depth);
            --depth;
            ++i;
        } else if (c == '\\') {
            const int start = i;
            if (i + 1 >= n) {
                push(TokenKind::ControlSymbol, start, n, depth);
                i = n;
            } else if (isLetter(s[i + 1])) {
                int j = i + 1;
                while (j < n && isLetter(s[j]))
                    ++j;
                const int wordLength = j - i - 1;
                const int paramStart = j;
                if (j < n && (isDigit(s[j]) || (s[j] == '-' && j + 1 < n && isDigit(s[j + 1])))) {
                    ++j;
                    while (j < n && isDigit(s[j]))
                        ++j;
                }
                const int paramLength = j - paramStart;
                if (j < n && s[j] == ' ')
                    ++j;
                RtfToken t{TokenKind::ControlWord, start, j, depth, wordLength, paramLength};
                out.append(t);
                i = j;
                if (t.isWord(bytes, "bin")) {
                    const auto count = t.param(bytes);
                    if (count && *count >= 1) {
                        const int stop = int(std::min<qint64>(qint64(i) + *count, n));
                        push(TokenKind::Binary, i, stop, depth);
                        i = stop;
                    }
                }
            } else if (s[i + 1] == '\'') {
                int j = i + 2;
                while (j < n && j < i + 4 && isHexDigit(s[j]))
                    ++j;
                push(TokenKind::Hex, start, j, depth);
                i = j;
            } else {
                push(TokenKind::ControlSymbol, start, i + 2, depth);
                i += 2;
            }
        } else {
            const int start = i;
            while (i < n && s[i] != '\r' && s[i] != '\n' && s[i] != '\\' && s[i] != '{' && s[i] != '}')
                ++i;
            push(TokenKind::Text, start, i, depth);
        }
    }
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
