#pragma once

#include "common/theme/tolvicolors.h"
#include "common/theme/tolvithemekind.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

class QApplication;
class QProxyStyle;
class QWidget;

namespace tolvi::shell {

// The two shipped faces: Inter for the interface, Literata for titles.
inline constexpr const char *interFamily = "Inter";
inline constexpr const char *literataFamily = "Literata";

// A face at a size in logical pixels (never points, so sizes hold on every
// screen density).
QFont interFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont literataFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// App bar and dialog titles: Literata, 22, bold.
QFont titleFont();

// The application's look for one kind: Fusion as the base style on every
// desktop, the palette mapped onto QPalette roles and Inter as the
// application font. The component rules are painted by the application's
// style from the palette roles, chosen by a widget's "tolviRole" property:
//   containers   "appBar", "navigationBar", "page" (background);
//                QFrames "card" (surface, a line border, corners 16),
//                "divider" (line, 1 high), "dragHandle", "navigationIndicator"
//   labels       "appBarTitle", "dialogTitle" (Literata 22 bold), "heading"
//                (Literata), "muted", "fieldLabel", "sectionHeader",
//                "navigationLabel", "snackText"
//   QPushButtons "filled" (primary), "text", "fab" (ink), "snackAction";
//                without a role, outlined
// The switch, the segmented button, the snack bar, dialogs and sheets paint
// themselves from `colors`. Nothing here is a style sheet, so a theme change
// is one palette change.
struct TolviTheme
{
    TolviThemeKind kind = TolviThemeKind::Paper;
    TolviColors colors;
    QPalette palette;
    QFont font;
};

TolviTheme buildTheme(TolviThemeKind kind);

// Puts the theme in force for the whole application: style (once), palette
// and font. UI thread.
void applyTheme(QApplication &app, const TolviTheme &theme);

// The application's base style once a theme was applied (Fusion inside).
QProxyStyle *tolviStyle();

// Applies `kind` and fades the window's old look, grabbed as a picture, out
// over the new one in 200 ms. Without a visible window it only applies.
void changeTheme(QWidget *window, TolviThemeKind kind);

// Runs `restyle` now and again after every theme applied from then on, for
// as long as `widget` lives: for what a widget takes from the theme's colours
// for itself (palette roles set on it, a text view's colours), which the
// application's new palette does not reach. Every visible screen is then in
// the new theme before the next frame. UI thread.
void followTheme(QWidget *widget, std::function<void()> restyle);

// One palette role of a widget in one of the theme's colours.
struct ThemedRole
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    quint32 TolviColors::*color;
    double opacity = 1.0;
};
// followTheme for the common case: `roles` of the widget's own palette, in
// their order, in the colours of the theme in force.
void themePalette(QWidget *widget, std::initializer_list<ThemedRole> roles);
// An icon or text button: its text in `color`, disabled in muted at 38 %.
void themeButtonText(QWidget *button, quint32 TolviColors::*color);
// A label's text in `color`.
void themeLabelText(QWidget *label, quint32 TolviColors::*color, double opacity = 1.0);
// The fade's length.
inline constexpr int themeFadeMs = 200;

// Where views read the palette in force.
struct TolviThemeX
{
    // The palette of the theme last applied (paper before any). The context
    // is where a view asks from; every window shares the application's theme.
    static const TolviColors &colors(const QWidget *context = nullptr);
    static TolviThemeKind kind();
};

// 0xAARRGGBB as a colour, optionally at an opacity (0..1).
QColor tolviColor(quint32 argb, double opacity = 1.0);

// Screens of the editor, the assistant and the plan name some colours their
// own way: alert is `accent`, the blue accent `primary`, paper `background`,
// rule `line`, inkMuted `muted`, positive `success`, highlight `warning`,
// read from the palette as they are. The one that is not a field:
// inkFaint, `muted` at 60 %.
QColor inkFaint(const TolviColors &colors);

} // namespace tolvi::shell
