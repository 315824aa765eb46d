#pragma once

#include "format/documenttext.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tolvi::ai {

// The first 6 hexadecimal digits of the text's FNV-1a hash.
QString paragraphHash(QStringView text);

// How the model names a paragraph: its position in the document and a short
// hash of its text, so an address made before an edit either still finds the
// paragraph (it moved) or finds nothing (it changed), never another one.
struct ParaId
{
    int index = 0;
    // Six lower-case hexadecimal digits, or empty for an address by position.
    QString hash;

    static ParaId of(int index, QStringView text) { return {index, paragraphHash(text)}; }
    // "p3#1a47e9", or "p3" without a hash. Blanks around the text, a missing
    // "p" and capital hex digits are allowed; an index that does not fit an
    // int is no address.
    static std::optional<ParaId> tryParse(QStringView text);
    // Whether the address has no hash, or the text's hash is its hash.
    bool matches(QStringView paragraphText) const;
    QString toString() const;
    bool operator==(const ParaId &) const = default;
};

// The written form of ParaId::of; it always carries a hash.
inline QString formatParaId(int index, QStringView text) { return ParaId::of(index, text).toString(); }

// The plain text of every paragraph in order, so list index and paragraph
// index agree.
QStringList aiParagraphs(const format::DocumentText &document);

} // namespace tolvi::ai
