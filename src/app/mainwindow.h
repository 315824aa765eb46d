#pragma once

#include <QMainWindow>

namespace tolvi::app {

// The top-level window. It stays empty until the shell gives it its pages.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace tolvi::app
