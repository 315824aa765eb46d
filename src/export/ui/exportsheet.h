#pragma once

#include "export/exportservice.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;

namespace tolvi::editor {
class EditorDocumentPort;
}
namespace tolvi::shell {
class FileService;
class TolviSwitch;
} // namespace tolvi::shell
namespace tolvi::voicelib {
class VoicesCubitPort;
}

namespace tolvi::exporting::ui {

// What the sheet works with. The service, the session and the file service
// outlive it; the editor and the voices holder may be absent.
struct ExportSheetServices
{
    const ExportService *service = nullptr;
    const ProjectSessionPort *session = nullptr;
    shell::FileService *files = nullptr;
    editor::EditorDocumentPort *editor = nullptr;
    voicelib::VoicesCubitPort *voices = nullptr;
    // Pushes a route of the router ("/audiobook").
    std::function<void(const QString &path)> push;
};

// The one place a writer starts an export: the formats that suit the project
// type, the roots to include, the new-page choice, saving or sharing, and the
// way to the audiobook. It needs an open project. UI thread.
class ExportSheet : public QWidget
{
    Q_OBJECT
public:
    explicit ExportSheet(ExportSheetServices services, QWidget *parent = nullptr);

    // The whole content's height, so the sheet opens showing all of it where
    // the window allows (a scroll area alone hints at a fixed small size).
    QSize sizeHint() const override;

    ExportFormat format() const { return m_format; }
    // The roots to compile, in the order they were ticked.
    const QStringList &roots() const { return m_roots; }
    bool newPagePerChapter() const { return m_newPagePerChapter; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }

    // One export: saves (or shares) the file, or writes a Scrivener package
    // into a chosen folder. Nothing shows in a sheet closed meanwhile.
    QCoro::Task<void> run(bool share);

signals:
    // The audiobook link was used: the sheet's host closes it.
    void closeRequested();

private:
    void setFormat(ExportFormat format);
    void toggleRoot(const QString &id, bool on);
    void refresh();
    void openAudiobook();
    // Whether the PDF export may go on: false with the sentence in `message`
    // when some characters have no font on the computer. Touches no member.
    static QCoro::Task<bool> warning(const ExportService &service, bool newPage, QStringList roots,
                                     std::optional<QString> &message);

    ExportSheetServices m_services;
    QList<ExportFormat> m_formats;
    ExportFormat m_format = ExportFormat::Docx;
    QStringList m_roots;
    bool m_newPagePerChapter = true;
    bool m_busy = false;
    std::optional<QString> m_message;
    QString m_pdfWarnedFor; // the choice the last missing-characters warning was about

    QWidget *m_body = nullptr;
    QList<QPushButton *> m_chips;
    QLabel *m_scrivenerNote = nullptr;
    QList<QPair<QString, QCheckBox *>> m_rootBoxes;
    QWidget *m_breaksRow = nullptr;
    shell::TolviSwitch *m_breaks = nullptr;
    QLabel *m_messageLabel = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_share = nullptr;
};

// Opens the export sheet over the calling screen, as a bottom sheet that can
// take the full height with a drag handle; completes when it closes. Finds
// its services in the window's Providers.
QCoro::Task<void> showExportSheet(QWidget *context);
// The same with the services given.
QCoro::Task<void> showExportSheet(QWidget *context, ExportSheetServices services);

} // namespace tolvi::exporting::ui
