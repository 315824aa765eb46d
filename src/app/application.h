#pragma once

#include "appservices.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tolvi {
class AssetReader;
}

namespace tolvi {
class Clock;
}

namespace tolvi::app {

class AppRoot;
class MainWindow;

// The build's version, "1.0.6+12" for example; the entry gives it to the
// application object, from which AppVersion reads it.
QString buildVersion();

// The fonts the program ships, as asset keys: Inter for the interface,
// Literata for titles and prose.
QStringList shippedFontKeys();
// Registers every shipped font with the application and gives the families
// they added; throws the reader's UserError naming a missing font, and one
// naming a font Qt cannot load.
QStringList registerShippedFonts(const AssetReader &assets);

// A start that failed: the sentence goes to standard error and, when the
// platform has a screen to show it on, into a message window that the writer
// closes.
void reportStartFailure(const QString &sentence, bool showWindow);

// The run of the program: the services and the window live here from the
// start to the end. UI thread; needs the QApplication.
class Application
{
public:
    // Shows its root in `window` when given (the program's window, which the
    // caller owns and places), else in a main window of its own.
    explicit Application(QMainWindow *window = nullptr);
    ~Application();

    // The entry's steps: the UI bindings with the shipped fonts, the service
    // graph, the program's version, the main window, then the ads service
    // started without waiting. A step that fails is reported with its
    // sentence and the event loop ends with exit code 1; it never throws.
    // Gives that exit code (0 once the window shows).
    QCoro::Task<int> main();

    AppServices *services() const { return m_services.get(); }
    QMainWindow *window() const { return m_window; }
    // The root view inside the window, once the window exists.
    AppRoot *root() const;
    // The clock the root tells the writing day by; set before main (tests).
    void setClock(const Clock &clock) { m_clock = &clock; }
    // Changes the service graph once it is made, before the root is (tests:
    // a studio or a file service of their own).
    void setServicesChange(std::function<void(AppServices &)> change) { m_servicesChange = std::move(change); }

private:
    const Clock *m_clock = nullptr;
    std::function<void(AppServices &)> m_servicesChange;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MainWindow> m_ownWindow;
    QPointer<QMainWindow> m_window;
    QPointer<AppRoot> m_root;
};

} // namespace tolvi::app
