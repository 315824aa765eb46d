// Any binder text either fails with one of the three problems, or gives a
// model whose every query answers without failing and agrees with the others.
#include "scriv/decodetext.h"
#include "scriv/scrivxparser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

// Ends the process instead of throwing, so neither catch block below can swallow a failed check.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_binder: %s\n", what);
        std::abort();
    }
}

} // namespace

// Splits the work into two tries because each stage may fail in its own way: reading the XML only
// with MalformedXml, building the project only with one of the other problems.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A view without a copy; the fuzzer's buffer stays valid until this function returns.
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::shared_ptr<const SpanDocument> document;
    try {
        // Held by shared pointer because the same document is passed on to parse() below, in some
        // cases twice.
        document = ScrivxParser::parseDocument(decodeText(bytes).text);
    } catch (const ScrivxException &e) {
        check(e.problem() == ScrivxProblem::MalformedXml, "a parse failure that is not malformed XML");
        return 0;
    }
    try {
        // A mobile stub is passed a second time as the fourth argument, and other documents pass
        // null there. File name and layout are fixed, so only the binder text varies.
        const bool stub = ScrivxParser::isMobileStub(*document);
        const ScrivProject p = ScrivxParser::parse(document, QStringLiteral("P.scrivx"), ScrivLayout::Data,
                                                   stub ? document : nullptr, std::nullopt);
        const QList<ScrivItemPtr> all = p.allItems();
        check(all.size() == p.flattened().size(), "flattened and allItems differ");
        // Fewer ids than items is allowed, since items can share one: two items with the same id
        // need only one entry.
        check(p._byId().size() <= all.size(), "more ids than items");
        for (const ScrivItemPtr &item : all) {
            // The keys are upper case, so an id has to be converted before the lookup: "ab-1" is
            // found under "AB-1".
            const auto found = p._byId().constFind(item->id().toUpper());
            check(found != p._byId().constEnd(), "an item missing from _byId");
            // Each keyword on the item must yield a title, so three keywords give three titles.
            check(p.keywordTitlesOf(*item).size() == item->keywords.size(), "a keyword title missing");
            check(item->element && item->element->name() == u"BinderItem", "an item without its element");
            (void)item->isScript();
            (void)item->defaultChildTemplateId();
            (void)item->unknownElements();
            (void)item->unknownMetaData();
            // Reads as a rule: if the type is an attachment, it must also be known. Other types
            // pass either way.
            check(!item->type.isAttachment() || item->type.isKnown(), "an attachment type that is not known");
        }
        (void)p.keywordById();
        (void)p.unknownAttributes();
        (void)p.unknownElements();
        (void)p.templateFolderUuid();
        check(p.scrivenerGeneration() == 2 || p.scrivenerGeneration() == 3, "a third generation");
        // A project may lack any of these folders, so null passes; one that is present must be
        // among the top-level items.
        for (const ScrivItemPtr &root : {p.draftFolder(), p.researchFolder(), p.trashFolder()})
            check(!root || p.items().contains(root), "a root folder that is not at the top");
        // The copy must answer for itself, with as many flattened items as the project it was made
        // from.
        const ScrivProject copy = p;
        check(copy.flattened().size() == all.size(), "a copy with other items");
    } catch (const ScrivxException &e) {
        // The text was already read as XML above, so blaming the XML at this stage would be the
        // wrong problem.
        check(e.problem() != ScrivxProblem::MalformedXml, "malformed XML after parsing");
    }
    return 0;
}
