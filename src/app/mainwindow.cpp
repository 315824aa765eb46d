/*
 * Gives the top-level window its title and its starting size.
 */
#include "mainwindow.h"

namespace tolvi::app {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tolvi"));
    resize(1100, 760);
}

} // namespace tolvi::app
