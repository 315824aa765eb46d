/*
 * Builds the fixed table of tools offered to the model, pairing each name, description and JSON
 * schema with a proposal kind and a mark for Plan tools. Small helpers put the schemas together,
 * and buildTools() runs once behind allTools(). toolNamed() finds an entry by its name, while
 * toolsFor() copies out the definitions that the mode, the fuzzer and the Plan setting allow.
 * Those copies hold only name, description and schema, so the kind and the mark are not handed on
 * with them.
 */
#include "ai/tooldefinitions.h"

#include "ai/values/aicommand.h"

using namespace Qt::StringLiterals;

namespace tolvi::ai {

namespace {

using json::Array;
using json::Object;
using json::Value;

// One argument of a tool, or one field of an object nested in it. Two braced values leave it
// optional; a required one needs the third value, true.
struct Property
{
    QString name;
    Object schema;
    bool required = false;
};

// A string schema. Allowed values add an "enum" in the given order, as for op in
// propose_plan_note: create, replace, rename, delete. An empty list adds no "enum" at all, since
// an empty one would permit no value.
Object text(const QString &description, const QStringList &allowed = {})
{
    Object o{{u"type"_s, u"string"_s}, {u"description"_s, description}};
    if (!allowed.isEmpty()) {
        Array values;
        for (const QString &v : allowed)
            values.append(v);
        o.insert(u"enum"_s, values);
    }
    return o;
}

// Bounds and defaults are not part of this schema: "default 0" for from_para stands only in the
// description, so a call may come without the value or with a negative one.
Object integer(const QString &description)
{
    return {{u"type"_s, u"integer"_s}, {u"description"_s, description}};
}

Object truth(const QString &description)
{
    return {{u"type"_s, u"boolean"_s}, {u"description"_s, description}};
}

// The items can be any schema: plain strings, strings with an "enum", whole objects or branches.
// How many are needed is not expressed; "Two or more documents" in propose_merge_documents is only
// wording, and the schema accepts one or none.
Object list(const Object &items, const QString &description)
{
    return {{u"type"_s, u"array"_s}, {u"items"_s, items}, {u"description"_s, description}};
}

Object bareText()
{
    return {{u"type"_s, u"string"_s}};
}

// Makes the schema of one object, both for a tool's whole argument list and for objects nested in
// a list, such as the scenes of propose_new_chapter. For read_document it yields three properties
// and "required" with uuid alone.
Object object(const QList<Property> &properties)
{
    Object props;
    Array required;
    for (const Property &p : properties) {
        props.insert(p.name, p.schema);
        if (p.required)
            required.append(p.name);
    }
    Object o{{u"type"_s, u"object"_s}, {u"properties"_s, props}};
    // Without required properties the key is left out rather than sent as an empty list.
    // list_binder thus becomes an object with empty "properties" and nothing required.
    if (!required.isEmpty())
        o.insert(u"required"_s, required);
    // Allows no other names, so a misspelt argument breaks the schema instead of passing as an
    // extra.
    o.insert(u"additionalProperties"_s, false);
    return o;
}

// A mind-map idea with nested sub-ideas, written out level by level instead of through a schema
// that refers to itself. branch(2) spells out its own level, then those of branch(1) and
// branch(0). The depth must not be negative, as the recursion ends only at exactly 0, and each
// extra level makes the tool's schema longer.
Object branch(int depth)
{
    // At the bottom the sub-ideas are bare objects whose shape is given only in words, so deeper
    // nesting is still allowed but no longer described field by field.
    const Object children = depth == 0 ? list(Object{{u"type"_s, u"object"_s}}, u"Sub-ideas, each {text, children}."_s)
                                       : list(branch(depth - 1), u"Sub-ideas."_s);
    // Built by hand rather than by object(), so extra names are not ruled out here. Only text is
    // required; an idea without children is complete.
    return {{u"type"_s, u"object"_s},
            {u"properties"_s, Object{{u"text"_s, text(u"The idea."_s)}, {u"children"_s, children}}},
            {u"required"_s, Array{Value(u"text"_s)}}};
}

// One schema object, shared by every tool that has a reason.
const Object &reasonSchema()
{
    static const Object reason = text(u"One short sentence for the writer: why this change."_s);
    return reason;
}

// The optional form, for the end of a property list. propose_text_edit uses reasonSchema()
// directly with true instead, which makes the reason required there.
Property reason()
{
    return {u"reason"_s, reasonSchema(), false};
}

Object documentId()
{
    return text(u"Document uuid."_s);
}

// The example has the p<index>#<hash> form that read_document describes to the model. The two
// texts have to agree, since the model copies ids from what it read into its calls.
Object paragraphId()
{
    return text(u"Paragraph id exactly as read_document shows it, e.g. \"p12#a1b2c3\"."_s);
}

QList<ToolEntry> buildTools()
{
    // The kind decides whether AI editing may use the tool; the plan mark, true for what reads or
    // changes the Plan, decides whether a request without the Plan gets it.
    const auto tool = [](const QString &name, ProposalKind kind, bool plan, const QString &description,
                         const QList<Property> &properties) {
        return ToolEntry{{name, description, object(properties)}, kind, plan};
    };
    using K = ProposalKind;
    // Names must stay unique and "fuzz" must keep its name, because toolNamed() takes the first
    // match and toolsFor() tests for that word. Where one tool serves several ops, the arguments
    // that only some of them use are optional, and the descriptions say which op takes which. An
    // omitted after_uuid means last for propose_new_chapter but first for propose_new_document,
    // propose_new_scene and propose_move. The new-chapter and new-scene tools are Structure
    // because they add no prose, so AI editing keeps them and loses propose_new_document.
    const QList<ToolEntry> tools{
        tool(u"list_binder"_s, K::Answer, false,
             u"List the manuscript (chapters and scenes) in the request's scope, and the note objects, as an indented "
             u"tree with uuids, labels, status and word counts."_s,
             {}),
        tool(u"read_document"_s, K::Answer, false,
             u"Read the paragraphs of a scene or a note object, each prefixed with its id (p<index>#<hash>). Long "
             u"documents are returned in pages; continue with from_para."_s,
             {{u"uuid"_s, documentId(), true},
              {u"from_para"_s, integer(u"First paragraph index to return (default 0)."_s)},
              {u"to_para"_s, integer(u"Last paragraph index to return, inclusive."_s)}}),
        tool(u"search_project"_s, K::Answer, false,
             u"Search the request's scope for text (case-insensitive). Returns document uuids, paragraph ids and "
             u"snippets."_s,
             {{u"query"_s, text(u"Words or a phrase to find."_s), true},
              {u"kinds"_s, list(text(u"Where to look."_s, {u"manuscript"_s, u"notes"_s, u"synopses"_s, u"objects"_s,
                                                          u"mindmap"_s}),
                                u"Where to look (default: everywhere in scope)."_s)}}),
        tool(u"get_synopses"_s, K::Answer, false,
             u"Every document's title and synopsis in scope (blank synopses shown as \"(none)\")."_s, {}),
        tool(u"list_story_objects"_s, K::Answer, true,
             u"List the character, place, item and thread objects, with uuids, other names and kinds."_s, {}),
        tool(u"read_story_object"_s, K::Answer, true, u"Read one character, place, item or thread object."_s,
             {{u"uuid"_s, text(u"The entry's uuid."_s), true}}),
        tool(u"read_plan_notes"_s, K::Answer, true,
             u"Without uuid: list the note objects with a short preview. With uuid: read that note in full."_s,
             {{u"uuid"_s, text(u"Plan note uuid."_s)}}),
        tool(u"read_mindmap"_s, K::Answer, true,
             u"Read the mind map (or the branch under node_id) as an indented outline with node ids."_s,
             {{u"node_id"_s, text(u"Branch root (default: the whole map)."_s)},
              {u"depth"_s, integer(u"Levels to show."_s)}}),
        tool(u"propose_text_edit"_s, K::MechanicalTextEdit, false,
             u"Propose replacing expected_text inside one paragraph with new_text. expected_text must be copied "
             u"exactly from the paragraph (the whole paragraph or a unique part of it). Keep every ⟦…⟧ placeholder "
             u"unchanged. Several calls on the same paragraph combine."_s,
             {{u"uuid"_s, documentId(), true},
              {u"para_id"_s, paragraphId(), true},
              {u"expected_text"_s, text(u"The exact current text being replaced."_s), true},
              {u"new_text"_s, text(u"The replacement text."_s), true},
              {u"reason"_s, reasonSchema(), true}}),
        tool(u"propose_insert_paragraphs"_s, K::InsertProse, false,
             u"Propose new paragraphs after a paragraph (omit after_para_id to insert at the start)."_s,
             {{u"uuid"_s, documentId(), true},
              {u"after_para_id"_s, paragraphId()},
              {u"paragraphs"_s, list(bareText(), u"The new paragraphs, in order, plain text."_s), true},
              reason()}),
        tool(u"propose_metadata"_s, K::SynopsisFromAuthor, false,
             u"Propose a new title and/or synopsis for a document. A synopsis must summarise the author's own "
             u"text."_s,
             {{u"uuid"_s, documentId(), true},
              {u"title"_s, text(u"New title."_s)},
              {u"synopsis"_s, text(u"New synopsis."_s)},
              reason()}),
        tool(u"propose_new_document"_s, K::NewDocumentWithText, false,
             u"Propose a new scene of manuscript text under parent_uuid, after after_uuid (omit for first). Not for "
             u"planning material: that is a note object."_s,
             {{u"parent_uuid"_s, text(u"Parent folder uuid."_s), true},
              {u"after_uuid"_s, text(u"Sibling to place it after."_s)},
              {u"title"_s, text(u"Title."_s), true},
              {u"text"_s, text(u"Body text, paragraphs separated by blank lines."_s), true},
              reason()}),
        tool(u"propose_new_chapter"_s, K::Structure, false,
             u"Propose a new chapter (a folder in the binder; an act, part or section in other project types) with "
             u"empty scenes to write into. Give each scene a synopsis saying what happens in it, in as much detail "
             u"as the writer asked for: the scene is later written from it. It adds no prose."_s,
             {{u"parent_uuid"_s, text(u"Folder to put it in; omit for the top of the manuscript."_s)},
              {u"after_uuid"_s, text(u"Sibling to place it after; omit to put it at the end."_s)},
              {u"title"_s, text(u"Chapter title."_s), true},
              {u"scenes"_s, list(object({{u"title"_s, text(u"Scene title."_s), true},
                                         {u"synopsis"_s, text(u"What happens in the scene."_s)}}),
                                 u"Its empty scenes, in order; omit for one untitled scene."_s)},
              reason()}),
        tool(u"propose_new_scene"_s, K::Structure, false,
             u"Propose a new empty scene in an existing chapter (parent_uuid), after after_uuid (omit to put it "
             u"first), with a detailed synopsis of what will happen in it. It adds no prose: the scene is written "
             u"from its synopsis later."_s,
             {{u"parent_uuid"_s, text(u"The chapter to put it in."_s), true},
              {u"after_uuid"_s, text(u"The scene to place it after; omit to put it first."_s)},
              {u"title"_s, text(u"Scene title."_s), true},
              {u"synopsis"_s, text(u"What happens in the scene."_s), true},
              reason()}),
        tool(u"propose_mindmap_edit"_s, K::MindMapFromNotes, true,
             u"Propose one mind-map change. add: a new idea under parent_id, with any sub-ideas nested in children "
             u"(a whole branch in one call). rename: new text. move: under parent_id (a new parent, or the same one "
             u"to reorder). delete: the idea and its sub-ideas, or with keep_children its sub-ideas move up to its "
             u"parent. add and move go after after_id, or first, or else last."_s,
             {{u"op"_s, text(u"What to do."_s, {u"add"_s, u"rename"_s, u"move"_s, u"delete"_s}), true},
              {u"node_id"_s, text(u"The idea to change (for add: a short new id, may be empty)."_s), true},
              {u"text"_s, text(u"The idea's text (add, rename)."_s)},
              {u"parent_id"_s, text(u"Parent idea (add, move)."_s)},
              {u"after_id"_s, text(u"Sibling to place it after (add, move)."_s)},
              {u"first"_s, truth(u"Place it first among its siblings (add, move)."_s)},
              {u"children"_s, list(branch(2), u"For add: its sub-ideas, nested."_s)},
              {u"keep_children"_s, truth(u"For delete: keep its sub-ideas, moving them up to its parent."_s)},
              reason()}),
        tool(u"propose_story_object"_s, K::SynopsisFromAuthor, true,
             u"Propose a change to a character, place, item or thread object (kind \"object\" is an item). create: "
             u"a new one. update: a new name, aliases and/or description (a description replaces the old one "
             u"whole). delete: remove one. To correct one you already proposed in this request, propose it again "
             u"with the same name (create) or uuid (update): it replaces the earlier proposal."_s,
             {{u"op"_s, text(u"What to do."_s, {u"create"_s, u"update"_s, u"delete"_s}), true},
              {u"uuid"_s, text(u"The entry (update, delete)."_s)},
              {u"kind"_s, text(u"What it is (create)."_s, {u"character"_s, u"place"_s, u"object"_s, u"thread"_s})},
              {u"name"_s, text(u"Its name (create; update renames)."_s)},
              {u"aliases"_s, list(bareText(), u"Other names it goes by (create, update; replaces the list)."_s)},
              {u"text"_s, text(u"The description, paragraphs separated by blank lines (create, update)."_s)},
              reason()}),
        tool(u"propose_plan_note"_s, K::SynopsisFromAuthor, true,
             u"Propose a change to a note object (a synopsis, plot outline, style notes, research). create: a new "
             u"note. replace: new text for a whole note (for small changes use propose_text_edit on its "
             u"paragraphs). rename: a new title. delete: remove a note."_s,
             {{u"op"_s, text(u"What to do."_s, {u"create"_s, u"replace"_s, u"rename"_s, u"delete"_s}), true},
              {u"uuid"_s, text(u"The note (replace, rename, delete), as read_plan_notes shows it."_s)},
              {u"title"_s, text(u"Title (create, rename)."_s)},
              {u"text"_s, text(u"The note's text, paragraphs separated by blank lines (create, replace)."_s)},
              reason()}),
        tool(u"propose_split_document"_s, K::Structure, false,
             u"Propose splitting a document so that at_para_id starts a new document titled new_title."_s,
             {{u"uuid"_s, documentId(), true},
              {u"at_para_id"_s, paragraphId(), true},
              {u"new_title"_s, text(u"Title of the new second part."_s), true},
              reason()}),
        tool(u"propose_merge_documents"_s, K::Structure, false,
             u"Propose merging documents, in the given order, into the first one."_s,
             {{u"uuids"_s, list(documentId(), u"Two or more documents, in order."_s), true},
              {u"title"_s, text(u"Title of the merged document."_s), true},
              reason()}),
        tool(u"propose_move"_s, K::Structure, false,
             u"Propose moving a document under new_parent_uuid, after after_uuid (omit to move it first)."_s,
             {{u"uuid"_s, text(u"Document to move."_s), true},
              {u"new_parent_uuid"_s, text(u"New parent folder."_s), true},
              {u"after_uuid"_s, text(u"Sibling to place it after."_s)},
              reason()}),
        tool(u"propose_set_label_status"_s, K::Structure, false, u"Propose a label and/or status for documents."_s,
             {{u"uuids"_s, list(documentId(), u"Documents to change."_s), true},
              {u"label"_s, text(u"Label name."_s)},
              {u"status"_s, text(u"Status name."_s)},
              reason()}),
        tool(u"propose_keywords"_s, K::Structure, false,
             u"Propose the full keyword list for a document (e.g. its point-of-view character)."_s,
             {{u"uuid"_s, documentId(), true}, {u"keywords"_s, list(bareText(), u"Keywords."_s), true}, reason()}),
        tool(u"propose_speaker_tags"_s, K::Structure, false,
             u"Propose who speaks each passage of dialogue in a document. One tag per quoted passage, every one: go "
             u"paragraph by paragraph and count the passages between quotation marks (\" \" or “ ”) before tagging, "
             u"because a paragraph often holds two, three or more, and each needs its own tag, even when the same "
             u"person says them all. Hard cases: speech broken by a tag (\"Aboard,\" said Tom, \"and asleep.\") is "
             u"two passages, both Tom's; lines with no \"said\" take their speaker from the action around them (She "
             u"turned to John. \"Did you hear?\" is hers) or from the turn-taking; speech running over a paragraph "
             u"break (no closing mark) continues in the next paragraph, same speaker; a quote inside a quote (‘…’) "
             u"belongs to the outer speaker's passage, not a tag of its own; quotation marks around a word that is "
             u"not speech (scare quotes, titles, a sign) get no tag. A speaker with no character entry: no tag; say "
             u"who in the reason. Long documents: several calls are fine, each adds to the last."_s,
             {{u"uuid"_s, documentId(), true},
              {u"tags"_s,
               list(object({{u"para_id"_s, paragraphId(), true},
                            {u"quote"_s,
                             text(u"One passage's words, copied exactly from the paragraph, without the quotation "
                                  u"marks around it."_s),
                             true},
                            {u"character_uuid"_s, text(u"uuid of the speaking character."_s), true}}),
                    u"One entry per quoted passage, in the order they appear: several per paragraph when it has "
                    u"several."_s),
               true},
              reason()}),
        tool(u"fuzz"_s, K::RewriteProse, false,
             u"Fuzz paragraphs: the writer's own fuzzing instructions run on each one with their fuzzer model, and "
             u"each result is proposed as an edit. Use it whenever the writer asks to fuzz text; never write fuzzed "
             u"text yourself. Omit para_ids to fuzz the whole document."_s,
             {{u"uuid"_s, documentId(), true},
              {u"para_ids"_s, list(paragraphId(), u"The paragraphs to fuzz (default: every paragraph)."_s)},
              reason()}),
        tool(u"answer"_s, K::Answer, false,
             u"Give the writer a read-only answer (findings, a consistency report) with references. No changes."_s,
             {{u"text"_s, text(u"The answer, plain words."_s), true},
              {u"references"_s,
               list(object({{u"uuid"_s, documentId(), true}, {u"para_id"_s, paragraphId()}}),
                    u"Places the answer refers to."_s)}}),
        tool(u"finish"_s, K::Answer, false,
             u"Finish the request with a one-line summary of what you proposed or found. Always call this last."_s,
             {{u"summary"_s, text(u"One or two sentences."_s), true}}),
    };
    return tools;
}

} // namespace

// The table is built at the first call and shared from then on. Being const and static, it never
// moves, so references and pointers to its entries stay good while the program runs.
const QList<ToolEntry> &allTools()
{
    static const QList<ToolEntry> tools = buildTools();
    return tools;
}

// Looks through the whole table, not through what toolsFor() offered: a hit proves that the tool
// exists, not that the current mode allows it. The match is exact, case included, and null means
// an unknown name. The entry carries the built-in description, without the step through Prompts.
const ToolEntry *toolNamed(QStringView name)
{
    for (const ToolEntry &entry : allTools())
        if (entry.definition.name == name)
            return &entry;
    return nullptr;
}

// Picks the tools for one request, in table order; a tool must pass every filter. Of the 26 tools,
// AI editing takes away propose_insert_paragraphs, propose_new_document and fuzz, which leaves 23;
// leaving out the Plan takes another seven, which leaves 16.
QList<ToolDefinition> toolsFor(AiModePolicy mode, bool fuzzerAvailable, bool includesPlan)
{
    QList<ToolDefinition> out;
    // With AI off the model gets no tools, not even the reading ones or finish.
    if (mode == AiModePolicy::Off)
        return out;
    for (const ToolEntry &entry : allTools()) {
        const ProposalKind kind = entry.kind;
        // Only kinds that bring in new or rewritten prose are barred. propose_text_edit is a
        // MechanicalTextEdit and stays, as do the reading, structure and synopsis tools. A new
        // ProposalKind passes here unless it is added to this condition.
        if (mode == AiModePolicy::Editing &&
            (kind == ProposalKind::InsertProse || kind == ProposalKind::NewDocumentWithText ||
             kind == ProposalKind::RewriteProse))
            continue;
        // Drops both the reading and the proposing Plan tools, so a request without the Plan can
        // neither look into it nor change it through them.
        if (!includesPlan && entry.readsOrChangesPlan)
            continue;
        // Told by name because its kind, RewriteProse, says nothing of whether a fuzzer is
        // available. It matters outside AI editing only, where the kind has not already removed
        // the tool.
        if (!fuzzerAvailable && entry.definition.name == u"fuzz")
            continue;
        // A copy, so the shared table keeps its built-in text; Prompts is asked again at each call
        // and gets that text along with the name.
        ToolDefinition definition = entry.definition;
        definition.description = Prompts::toolDescription(definition.name, definition.description);
        out.append(std::move(definition));
    }
    return out;
}

} // namespace tolvi::ai
