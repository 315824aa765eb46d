#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QStyleFactory>

namespace tolvi::shell {

namespace {

TolviThemeKind g_kind = TolviThemeKind::Paper;
// The application owns it once set.
QPointer<QProxyStyle> g_style;

// Fusion is the one base on every desktop, so a writer's system style never
// changes our layout; obscured text shows "•".
class TolviStyle : public QProxyStyle
{
public:
    TolviStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString hex(quint32 argb)
{
    return QColor::fromRgba(argb).name(QColor::HexRgb);
}

QString rgba(quint32 argb, double opacity)
{
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(qRound(opacity * 255));
}

// The colour scheme onto QPalette roles, in one table: page and app bar on
// `background`, raised containers on `surface`, text in `ink`, hints in
// `muted`, outlines in `line`, selection and links in `primary`.
QPalette paletteOf(const TolviColors &c)
{
    struct Role
    {
        QPalette::ColorRole role;
        quint32 argb;
    };
    const Role roles[] = {
        {QPalette::Window, c.background},     {QPalette::WindowText, c.ink},
        {QPalette::Base, c.surface},          {QPalette::AlternateBase, c.surface},
        {QPalette::Text, c.ink},              {QPalette::PlaceholderText, c.muted},
        {QPalette::Button, c.surface},        {QPalette::ButtonText, c.ink},
        {QPalette::BrightText, c.accent},     {QPalette::Highlight, c.primary},
        {QPalette::HighlightedText, c.background}, {QPalette::Link, c.primary},
        {QPalette::LinkVisited, c.primary},   {QPalette::ToolTipBase, c.inverse},
        {QPalette::ToolTipText, c.onInverse}, {QPalette::Light, c.surface},
        {QPalette::Midlight, c.surface},      {QPalette::Mid, c.line},
        {QPalette::Dark, c.line},             {QPalette::Shadow, c.line},
    };
    QPalette p;
    for (const Role &r : roles)
        p.setColor(r.role, QColor::fromRgba(r.argb));
    // Disabled text and icons: ink at 38 %, the design generation's rule.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, tolviColor(c.ink, 0.38));
    return p;
}

QString styleSheetOf(const TolviColors &c)
{
    // Roles are dynamic "tolviRole" properties, so the rules follow what a
    // widget is rather than its class. Sizes are logical pixels.
    QString s = QStringLiteral(R"(
QWidget { color: %ink; }
QMainWindow, QDialog[tolviRole="page"] { background: %background; }
*[tolviRole="appBar"] { background: %background; }
*[tolviRole="appBarTitle"], *[tolviRole="dialogTitle"] {
    font-family: "Literata"; font-size: 22px; font-weight: bold; color: %ink; }
*[tolviRole="heading"] { font-family: "Literata"; color: %ink; }
*[tolviRole="divider"] { background: %line; border: none; min-height: 1px; max-height: 1px; }
*[tolviRole="navigationBar"] { background: %background; min-height: 64px; max-height: 64px; }
*[tolviRole="navigationLabel"] { font-family: "Inter"; font-size: 12px; color: %ink; }
*[tolviRole="navigationIndicator"] { background: %line; border-radius: 16px; }
*[tolviRole="sheet"] { background: %surface; border-top-left-radius: 28px; border-top-right-radius: 28px; }
*[tolviRole="dragHandle"] { background: %muted; border-radius: 2px; min-width: 32px; max-width: 32px;
    min-height: 4px; max-height: 4px; }
*[tolviRole="card"] { background: %surface; border: 1px solid %line; border-radius: 16px; }
*[tolviRole="dialog"] { background: %surface; border-radius: 28px; }
*[tolviRole="muted"], *[tolviRole="fieldLabel"] { color: %muted; }
*[tolviRole="fieldLabel"] { font-size: 12px; }
*[tolviRole="sectionHeader"] { color: %muted; font-size: 12px; font-weight: 600; }
QPushButton { font-family: "Inter"; font-size: 14px; font-weight: 500; min-height: 40px; border-radius: 20px;
    padding: 0px 24px; border: 1px solid %line; background: transparent; color: %primary; }
QPushButton:focus { border: 2px solid %primary; }
QPushButton[tolviRole="filled"] { background: %primary; color: %background; border: none; }
QPushButton[tolviRole="filled"]:focus { border: 2px solid %ink; }
QPushButton[tolviRole="filled"]:disabled { background: %inkDisabledFill; color: %inkDisabled; }
QPushButton[tolviRole="text"] { background: transparent; border: none; padding: 0px 12px; color: %primary; }
QPushButton[tolviRole="text"]:focus { border: 2px solid %primary; }
QPushButton[tolviRole="text"]:disabled, QPushButton:disabled { color: %inkDisabled; }
QPushButton[tolviRole="fab"] { background: %ink; color: %background; border: none; border-radius: 16px;
    min-width: 56px; min-height: 56px; padding: 0px 16px; }
*[tolviRole="snackText"] { color: %onInverse; background: transparent; font-family: "Inter"; font-size: 14px; }
QPushButton[tolviRole="snackAction"] { background: transparent; border: none; color: %onInverse; padding: 0px 8px;
    min-height: 36px; }
QPushButton[tolviRole="snackAction"]:focus { border: 2px solid %onInverse; }
QLineEdit, QPlainTextEdit { background: %surface; color: %ink; border: 1px solid %line; border-radius: 4px;
    padding: 6px 10px; selection-background-color: %primary; selection-color: %background;
    font-family: "Inter"; font-size: 16px; lineedit-password-character: 8226; }
QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %primary; padding: 5px 9px; }
QScrollArea { background: transparent; border: none; }
QToolTip { background: %inverse; color: %onInverse; border: none; padding: 4px 8px; }
)");
    const std::pair<const char *, QString> values[] = {
        {"%inkDisabledFill", rgba(c.ink, 0.12)}, {"%inkDisabled", rgba(c.ink, 0.38)},
        {"%background", hex(c.background)},     {"%surface", hex(c.surface)},
        {"%ink", hex(c.ink)},                   {"%muted", hex(c.muted)},
        {"%line", hex(c.line)},                 {"%primary", hex(c.primary)},
        {"%inverse", hex(c.inverse)},           {"%onInverse", hex(c.onInverse)},
    };
    for (const auto &[key, value] : values)
        s.replace(QLatin1String(key), value);
    return s;
}

// The old look laid over the window as a picture that fades out.
void fadeOver(QWidget *window, const QPixmap &before)
{
    auto *cover = new QLabel(window);
    cover->setObjectName(QStringLiteral("theme.fade"));
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover->setPixmap(before);
    cover->setGeometry(window->rect());
    auto *opacity = new QGraphicsOpacityEffect(cover);
    opacity->setOpacity(1.0);
    cover->setGraphicsEffect(opacity);
    cover->show();
    cover->raise();
    auto *fade = new QPropertyAnimation(opacity, "opacity", cover);
    fade->setDuration(themeFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
    fade->start();
}

} // namespace

QColor tolviColor(quint32 argb, double opacity)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QFont interFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QString::fromLatin1(interFamily));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont literataFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QString::fromLatin1(literataFamily));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont titleFont()
{
    return literataFont(22, QFont::Bold);
}

TolviTheme buildTheme(TolviThemeKind kind)
{
    TolviTheme theme;
    theme.kind = kind;
    theme.colors = TolviColors::of(kind);
    theme.palette = paletteOf(theme.colors);
    theme.font = interFont(14);
    theme.styleSheet = styleSheetOf(theme.colors);
    return theme;
}

QProxyStyle *tolviStyle()
{
    return g_style;
}

void applyTheme(QApplication &app, const TolviTheme &theme)
{
    // Once: with a style sheet in force, app.style() is the sheet's own
    // wrapper, so it cannot tell whether ours is underneath.
    if (!g_style) {
        g_style = new TolviStyle;
        app.setStyle(g_style);
    }
    g_kind = theme.kind;
    app.setFont(theme.font);
    app.setPalette(theme.palette);
    app.setStyleSheet(theme.styleSheet);
}

void changeTheme(QWidget *window, TolviThemeKind kind)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QPixmap before;
    if (window && window->isVisible())
        before = window->grab();
    applyTheme(*app, buildTheme(kind));
    if (!before.isNull())
        fadeOver(window, before);
}

const TolviColors &TolviThemeX::colors(const QWidget *)
{
    return TolviColors::of(g_kind);
}

TolviThemeKind TolviThemeX::kind()
{
    return g_kind;
}

} // namespace tolvi::shell
