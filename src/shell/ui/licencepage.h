#pragma once

#include "modalhost.h"
#include "shell/licences.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace tolvi::shell {

// The licence page ("licences.page"), our own in place of a toolkit's: over
// the whole window, titled "Tolvi" and the version, it runs the registry's
// collectors one entry per turn of the event loop (a progress bar shows
// meanwhile) and lists the packages in the order they come
// ("licences.package.<position>", from 0); a package opens its texts with
// their line breaks. When a collector fails, the packages before stay and one
// muted line ("licences.failed") says the rest could not be read, and why.
// Back and Escape go back from a text, then close the page.
class LicencePage : public TolviDialog
{
    Q_OBJECT
public:
    LicencePage(QWidget *context, const LicenceRegistry &registry);

    QRect placement(const QRect &area) const override;

    bool isCollecting() const { return m_collecting; }
    // The packages listed so far, in order.
    QStringList packages() const { return m_packages; }
    // Opens the texts of the package at `position`.
    void openPackage(int position);
    // The text shown now (empty on the list).
    QString shownText() const;

Q_SIGNALS:
    void collected();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void collectNext();
    void add(const LicenceEntry &entry);
    void finish(const QString &failure);
    void back();

    std::vector<std::unique_ptr<LicenceCollector>> m_collectors;
    size_t m_current = 0;
    bool m_collecting = true;
    QStringList m_packages;
    QList<QStringList> m_texts;
    QStackedWidget *m_stack;
    QVBoxLayout *m_list;
    QProgressBar *m_progress;
    QLabel *m_failed;
    QLabel *m_textTitle;
    QPlainTextEdit *m_text;
};

// Opens the licence page over `context`'s window with the program's registry.
void openLicencePage(QWidget *context);

} // namespace tolvi::shell
