#pragma once

#include "scrivproject.h"

namespace tolvi::scriv {

// Reads a binder file (.scrivx, or Mobile/binder.mob for a mobile stub) into
// the project model. Lenient: apart from the three ScrivxProblems nothing
// stops the reading; missing, empty or malformed values read as absent.
class ScrivxParser
{
public:
    // The decoded binder text parsed; a SpanXmlException becomes a
    // ScrivxException (malformedXml) carrying its text form.
    static std::shared_ptr<const SpanDocument> parseDocument(QStringView text);
    // The root's MobileStub attribute is exactly "Yes".
    static bool isMobileStub(const SpanDocument &document);
    // Items carry no files yet. Throws ScrivxException (notAScrivenerProject,
    // noBinder).
    static ScrivProject parse(std::shared_ptr<const SpanDocument> document, const QString &binderPath,
                              ScrivLayout layout, std::shared_ptr<const SpanDocument> stubDocument,
                              std::optional<QString> versionText);
};

} // namespace tolvi::scriv
