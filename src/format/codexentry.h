#pragma once

#include "documenttext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tolvi::format {

// A character, place or other story object of the codex, stored as a Markdown
// file with a front-matter header. Text values are single lines.
struct CodexEntry
{
    QString id;
    QString kind = QStringLiteral("character");
    QString name;
    QStringList aliases;
    bool keepOutOfAi = false;
    DocumentText body;
    std::optional<quint32> color;        // ARGB; read colours have alpha 0xff
    std::optional<QString> voice;
    std::optional<QString> voiceEngine;

    CodexEntry withName(const QString &v) const { auto e = *this; e.name = v; return e; }
    CodexEntry withBody(DocumentText v) const { auto e = *this; e.body = std::move(v); return e; }
    CodexEntry withColor(std::optional<quint32> v) const { auto e = *this; e.color = v; return e; }
    CodexEntry withVoice(std::optional<QString> v) const { auto e = *this; e.voice = std::move(v); return e; }
    CodexEntry withVoiceEngine(std::optional<QString> v) const { auto e = *this; e.voiceEngine = std::move(v); return e; }

    QString encode() const;
    // Throws ParseError naming `fileName` and the line: no front matter, no id,
    // or a colour that is not hexadecimal.
    static CodexEntry decode(QStringView text, const QString &fileName = {});

    // Equal when the encoded files are equal (body paragraph ids included).
    bool operator==(const CodexEntry &other) const { return encode() == other.encode(); }
};

size_t qHash(const CodexEntry &entry, size_t seed = 0);

// The twelve colours new character entries take in turn (ARGB).
inline constexpr quint32 characterPalette[] = {
    0xffa33b2b, 0xff2b4c7e, 0xff2f6b4f, 0xff6b3f8e, 0xff8e5e12, 0xff1f6f78,
    0xff9a4a6a, 0xff4f5b2a, 0xffb35a00, 0xff00699e, 0xff5b3a29, 0xff7a1e48,
};

// The first palette colour, in palette order, that the fewest of the given
// colours use; absent colours and colours outside the palette do not count.
quint32 nextCharacterColor(const QList<std::optional<quint32>> &colors);

} // namespace tolvi::format
