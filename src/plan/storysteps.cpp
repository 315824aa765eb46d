/*
 * Supplies the stored keys and display texts of the steps and notes, and turns answers to the
 * style sheet into JSON and into the prose of the Style note. StyleChoices holds only question ids
 * and option positions; noteText looks the sentences up in the table of styleQuestions. That table
 * therefore gives saved choices their meaning, and standardFor relies on the same positions. Edits
 * return a changed copy and leave the original as it was.
 */
#include "storysteps.h"

#include <cmath>

namespace tolvi::plan {

// These words are the keys under "runs" in the sidecar, so changing one cuts a step off from its
// recorded run. The switch has no default, which lets compilers warn when a new step is missing;
// the empty string after it covers only values outside the enum.
QString nameOf(StoryStep step)
{
    switch (step) {
    case StoryStep::Style: return QStringLiteral("style");
    case StoryStep::Synopsis: return QStringLiteral("synopsis");
    case StoryStep::Outline: return QStringLiteral("outline");
    case StoryStep::Cast: return QStringLiteral("cast");
    case StoryStep::Chapters: return QStringLiteral("chapters");
    case StoryStep::Scenes: return QStringLiteral("scenes");
    case StoryStep::Checks: return QStringLiteral("checks");
    }
    return {};
}

QString labelOf(StoryStep step)
{
    switch (step) {
    case StoryStep::Style: return QStringLiteral("Style");
    case StoryStep::Synopsis: return QStringLiteral("Synopsis");
    case StoryStep::Outline: return QStringLiteral("Plot outline");
    case StoryStep::Cast: return QStringLiteral("Characters and places");
    case StoryStep::Chapters: return QStringLiteral("Chapters and scenes");
    case StoryStep::Scenes: return QStringLiteral("Write the scenes");
    case StoryStep::Checks: return QStringLiteral("Checks");
    }
    return {};
}

QString descriptionOf(StoryStep step)
{
    switch (step) {
    case StoryStep::Style:
        return QStringLiteral("How the book is told: point of view, tense, dialogue, voice. Read by every AI request.");
    case StoryStep::Synopsis: return QStringLiteral("What the book is about, start to finish, in your words.");
    case StoryStep::Outline:
        return QStringLiteral("The synopsis turned into the story\u2019s turns, in order, with the ending set up.");
    case StoryStep::Cast: return QStringLiteral("Who and where the story needs, from the outline.");
    case StoryStep::Chapters: return QStringLiteral("The outline as chapters and scenes, each with what happens in it.");
    case StoryStep::Scenes: return QStringLiteral("Each scene drafted from its synopsis, when you are ready for it.");
    case StoryStep::Checks:
        return QStringLiteral("Read-only passes over what is written: continuity, style, the plan, loose threads.");
    }
    return {};
}

// Some words equal the step names, but these are keys under "notes" and those under "runs", so
// they never collide.
QString nameOf(StepNote note)
{
    switch (note) {
    case StepNote::Style: return QStringLiteral("style");
    case StepNote::Synopsis: return QStringLiteral("synopsis");
    case StepNote::Outline: return QStringLiteral("outline");
    }
    return {};
}

// More than display text: a new note gets this as its title, and the search by title compares
// against it in lower case. After a change, notes that are not remembered by id may no longer be
// found.
QString labelOf(StepNote note)
{
    switch (note) {
    case StepNote::Style: return QStringLiteral("Style");
    case StepNote::Synopsis: return QStringLiteral("Synopsis");
    case StepNote::Outline: return QStringLiteral("Plot outline");
    }
    return {};
}

// In each option the first string is the choice shown and the second the sentence for the note.
// Saved picks refer to a question by id and to an option by position, so inserting or reordering
// options changes what old picks mean, while appending one does not. The order of the questions
// sets the order of the note's lines.
const QList<StyleQuestion> &styleQuestions()
{
    static const QList<StyleQuestion> questions = {
        {u"dialogue"_qs, u"Dialogue"_qs,
         {{u"Tagged: John replied, \u201c\u2026\u201d"_qs,
           u"Dialogue: attribute speech with a tag (John said, Mara asked) whenever a new speaker talks. Prefer \u201csaid\u201d."_qs},
          {u"Light tags: only where it could be unclear"_qs,
           u"Dialogue: tag a line only when the speaker would otherwise be unclear; let action beats carry the rest."_qs},
          {u"Untagged: the conversation alone"_qs,
           u"Dialogue: no speech tags; who speaks must be clear from voice, turn order and context. Keep exchanges to two speakers where possible and re-anchor with an action beat after a few lines."_qs}}},
        {u"pov"_qs, u"Point of view"_qs,
         {{u"First person"_qs, u"Point of view: first person, the narrator is a character in the story."_qs},
          {u"Close third"_qs, u"Point of view: close third person, one viewpoint character per scene."_qs},
          {u"Rotating close third"_qs, u"Point of view: close third person, rotating between viewpoint characters by scene or chapter."_qs},
          {u"Omniscient"_qs, u"Point of view: omniscient third person; the narrator may know any mind."_qs},
          {u"Second person"_qs, u"Point of view: second person (\u201cyou\u201d)."_qs}}},
        {u"tense"_qs, u"Tense"_qs,
         {{u"Past"_qs, u"Tense: past tense."_qs}, {u"Present"_qs, u"Tense: present tense."_qs}}},
        {u"voice"_qs, u"Voice"_qs,
         {{u"Plain and spare"_qs, u"Voice: plain, spare prose; short sentences; no ornament."_qs},
          {u"Rich and lyrical"_qs, u"Voice: rich, lyrical prose with imagery, without purple patches."_qs},
          {u"Wry and conversational"_qs, u"Voice: wry, conversational narration with dry humour."_qs},
          {u"Formal"_qs, u"Voice: formal and measured."_qs}}},
        {u"length"_qs, u"Chapters"_qs,
         {{u"Short (1,000\u20132,000 words)"_qs, u"Chapters: short, about 1,000\u20132,000 words, two or three scenes."_qs},
          {u"Medium (3,000\u20134,000 words)"_qs, u"Chapters: about 3,000\u20134,000 words, three to five scenes."_qs},
          {u"Long (5,000+ words)"_qs, u"Chapters: long, 5,000 words or more."_qs}}},
        {u"content"_qs, u"Language and content"_qs,
         {{u"Clean"_qs, u"Content: no profanity; violence and intimacy off the page."_qs},
          {u"Moderate"_qs, u"Content: occasional mild profanity; violence and intimacy brief and not graphic."_qs},
          {u"Unrestricted"_qs, u"Content: whatever the story needs."_qs}}},
    };
    return questions;
}

// Both keys are written even when empty; close third alone gives "picks" as {"pov": 1} and "extra"
// as "".
json::Object StyleChoices::toJson() const
{
    json::Object p;
    for (auto it = picks.cbegin(); it != picks.cend(); ++it)
        p.insert(it.key(), json::Value(it.value()));
    return json::Object{{QStringLiteral("picks"), json::Value(p)}, {QStringLiteral("extra"), json::Value(extra)}};
}

StyleChoices StyleChoices::fromJson(const json::Value &value)
{
    StyleChoices c;
    if (!value.isObject())
        return c;
    const json::Object &o = value.toObject();
    const json::Value &p = o.value(u"picks");
    // Picks and extra are read independently, so a bad value in one does not lose the other.
    if (p.isObject())
        for (const auto &[key, v] : p.toObject())
            if (v.isNumber())
                c.picks.insert(key, int(std::trunc(v.toDouble())));
    const json::Value &e = o.value(u"extra");
    if (e.isString())
        c.extra = e.toString();
    return c;
}

// Removing first means that a call without an index leaves the question unanswered rather than at
// option 0.
StyleChoices StyleChoices::pick(const QString &questionId, std::optional<int> index) const
{
    StyleChoices c = *this;
    c.picks.remove(questionId);
    if (index)
        c.picks.insert(questionId, *index);
    return c;
}

StyleChoices StyleChoices::withExtra(const QString &text) const
{
    StyleChoices c = *this;
    c.extra = text;
    return c;
}

QString StyleChoices::noteText() const
{
    QStringList parts;
    // Walks the questions, not the picks: the map is sorted by id and would put "content" before
    // "dialogue".
    for (const StyleQuestion &q : styleQuestions()) {
        const auto it = picks.constFind(q.id);
        // A position outside the options adds no line: a pick of 2 for "tense", which has two
        // options, is skipped. The stored pick itself is kept.
        if (it != picks.cend() && *it >= 0 && *it < q.options.size())
            parts << q.options.at(*it).line;
    }
    // Extra text of nothing but spaces counts as none, so the note does not end in blank lines;
    // with no picks either, the note is empty.
    if (!extra.trimmed().isEmpty())
        parts << extra.trimmed();
    return parts.join(QStringLiteral("\n\n"));
}

// The numbers are option positions in styleQuestions, so reordering options there means adjusting
// them here. For a novel they give light tags, close third, past tense, plain voice, medium
// chapters and moderate content.
StyleChoices StyleChoices::standardFor(format::ProjectType type)
{
    StyleChoices c;
    // The id must match one in styleQuestions exactly; a misspelt one would be stored but never
    // produce a line.
    const auto set = [&](const char16_t *id, int index) { c.picks.insert(QString::fromUtf16(id), index); };
    switch (type) {
    case format::ProjectType::Novel:
        set(u"dialogue", 1), set(u"pov", 1), set(u"tense", 0), set(u"voice", 0), set(u"length", 1), set(u"content", 1);
        break;
    // No "length" pick, so the note says nothing about chapters.
    case format::ProjectType::ShortStory:
        set(u"dialogue", 1), set(u"pov", 1), set(u"tense", 0), set(u"voice", 0), set(u"content", 1);
        break;
    // Dialogue, point of view and tense stay unanswered and add no line.
    case format::ProjectType::Nonfiction:
        set(u"voice", 0), set(u"length", 1), set(u"content", 1);
        break;
    // Both script types share one set, in which tense 1 is the present.
    case format::ProjectType::Screenplay:
    case format::ProjectType::StagePlay:
        set(u"tense", 1), set(u"voice", 0), set(u"content", 1);
        break;
    }
    return c;
}

} // namespace tolvi::plan
