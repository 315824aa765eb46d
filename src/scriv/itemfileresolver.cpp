/*
 * Works out which package files belong to one binder item: its text, notes, synopsis, comments,
 * attached media and snapshots. The layout picks between two naming schemes, a folder per UUID or
 * files in one folder prefixed with the item's ID. Names are composed first and then looked up in
 * the package index, so a file that isn't there still comes back as a reference, marked as not
 * existing. Only attachments without a usable extension need a search through the item's files.
 */
#include "itemfileresolver.h"

using namespace Qt::StringLiterals;

namespace tolvi::scriv {

// The suffix makes this a text for people; use the path member to open the file.
QString ScrivFileRef::toString() const
{
    return exists ? path : path + u" (missing)"_s;
}

namespace {

// The item's own extension: "rtf" in any case is the text, not an attachment.
std::optional<QString> extensionOf(const ScrivItem &item)
{
    // An absent result sends the caller on to its search for media, which runs only if the item's
    // type is an attachment.
    if (!item.fileExtension || item.fileExtension->isEmpty()
        || item.fileExtension->compare(u"rtf", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return item.fileExtension;
}

QStringView lastSegment(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name. The view points into
    // the argument, which must outlive it.
    return QStringView(path).mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

ScrivFileRef ItemFileResolver::ref(const QString &path) const
{
    // A hit returns the path as the index has it, which may differ in case from the one asked for;
    // a miss returns the asked path unchanged.
    if (const std::optional<QString> stored = m_index.resolve(path))
        return {*stored, true};
    return {path, false};
}

std::optional<ScrivItemFiles> ItemFileResolver::resolve(const ScrivItem &item) const
{
    return m_layout == ScrivLayout::Docs ? resolveDocs(item) : resolveData(item);
}

std::optional<ScrivItemFiles> ItemFileResolver::resolveData(const ScrivItem &item) const
{
    if (!item.uuid)
        return std::nullopt;
    QString folder = (m_layout == ScrivLayout::Mobile ? QStringLiteral("Mobile/Data/") : QStringLiteral("Files/Data/")) + *item.uuid;
    const QStringList files = m_index.filesUnder(folder);
    // Takes over the folder's spelling from a real file. For "Files/Data/ab12" and a first file
    // "Files/Data/AB12/content.rtf", the first 15 characters give "Files/Data/AB12". With no files
    // the composed name stays.
    if (!files.isEmpty())
        folder = files.first().left(folder.size());

    ScrivItemFiles out;
    out.content = ref(folder + u"/content.rtf"_s);
    out.notes = ref(folder + u"/notes.rtf"_s);
    out.synopsis = ref(folder + u"/synopsis.txt"_s);
    out.comments = ref(folder + u"/content.comments"_s);
    // A known extension yields a reference even when the file is missing, whereas the search below
    // sets media only to a file the index lists.
    if (const std::optional<QString> ext = extensionOf(item)) {
        out.media = ref(folder + u"/content."_s + *ext);
    } else if (item.type.isAttachment()) {
        for (const QString &f : files) {
            const QString name = lastSegment(f).toString().toLower();
            // The name is already lower-cased, so "Content.PDF" matches too. The item's text,
            // comments and styles share the "content." stem and must not be taken for its media;
            // the first other match wins.
            if (name.startsWith(u"content.") && name != u"content.rtf" && name != u"content.comments"
                && name != u"content.styles") {
                out.media = ScrivFileRef{f, true};
                break;
            }
        }
    }
    out.snapshots = m_index.filesUnder(u"Snapshots/"_s + *item.uuid + u".snapshots"_s);
    out.folder = folder;
    return out;
}

std::optional<ScrivItemFiles> ItemFileResolver::resolveDocs(const ScrivItem &item) const
{
    if (!item.idAttribute)
        return std::nullopt;
    const QString base = u"Files/Docs/"_s + *item.idAttribute;
    const QString lowerBase = base.toLower();
    // Each file with its lower-cased remainder after the base name.
    QList<std::pair<QString, QString>> files;
    for (const QString &f : m_index.filesStartingWith(base)) {
        const QString lower = f.toLower();
        // A bare prefix isn't enough: for ID 1 the index also offers "12.rtf", whose next
        // character is "2", so it is dropped, while "1_notes.rtf" is kept with the remainder
        // "_notes.rtf". The size test comes first so that the character after the base can be
        // read.
        if (lower.size() > lowerBase.size() && lower.startsWith(lowerBase)
            && (lower[lowerBase.size()] == u'.' || lower[lowerBase.size()] == u'_'))
            files.append({f, lower.mid(lowerBase.size())});
    }

    ScrivItemFiles out;
    out.content = ref(base + u".rtf"_s);
    // The text may sit inside an .rtfd folder instead. It replaces the plain .rtf reference only
    // if found, so when both are missing the .rtf name is the one reported.
    if (!out.content.exists) {
        const ScrivFileRef rtfd = ref(base + u".rtfd/TXT.rtf"_s);
        if (rtfd.exists)
            out.content = rtfd;
    }
    out.notes = ref(base + u"_notes.rtf"_s);
    out.synopsis = ref(base + u"_synopsis.txt"_s);
    out.comments = ref(base + u".comments"_s);
    if (const std::optional<QString> ext = extensionOf(item)) {
        out.media = ref(base + u"."_s + *ext);
    } else if (item.type.isAttachment()) {
        for (const auto &[f, rest] : files) {
            // The leading dot rules out "_notes" and "_synopsis" files, and the slash test rules
            // out files inside a folder such as ".rtfd/TXT.rtf". A remainder of ".pdf" passes.
            if (rest.startsWith(u'.') && !rest.contains(u'/') && rest != u".rtf" && rest != u".comments"
                && rest != u".links") {
                out.media = ScrivFileRef{f, true};
                break;
            }
        }
    }
    out.snapshots = m_index.filesUnder(u"Snapshots/"_s + *item.idAttribute + u".snapshots"_s);
    return out;
}

} // namespace tolvi::scriv
