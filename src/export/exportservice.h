#pragma once

#include "exportmodel.h"
#include "pdfwriter.h"
#include "projectsessionport.h"
#include "scrivexporter.h"

#include "common/clock.h"
#include "format/paragraph.h"
#include "format/projecttype.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::exporting {

using data::PreferencesStore;

// The formats a writer can export to, each with the label of its chip and the
// extension of its file (without the leading dot).
class ExportFormat
{
public:
    enum Member { Docx, Pdf, Epub, Markdown, Text, Fountain, Scrivener };

    constexpr ExportFormat(Member member) : m_member(member) {}
    constexpr Member member() const { return m_member; }
    QString label() const;
    QString extension() const;
    // Offered for the project type, in chip order; the first is preselected.
    static QList<ExportFormat> forType(format::ProjectType type);

    constexpr bool operator==(const ExportFormat &) const = default;

private:
    Member m_member;
};

// Compiles the open project into the export model. Keeps no state between
// calls: every call reads the current binder and text files, one after another
// in export order, on the caller's thread.
class ExportService
{
public:
    // The fonts of a PDF export, or nothing (the standard faces only).
    using PdfFontLoader = std::function<QCoro::Task<std::optional<PdfFonts>>()>;
    // Fills a buffer with secure random bytes (the Scrivener package's UUIDs).
    using RandomBytes = ScrivExporter::RandomBytes;

    // The session and the clock must outlive the service. Without a loader a
    // PDF export uses the standard faces; without a generator the system's
    // secure one is used.
    explicit ExportService(const ProjectSessionPort &session, PdfFontLoader loadPdfFonts = {},
                           const Clock &clock = systemClock(), RandomBytes random = {});
    virtual ~ExportService() = default;
    ExportService(const ExportService &) = delete;
    ExportService &operator=(const ExportService &) = delete;

    // The bytes of one export file. The compile and the font load run on the
    // caller's thread; the writer runs on a thread of its own, so the caller's
    // event loop keeps turning while a long book is written. For the Scrivener
    // format the roots and the new-page choice are not used: the package is
    // zipped under one top folder named like it. Errors of the compile, the
    // font loader and the writers pass on.
    QCoro::Task<QByteArray> exportFile(ExportFormat format, bool newPagePerChapter, QStringList rootIds) const;
    // Before a PDF export: one sentence naming the characters of the export
    // that no font on the computer has (they would print as empty boxes),
    // or empty when every character has a face. Compiles and loads the fonts
    // as exportFile does; the check runs on a thread of its own.
    QCoro::Task<QString> pdfWarning(bool newPagePerChapter, QStringList rootIds) const;
    // The project title made safe as a file name, and the format's extension.
    QString fileName(ExportFormat format) const;
    static QByteArray utf8(const QString &text);

    // The open project as a Scrivener package in memory. StateError "No
    // project open" without an open folder.
    ScrivExportResult scrivener() const;
    // The package zipped: entries "<package>/<path>" in package order, 0644.
    QByteArray scrivenerZip(const ScrivExportResult &package) const;
    // Writes the package into `folder` and gives its path. A package appears
    // whole or not at all: the files go into a hidden folder beside it that is
    // renamed into place after the last one and removed on any failure.
    // StorageError "There is already a project with that name there" (naming
    // the package path) when something stands at the path, also when it
    // appears while the files are written.
    QString writeScrivener(const QString &folder) const;

    // Where the folders a package export writes into are recorded, before
    // its hidden folder is made, so that the next start can take back what a
    // cut-short export left there; none records nothing. The store must
    // outlive the service.
    void recordExportFoldersIn(PreferencesStore *store) { m_folders = store; }
    // At start: in every recorded folder, the hidden folders that exports cut
    // short left (ours by name, real folders of this user, unchanged since
    // before this process started, held by no export still running) are
    // removed, and nothing else. A folder with none left is no longer
    // recorded; an entry that is not an absolute path is passed over, with a
    // line in the run log. Gives how many were removed.
    static int takeBackCutShortExports(PreferencesStore &store);
    // The preference key of the recorded folders.
    static constexpr QStringView exportFoldersKey = u"exportFolders";

    // The roots are compiled in the order given; an unknown id is skipped.
    // Throws StateError "No project open" without an open project or folder;
    // errors reading or decoding a text file pass on unchanged.
    ExportManuscript compile(bool newPagePerChapter, const QStringList &rootIds) const;

    // One stored paragraph as one block; the same for every project type.
    static ExportBlock block(const format::Paragraph &paragraph);

protected:
    // Writes one file of a package folder, flushed to disk. A seam for tests.
    virtual void writePackageFile(const QString &path, const QByteArray &bytes) const;

private:
    QCoro::Task<std::optional<PdfFonts>> pdfFonts() const;

    const ProjectSessionPort &m_session;
    PdfFontLoader m_loadPdfFonts;
    const Clock &m_clock;
    RandomBytes m_random;
    PreferencesStore *m_folders = nullptr;
};

} // namespace tolvi::exporting
