/*
 * Derives what an import needs from Scrivener data: the kind of project, its title and the labels
 * of a sheet. The three public functions do not depend on one another and keep no state. The kind
 * and the title each come from a chain of sources in which the first that fits decides, with a
 * fixed fallback at the end.
 */
#include "scrivmetadata.h"

#include "common/text/whitespace.h"

using namespace Qt::StringLiterals;

namespace tolvi::scriv {

namespace {

// Runs of white space to one space, then trimmed.
QString collapsed(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        if (text::isTrimSpace(c.unicode())) {
            space = true;
            continue;
        }
        // A space is written only once another character follows, so white space at either end is
        // dropped: "  a  b " gives "a b".
        if (space && !out.isEmpty())
            out.append(u' ');
        space = false;
        out.append(c);
    }
    return out;
}

bool containsAny(const QString &text, std::initializer_list<QStringView> words)
{
    return std::any_of(words.begin(), words.end(), [&](QStringView w) { return text.contains(w); });
}

} // namespace

format::ProjectType scrivProjectType(const std::optional<ScrivTemplateInfo> &templateInfo, bool hasScript,
                                     const std::optional<QString> &scriptFormatName)
{
    using format::ProjectType;
    const QString title = templateInfo ? templateInfo->title.toLower() : QString();
    const QString category = templateInfo ? templateInfo->category.toLower() : QString();
    const QString format = scriptFormatName.value_or(QString()).toLower();
    // A script with a named format decides ahead of the template. Below, titles are tested before
    // the fiction category, so a "Short Story" template under "Fiction" gives ShortStory, not
    // Novel.
    if (hasScript && !format.isEmpty())
        return containsAny(format, {u"stage play", u"bbc"}) ? ProjectType::StagePlay : ProjectType::Screenplay;
    if (containsAny(title, {u"stage play", u"bbc radio", u"bbc taped"}))
        return ProjectType::StagePlay;
    if (category == u"scriptwriting")
        return ProjectType::Screenplay;
    if (containsAny(title, {u"short story", u"poem"}))
        return ProjectType::ShortStory;
    if (category == u"fiction")
        return ProjectType::Novel;
    if (category == u"nonfiction" || category == u"miscellaneous")
        return ProjectType::Nonfiction;
    return hasScript ? ProjectType::Screenplay : ProjectType::Novel;
}

QString scrivProjectTitle(const ScrivPackage &package, const QString &sourceName)
{
    // The older layout names every binder file "project.scrivx", so there the
    // writer's own name for the project is the folder's or the archive's.
    const bool fixedBinderName = package.project().layout() == ScrivLayout::Docs;
    QString binder;
    for (const QString &p : package.index().paths()) {
        if (!p.contains(u'/') && p.toLower().endsWith(u".scrivx")) {
            binder = p;
            break;
        }
    }
    QString name;
    if (!binder.isEmpty() && !(fixedBinderName && binder.compare(u"project.scrivx", Qt::CaseInsensitive) == 0)) {
        // Seven is the length of ".scrivx".
        name = binder.chopped(7);
    } else {
        // The source name may be a path, written with either separator.
        name = sourceName.mid(std::max(sourceName.lastIndexOf(u'/'), sourceName.lastIndexOf(u'\\')) + 1);
        // The order matters: "Novel.scriv.zip" loses ".zip" first, which brings ".scriv" to the
        // end, and becomes "Novel".
        for (const QStringView suffix : {u".zip", u".scriv"}) {
            if (name.endsWith(suffix, Qt::CaseInsensitive))
                name.chop(suffix.size());
        }
    }
    const QString title = text::trim(name);
    return title.isEmpty() ? u"Scrivener project"_s : title;
}

QStringList sheetFields(const format::DocumentText &text)
{
    QStringList out;
    for (const format::Paragraph &paragraph : text.paragraphs()) {
        QString line;
        for (const format::Run &run : paragraph.runs())
            line += run.text;
        line = collapsed(line);
        // The length is taken after white space is collapsed and includes the colon, so a label
        // has at most 59 characters.
        if (!line.endsWith(u':') || line.size() > 60)
            continue;
        const QString label = text::trim(QStringView(line).chopped(1));
        // A line of just ":" gives no label. The comparison is case-sensitive, so "Role" and
        // "role" both stay.
        if (!label.isEmpty() && !out.contains(label))
            out.append(label);
    }
    return out;
}

} // namespace tolvi::scriv
