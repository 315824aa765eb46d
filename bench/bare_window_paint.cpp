// The floor of the start-up benchmark: a bare Qt Widgets program with one
// 1280 × 720 window holding a label; prints the monotonic time of its first
// paint, like the program does with TOLVI_FIRST_PAINT_STAMP.
#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <ctime>

namespace {

class Label : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (m_done)
            return;
        m_done = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first-paint %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Label label(QStringLiteral("Tolvi"));
    label.setGeometry(10, 10, 1280, 720);
    label.show();
    return QApplication::exec();
}
