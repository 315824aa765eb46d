/*
 * Checks how a Scrivener binder becomes a ScrivProject, from decoded text through a SpanDocument
 * to items, labels, keywords and targets. Fixture tests compare whole binders, flattened to one
 * string per item, and the remaining tests wrap small XML snippets in a minimal project and vary
 * one value at a time. Errors are expected as ScrivxException with a problem code, while odd
 * values inside a well-formed binder are expected to come out as absent. The helpers at the top
 * run the steps in the order the parser needs: decode, parse the document, then build the project
 * from it.
 */
#include "scriv/decodetext.h"
#include "scriv/scrivxparser.h"

#include "testsupport.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Spells out absence, so a failure message tells a missing value from an empty one.
std::string str(const std::optional<QString> &s) { return s ? s->toStdString() : std::string("<absent>"); }

// Returns the document as a shared pointer because the project and its items go on referring to
// elements inside it after parsing.
std::shared_ptr<const SpanDocument> documentOf(const QString &fixture)
{
    return ScrivxParser::parseDocument(decodeText(tolvi::test::readFixture(u"scriv/binders/"_s + fixture)).text);
}

// Passes the fixture name on as the binder path, with no stub document and no version text.
ScrivProject projectOf(const QString &fixture, ScrivLayout layout = ScrivLayout::Data)
{
    return ScrivxParser::parse(documentOf(fixture), fixture, layout, nullptr, std::nullopt);
}

// Skips the decoding step. Both parsing calls happen in here, so a caller's try block catches a
// syntax error and a missing binder alike.
ScrivProject projectOfText(const QString &text)
{
    return ScrivxParser::parse(ScrivxParser::parseDocument(text), u"P.scrivx"_s, ScrivLayout::Data, nullptr, std::nullopt);
}

// One line per item in pre-order: enough to compare a whole model as a table.
std::string describe(const ScrivItem &i)
{
    // Works for an optional of QString, bool or a number. The choice has to be made with if
    // constexpr, since std::to_string does not compile for a QString. The bool branch comes before
    // the numeric one because std::to_string would accept a bool and print 1 or 0.
    const auto opt = [](const auto &v) -> std::string {
        if (!v)
            return "-";
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QString>)
            return v->toStdString();
        else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, bool>)
            return *v ? "yes" : "no";
        else
            return std::to_string(*v);
    };
    // Ends each entry with a semicolon, so a field with an empty value still shows: pov=Ben;mood=;
    std::string meta;
    for (const auto &[k, v] : i.customMetadata.entries())
        meta += k.toStdString() + "=" + v.toStdString() + ";";
    // A single dash means no target at all; a target that lacks one part shows a dash in that
    // part's place.
    std::string target = i.target ? opt(i.target->value) + " " + opt(i.target->type) : "-";
    return i.id().toStdString() + " | " + i.type.type.toStdString() + " | " + opt(i.title) + " | compile " +
           opt(i.includeInCompile) + " | label " + opt(i.labelId) + " | status " + opt(i.statusId) + " | icon " +
           opt(i.icon) + " | ext " + opt(i.fileExtension) + " | section " + opt(i.sectionType) + " | keywords " +
           i.keywords.join(u',').toStdString() + " | meta " + meta + " | target " + target + " | template " +
           opt(i.defaultChildTemplateId()) + " | script " + (i.isScript() ? "yes" : "no") + " | children " +
           std::to_string(i.children.size());
}

std::vector<std::string> describeAll(const ScrivProject &p)
{
    std::vector<std::string> out;
    for (const ScrivItemAt &at : p.flattened())
        out.push_back(describe(*at.item));
    return out;
}

TEST(ScrivxParser, ReadsAScrivener3Binder)
{
    const ScrivProject p = projectOf(u"v3.scrivx"_s);
    // The order is parent, then children, then the next sibling. The spaces around Chapter One
    // belong to the title, which is not trimmed. The list 7,9, has a trailing comma because the
    // third keyword id is empty and is kept.
    const std::vector<std::string> want = {
        "AAAA-DRAFT | DraftFolder | Manuscript | compile yes | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 1",
        "BBBB-CH1 | Folder |  Chapter One  | compile - | label 2 | status -1 | icon Flag | ext - | section 2B1E4C1A | keywords  | meta  | target - | template TTTT-SCENE | script no | children 2",
        "CCCC-SC1 | Text | Arrival & Rain | compile - | label - | status - | icon - | ext - | section - | keywords 7,9, | meta pov=Ben;mood=; | target 1500 Words | template - | script no | children 0",
        "cccc-sc1 | Text | Duplicate of the first, lower-case id | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script yes | children 0",
        "DDDD-RES | ResearchFolder | Research | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 1",
        "EEEE-PDF | PDF | Map | compile - | label - | status - | icon - | ext pdf | section - | keywords  | meta  | target - | template - | script no | children 0",
        "TTTT-TPL | Folder | Templates | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 0",
        "FFFF-TRASH | TrashFolder | Trash | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 0",
        "GGGG-DRAFT2 | DraftFolder | Second draft folder | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 0",
    };
    EXPECT_EQ(describeAll(p), want);
    // The children counts above add up to 1 + 2 + 1 = 4, so five of the nine items stand at the
    // top level.
    EXPECT_EQ(p.items().size(), 5);
    EXPECT_EQ(p.allItems().size(), 9);

    // Root attributes, generation and the root folders.
    EXPECT_EQ(str(p.identifier()), "6E1B2C1A-0F47-4E2B-9B36-1C2D3E4F5A6B");
    EXPECT_EQ(str(p.creator()), "SCRMAC-3.3.6-18085");
    EXPECT_EQ(str(p.modified()), "2024-02-01 10:11:12 +0100");
    EXPECT_EQ(str(p.fileFormatVersion()), "2.0");
    EXPECT_EQ(p.scrivenerGeneration(), 3);
    EXPECT_EQ(str(p.templateFolderUuid()), "TTTT-TPL");
    EXPECT_EQ(p.draftFolder()->id(), u"AAAA-DRAFT"_s); // the second DraftFolder is never returned
    EXPECT_EQ(p.researchFolder()->id(), u"DDDD-RES"_s);
    EXPECT_EQ(p.trashFolder()->id(), u"FFFF-TRASH"_s);
    // BBBB-CH1 is a Folder too and comes earlier in the flattened order, but it is nested, so the
    // templates folder is the one found.
    EXPECT_EQ(p._rootOfType({u"Folder"_s})->id(), u"TTTT-TPL"_s);
    EXPECT_EQ(p._rootOfType({u"Text"_s}), nullptr); // top level only

    // Labels and statuses.
    const ScrivLabelSettings wantLabels{u"Label"_s, -1,
                                        {{-1, u"No Label"_s, std::nullopt},
                                         {2, u"Red"_s, ScrivColor{0.9935, 0.701213, 0.732586}},
                                         {3, u"Two numbers"_s, std::nullopt}}};
    EXPECT_EQ(p.labels(), wantLabels);
    const ScrivLabelSettings wantStatuses{u"Status"_s, 1,
                                          {{1, u"To Do"_s, std::nullopt}, {2, u"First Draft"_s, ScrivColor{1, 0.5, 0}}}};
    EXPECT_EQ(p.statuses(), wantStatuses);

    // Keywords: a later id replaces an earlier one; an empty title gives the id.
    ASSERT_EQ(p.keywords().size(), 4);
    EXPECT_EQ(p.keywords()[0].color, (ScrivColor{0.1, 0.2, 0.3}));
    EXPECT_EQ(p.keywords()[0].children[1].id, u"Titled only"_s);
    EXPECT_EQ(p.keywords()[3].id, u""_s);
    EXPECT_EQ(p.keywordById().value(u"8"_s).title, u"Night again"_s);
    EXPECT_EQ(p.keywordById().size(), 5);
    const ScrivItemPtr scene = p._byId().value(u"CCCC-SC1"_s).item;
    ASSERT_TRUE(scene);
    // The result has one entry for each keyword id of the item, in the same order. Where no title
    // is found the id stands in, so 9 stays 9 and the empty id gives an empty string.
    EXPECT_EQ(p.keywordTitlesOf(*scene), (QStringList{u"Harbour"_s, u"9"_s, u""_s}));

    // The first of two items whose ids differ only in case wins.
    EXPECT_EQ(p._byId().value(u"CCCC-SC1"_s).item->title, u"Arrival & Rain"_s);
    // Nine items give eight keys, because CCCC-SC1 and cccc-sc1 fall together in upper case.
    EXPECT_EQ(p._byId().size(), 8);

    // A field with an empty id is kept in the list.
    EXPECT_EQ(p.customFields(), (QList<ScrivMetaDataField>{{u"pov"_s}, {u""_s}}));
    ASSERT_TRUE(p.targets());
    EXPECT_EQ(p.targets()->draft, (ScrivTarget{90000, u"Words"_s}));
    // A target with a type but no number is still a target, with its value absent.
    EXPECT_EQ(p.targets()->session, (ScrivTarget{std::nullopt, u"Characters"_s}));
    EXPECT_EQ(p.properties().keys(), (QStringList{u"ProjectTitle"_s, u"FullName"_s}));
    EXPECT_EQ(str(p.properties().value(u"ProjectTitle"_s)), "The Salt Road, again");

    // Nothing here is unknown: the insides of PrintSettings are not looked at.
    EXPECT_TRUE(p.unknownAttributes().isEmpty());
    EXPECT_TRUE(p.unknownElements().isEmpty());
    for (const ScrivItemPtr &i : p.allItems()) {
        EXPECT_TRUE(i->unknownElements().isEmpty()) << describe(*i);
        EXPECT_TRUE(i->unknownMetaData().isEmpty()) << describe(*i);
    }
    // Each item keeps its own element, which keeps the document alive.
    EXPECT_EQ(scene->element->name(), u"BinderItem"_s);
    EXPECT_EQ(scene->element->attr(u"UUID"), u"CCCC-SC1"_s);
}

TEST(ScrivxParser, ReadsAScrivener2Binder)
{
    const ScrivProject p = projectOf(u"v2.scrivx"_s);
    // An item without a UUID gets its number behind the prefix ID:, and one without either gets
    // ID:null, so ids need not be unique. The template reference follows the same form, which lets
    // ID:12 on the draft folder match the id of Scene 1.
    const std::vector<std::string> want = {
        "ID:0 | DraftFolder | Draft | compile yes | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template ID:12 | script no | children 3",
        "ID:12 | Text | Scene 1 | compile - | label 1 | status 2 | icon - | ext - | section - | keywords 3,4 | meta  | target - | template - | script no | children 0",
        "ID:null | Text | No id at all | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 0",
        "ID:null | Text | No id either | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template ID:7 | script no | children 0",
        "U-1 | ResearchFolder | Research | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 0",
        "ID:2 | TrashFolder | Trash | compile - | label - | status - | icon - | ext - | section - | keywords  | meta  | target - | template - | script no | children 0",
    };
    EXPECT_EQ(describeAll(p), want);
    EXPECT_EQ(p.scrivenerGeneration(), 2);
    // Lookup keys are upper case, the fixed part null included. Two items share this key and the
    // first one in the binder is returned.
    EXPECT_EQ(p._byId().value(u"ID:NULL"_s).item->title, u"No id at all"_s);
    EXPECT_EQ(p.keywordTitlesOf(*p._byId().value(u"ID:12"_s).item), (QStringList{u"Sea"_s, u"4"_s}));
    // Scene 1 carries label 1 although the project defines no labels: an item's label id is kept
    // without being checked against the settings.
    EXPECT_EQ(p.labels(), ScrivLabelSettings{});
    EXPECT_FALSE(p.targets());
    EXPECT_TRUE(p.properties().isEmpty());
    EXPECT_EQ(p.templateFolderUuid(), std::nullopt);
}

TEST(ScrivxParser, MobileStubPointsAtTheMobileBinder)
{
    const std::shared_ptr<const SpanDocument> stub = documentOf(u"mobile/Novel.scrivx"_s);
    EXPECT_TRUE(ScrivxParser::isMobileStub(*stub));
    EXPECT_FALSE(ScrivxParser::isMobileStub(*documentOf(u"v3.scrivx"_s)));
    // The binder and the stub are two separate documents: the items come from the first, and the
    // second is handed over to be kept with the project.
    const ScrivProject p = ScrivxParser::parse(documentOf(u"mobile/Mobile/binder.mob"_s), u"Mobile/binder.mob"_s,
                                               ScrivLayout::Mobile, stub, u"2"_s);
    // Compares the pointers, so the project must hold the same document and not a copy.
    EXPECT_EQ(p.stubDocument(), stub);
    EXPECT_EQ(p.binderPath(), u"Mobile/binder.mob"_s);
    EXPECT_EQ(p.layout(), ScrivLayout::Mobile);
    EXPECT_EQ(str(p.versionText()), "2");
    EXPECT_EQ(str(p.creator()), "SCRIOS-1.2");
    const std::vector<std::string> ids = {"M-DRAFT", "M-S1"};
    std::vector<std::string> got;
    for (const ScrivItemPtr &i : p.allItems())
        got.push_back(i->id().toStdString());
    EXPECT_EQ(got, ids);

    struct Case { const char *name; QString root; bool stub; };
    // The value must be exactly Yes. Nothing is trimmed and case matters, unlike the text of
    // IncludeInCompile, which is trimmed.
    const Case cases[] = {
        {"Yes", u"<ScrivenerProject MobileStub=\"Yes\"/>"_s, true},
        {"lower case", u"<ScrivenerProject MobileStub=\"yes\"/>"_s, false},
        {"spaces", u"<ScrivenerProject MobileStub=\" Yes\"/>"_s, false},
        {"absent", u"<ScrivenerProject/>"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScrivxParser::isMobileStub(*ScrivxParser::parseDocument(c.root)), c.stub);
    }
}

TEST(ScrivxParser, ListsUnknownXml)
{
    const ScrivProject p = projectOf(u"unknown.scrivx"_s);
    QStringList attrs;
    for (const SpanAttribute &a : p.unknownAttributes())
        attrs.append(a.name);
    EXPECT_EQ(attrs, (QStringList{u"Colour"_s, u"Extra"_s}));
    // Both elements are called Foo, so the start offset is added to tell them apart in a failure.
    // The checks below test the name alone and do not depend on the layout of the fixture.
    QStringList elements;
    for (const SpanElement *e : p.unknownElements())
        elements.append(e->name() + u'@' + QString::number(e->start()));
    ASSERT_EQ(elements.size(), 2);
    EXPECT_TRUE(elements[0].startsWith(u"Foo@"));
    EXPECT_TRUE(elements[1].startsWith(u"Foo@"));

    ASSERT_EQ(p.items().size(), 2); // <Separator/> in the Binder is not an item
    const ScrivItem &item = *p.items()[0];
    EXPECT_TRUE(item.children.isEmpty()); // a BinderItem outside Children is no child
    QStringList unknown;
    for (const SpanElement *e : item.unknownElements())
        unknown.append(e->name());
    // The misplaced BinderItem is not lost: it is reported as unknown, in document order with the
    // others.
    EXPECT_EQ(unknown, (QStringList{u"Sparkle"_s, u"BinderItem"_s}));
    QStringList meta;
    for (const SpanElement *e : item.unknownMetaData())
        meta.append(e->name());
    EXPECT_EQ(meta, (QStringList{u"Bar"_s, u"Baz"_s}));
    EXPECT_TRUE(p.items()[1]->unknownMetaData().isEmpty());
    // An unknown type does not stop the item from being read, and it does not count as an
    // attachment either.
    EXPECT_FALSE(p.items()[1]->type.isKnown());
    EXPECT_FALSE(p.items()[1]->type.isAttachment());
}

TEST(ScrivxParser, Failures)
{
    struct Case { const char *name; QString text; ScrivxProblem problem; const char *message; };
    // The root tag has 18 characters and the Binder tag 8, so the wrong closing tag starts at 26.
    // In the deep case the root is level 1 and 999 Binder tags fill the limit of 1000. The next
    // one starts at 18 + 999 * 8 = 8010, and the parser stops there before it can notice that
    // nothing is closed.
    const Case cases[] = {
        {"other root", u"<Foo/>"_s, ScrivxProblem::NotAScrivenerProject, "Root element is <Foo>, not <ScrivenerProject>"},
        {"no binder", u"<ScrivenerProject/>"_s, ScrivxProblem::NoBinder, "No <Binder> element"},
        {"binder only nested", u"<ScrivenerProject><X><Binder/></X></ScrivenerProject>"_s, ScrivxProblem::NoBinder, "No <Binder> element"},
        {"malformed", u"<ScrivenerProject><Binder></ScrivenerProject>"_s, ScrivxProblem::MalformedXml,
         "SpanXmlException: Expected </Binder>, but found </ScrivenerProject> at 26"},
        {"too deep", u"<ScrivenerProject>"_s + u"<Binder>"_s.repeated(1000), ScrivxProblem::MalformedXml,
         "SpanXmlException: Elements are nested more than 1000 levels deep at 8010"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The call has to throw. Reaching the next line means the text was accepted, which is
            // reported without ending the loop.
            projectOfText(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const ScrivxException &e) {
            EXPECT_EQ(e.problem(), c.problem);
            EXPECT_EQ(e.message().toStdString(), c.message);
            // The table is indexed by the enum's number, so its entries must stand in the order of
            // ScrivxProblem.
            EXPECT_EQ(e.toString().toStdString(),
                      "ScrivxException(" + scrivxProblems[int(c.problem)].name.toString().toStdString() + "): " + c.message);
        }
    }
    // An empty Binder is a valid project without items, which sets it apart from the missing one
    // above.
    EXPECT_TRUE(projectOfText(u"<ScrivenerProject><Binder/></ScrivenerProject>"_s).items().isEmpty());
}

TEST(ScrivxParser, LenientReadings)
{
    struct Case { const char *name; QString meta; std::optional<bool> compile; std::optional<qint64> label; };
    // Text is trimmed before it is read, but yes in lower case is neither true nor false and comes
    // out as absent. A label is an optional sign followed by decimal digits. Twenty nines exceed
    // the 64-bit maximum of 19 digits and give no value instead of a clamped one. When an element
    // is repeated, the first counts.
    const Case cases[] = {
        {"Yes with spaces", u"<IncludeInCompile> Yes\n</IncludeInCompile>"_s, true, std::nullopt},
        {"No", u"<IncludeInCompile>No</IncludeInCompile>"_s, false, std::nullopt},
        {"lower-case yes", u"<IncludeInCompile>yes</IncludeInCompile>"_s, std::nullopt, std::nullopt},
        {"empty", u"<IncludeInCompile/><LabelID/>"_s, std::nullopt, std::nullopt},
        {"plus sign", u"<LabelID>+4</LabelID>"_s, std::nullopt, 4},
        {"minus with spaces", u"<LabelID>\t-12 </LabelID>"_s, std::nullopt, -12},
        {"decimal", u"<LabelID>1.5</LabelID>"_s, std::nullopt, std::nullopt},
        {"hex", u"<LabelID>0x10</LabelID>"_s, std::nullopt, std::nullopt},
        {"overflow", u"<LabelID>99999999999999999999</LabelID>"_s, std::nullopt, std::nullopt},
        {"sign alone", u"<LabelID>-</LabelID>"_s, std::nullopt, std::nullopt},
        {"first of two", u"<LabelID>1</LabelID><LabelID>2</LabelID>"_s, std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivProject p = projectOfText(u"<ScrivenerProject><Binder><BinderItem><MetaData>"_s + c.meta +
                                             u"</MetaData></BinderItem></Binder></ScrivenerProject>"_s);
        EXPECT_EQ(p.items()[0]->includeInCompile, c.compile);
        EXPECT_EQ(p.items()[0]->labelId, c.label);
    }
}

TEST(ScrivxParser, Colours)
{
    struct Case { const char *name; std::optional<QString> text; std::optional<ScrivColor> color; };
    // Three finite numbers are needed. A fourth is ignored, and one bad part makes the whole
    // colour absent. White space may be any run of it, the no-break space U+00A0 included, and
    // 2e-1 is read as 0.2. Components are not clamped to the range 0 to 1.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"three", u"0.993500 0.701213 0.732586"_s, ScrivColor{0.9935, 0.701213, 0.732586}},
        {"four", u"1 0.5 0 1"_s, ScrivColor{1, 0.5, 0}},
        {"two", u"1 0.5"_s, std::nullopt},
        {"runs of white space", u"\n 1\t\t2e-1   .5 \u00A0"_s, ScrivColor{1, 0.2, 0.5}},
        {"not a number", u"1 x 0"_s, std::nullopt},
        {"infinity", u"1 inf 0"_s, std::nullopt},
        {"out of range kept", u"2 -1 1.5"_s, ScrivColor{2, -1, 1.5}},
        {"empty", u""_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScrivColor::parse(c.text), c.color);
    }
}

TEST(ScrivxParser, ItemQueries)
{
    struct Case { const char *name; QString item; const char *id; std::optional<QString> tmpl; bool script; };
    // The UUID takes precedence over the number in both the item's id and its template id. A
    // template UUID of blanks counts as missing, so the number 7 is used and gives ID:7. The text
    // mode is trimmed and compared without regard to case, so SCRIPT with a line break counts, but
    // it must stand inside TextSettings.
    const Case cases[] = {
        {"uuid and id", u"<BinderItem UUID=\"U\" ID=\"3\"/>"_s, "U", std::nullopt, false},
        {"numeric id", u"<BinderItem ID=\"12\"/>"_s, "ID:12", std::nullopt, false},
        {"neither", u"<BinderItem/>"_s, "ID:null", std::nullopt, false},
        {"blank uuid template falls back", u"<BinderItem><DefaultChildTemplateUUID>  </DefaultChildTemplateUUID><DefaultChildTemplateID>7</DefaultChildTemplateID></BinderItem>"_s, "ID:null", u"ID:7"_s, false},
        {"both empty", u"<BinderItem><DefaultChildTemplateUUID/><DefaultChildTemplateID> </DefaultChildTemplateID></BinderItem>"_s, "ID:null", std::nullopt, false},
        {"uuid template", u"<BinderItem><DefaultChildTemplateUUID> T </DefaultChildTemplateUUID></BinderItem>"_s, "ID:null", u"T"_s, false},
        {"script in capitals", u"<BinderItem><TextSettings><TextMode> SCRIPT\n</TextMode></TextSettings></BinderItem>"_s, "ID:null", std::nullopt, true},
        {"other mode", u"<BinderItem><TextSettings><TextMode>Text</TextMode></TextSettings></BinderItem>"_s, "ID:null", std::nullopt, false},
        {"no mode", u"<BinderItem><TextSettings/></BinderItem>"_s, "ID:null", std::nullopt, false},
        {"mode outside settings", u"<BinderItem><TextMode>script</TextMode></BinderItem>"_s, "ID:null", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivProject p = projectOfText(u"<ScrivenerProject><Binder>"_s + c.item + u"</Binder></ScrivenerProject>"_s);
        EXPECT_EQ(p.items()[0]->id().toStdString(), c.id);
        EXPECT_EQ(p.items()[0]->defaultChildTemplateId(), c.tmpl);
        EXPECT_EQ(p.items()[0]->isScript(), c.script);
    }
}

TEST(ScrivxParser, TypesAndGenerations)
{
    struct TypeCase { const char *type; bool known; bool attachment; };
    // Type names are matched exactly: pdf in lower case and Text with a trailing space are
    // unknown, and an unknown type is not an attachment.
    const TypeCase types[] = {
        {"DraftFolder", true, false}, {"ResearchFolder", true, false}, {"TrashFolder", true, false},
        {"Folder", true, false},      {"Text", true, false},           {"PDF", true, true},
        {"Image", true, true},        {"WebArchive", true, true},      {"Other", true, true},
        {"pdf", false, false},        {"", false, false},              {"Text ", false, false},
    };
    for (const TypeCase &c : types) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ScrivItemType{QString::fromUtf8(c.type)}.isKnown(), c.known);
        EXPECT_EQ(ScrivItemType{QString::fromUtf8(c.type)}.isAttachment(), c.attachment);
    }
    struct VersionCase { const char *root; int generation; };
    // Generation 2 needs a version that starts with 1 and a dot, and anything else is 3. So 10
    // gives 3, as do a leading space before 1.5 and a missing attribute. The roots are left open
    // here and closed in the loop.
    const VersionCase versions[] = {
        {"<ScrivenerProject Version=\"1.9\">", 2}, {"<ScrivenerProject Version=\"1.\">", 2},
        {"<ScrivenerProject Version=\"2.0\">", 3}, {"<ScrivenerProject Version=\"10\">", 3},
        {"<ScrivenerProject Version=\" 1.5\">", 3}, {"<ScrivenerProject>", 3},
    };
    for (const VersionCase &c : versions) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(projectOfText(QString::fromUtf8(c.root) + u"<Binder/></ScrivenerProject>"_s).scrivenerGeneration(),
                  c.generation);
    }
}

TEST(ScrivxParser, CopiesStartWithFreshCaches)
{
    const ScrivProject p = projectOf(u"v3.scrivx"_s);
    // Reads the flattened list before the fields are copied, so that a cache exists which could
    // wrongly be carried over.
    EXPECT_EQ(p.flattened().size(), 9);
    ScrivProject::Fields f = p.fields();
    // The last top-level item, GGGG-DRAFT2, has no children, so the new project flattens to a
    // single entry.
    f.items = {f.items.last()};
    ScrivProject fewer(f);
    EXPECT_EQ(fewer.flattened().size(), 1);
    ScrivProject copy = p;
    // Assignment has to drop what belonged to the old value as well; a list left over from p would
    // show nine entries below.
    copy = fewer;
    EXPECT_EQ(copy.flattened().size(), 1);
    EXPECT_EQ(copy._byId().size(), 1);
}

} // namespace

namespace {

TEST(ScrivxParser, BadBinderTextsFailAsMalformedOrReadLeniently)
{
    QByteArray binary;
    // 37 is odd, so the product modulo 256 runs through every byte value, and 512 steps yield each
    // one twice.
    for (int i = 0; i < 512; ++i)
        binary.append(char((i * 37) & 0xFF));
    QByteArray loneSurrogates("\xFF\xFE");
    // Writes UTF-16 with the low byte first, to agree with the byte order mark FF FE in front.
    for (const char16_t u : u"<ScrivenerProject><Binder><BinderItem><Title>")
        loneSurrogates.append(char(u & 0xFF)).append(char(u >> 8));
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // They are D800, the letter A and DC00: the A between the two halves keeps them from forming a
    // pair.
    loneSurrogates.append("\x00\xD8\x41\x00\x00\xDC", 6);
    struct Case { const char *name; QByteArray bytes; bool model; };
    // A lone ampersand is the lenient case and stays in the title as written. A stray less-than
    // sign or CDATA end breaks the syntax, and so does an input without any root element.
    const Case cases[] = {
        {"empty", "", false},
        {"binary", binary, false},
        {"UTF-16 with lone surrogates", loneSurrogates, false},
        {"stray ampersands", "<ScrivenerProject><Binder><BinderItem><Title>& && &; &#; &x</Title></BinderItem></Binder></ScrivenerProject>", true},
        {"stray CDATA ends", "<ScrivenerProject><Binder>]]>]]></Binder></ScrivenerProject>", false},
        {"stray less-than", "<ScrivenerProject><Binder>< <<</Binder></ScrivenerProject>", false},
        {"less-than in a value", "<ScrivenerProject Version=\"<\"><Binder/></ScrivenerProject>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const ScrivProject p = ScrivxParser::parse(ScrivxParser::parseDocument(decodeText(c.bytes).text),
                                                       u"P.scrivx"_s, ScrivLayout::Data, nullptr, std::nullopt);
            EXPECT_TRUE(c.model);
            if (c.model) {
                EXPECT_EQ(p.allItems()[0]->title, u"& && &; &#; &x"_s);
            }
        } catch (const ScrivxException &e) {
            // Prints the error when a text that should have been read was refused. Another
            // exception type is not caught here and fails the test.
            EXPECT_FALSE(c.model) << e.toString().toStdString();
            EXPECT_EQ(e.problem(), ScrivxProblem::MalformedXml);
        }
    }
}

} // namespace
