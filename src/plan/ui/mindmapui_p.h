#pragma once

// Helpers shared by the plan's views (the mind map's and the Steps screen's),
// nowhere else.

#include "common/theme/tolvicolors.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi::plan::ui {

using ColorRole = quint32 shell::TolviColors::*;

// Glyphs of the Material Icons font the program's packages install.
namespace icon {
inline constexpr char16_t sparkle = 0xe65f;
inline constexpr char16_t childArrow = 0xe5da;
inline constexpr char16_t add = 0xe145;
inline constexpr char16_t pencil = 0xe3c9;
inline constexpr char16_t folderMove = 0xe675;
inline constexpr char16_t tree = 0xe97a;
inline constexpr char16_t up = 0xe5d8;
inline constexpr char16_t down = 0xe5db;
inline constexpr char16_t indent = 0xe23e;
inline constexpr char16_t outdent = 0xe23d;
inline constexpr char16_t link = 0xe157;
inline constexpr char16_t pin = 0xf10d;
inline constexpr char16_t bin = 0xe872;
inline constexpr char16_t note = 0xf1fc;
inline constexpr char16_t lines = 0xe8d2;
} // namespace icon

// One glyph of the icon font in a colour of the palette, painted by itself so
// that no style or palette change recolours it.
QWidget *iconLabel(char16_t glyph, ColorRole role, QWidget *parent, int size = 22);

// `text` broken to `width`, at most `maxLines` lines; when more would
// follow, the last line shown ends in "…". Line feeds break lines.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines);

// A label of at most `maxLines` lines cut with an ellipsis (QLabel wraps but
// never cuts). Plain text.
class ElidedLabel : public QWidget
{
public:
    ElidedLabel(const QString &text, const QFont &font, int maxLines, QWidget *parent = nullptr);
    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // The palette colour it paints in, read at each paint so a theme change
    // shows at once.
    void setRole(ColorRole role);
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; update(); }
    // The lines as drawn at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_maxLines;
    ColorRole m_role = &shell::TolviColors::ink;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};
void setTextColor(QWidget *widget, quint32 argb);

// A tappable row of a sheet: an optional icon, a title, an optional
// subtitle; `key` is its object name (none when empty), the title its
// accessible name.
// `onPress` runs before the sheet closes.
QPushButton *sheetRow(QWidget *parent, const QString &key, const QString &title, const QString &subtitle = {},
                      std::optional<char16_t> glyph = std::nullopt, ColorRole glyphColor = &shell::TolviColors::muted,
                      int indent = 0,
                      std::function<void()> onPress = {});
// A row's press closes the sheet holding it (accepted).
void closeEnclosingDialog(QWidget *inside);
// A heading row of a sheet.
QLabel *sheetHeading(QWidget *parent, const QString &text);
// The column content of a sheet, with its layout. A scrolling column keeps
// its rows in a scroll area (the widget `key` + ".rows"), so a short window
// scrolls them instead of squeezing them.
QWidget *sheetColumn(const QString &key, QVBoxLayout **layout, bool scrolling = true);

// The view is still on screen: a choice made in a sheet or prompt is carried
// out only then.
inline bool stillShown(const QPointer<QWidget> &view)
{
    return view && view->isVisible();
}

// Runs a view's own action to its end: a failure's sentence shows in a snack
// bar over the window instead of leaving the slot.
void runAction(QWidget *context, std::function<QCoro::Task<void>()> work);

// A snack bar over the window; `actionKey` names its action button.
struct Snack
{
    Snack(QString text = {}, QString key = {}) : text(std::move(text)), key(std::move(key)) {}

    QString text;
    QString key;
    QString actionLabel;
    QString actionKey;
    std::function<void()> onAction;
    int ms = 4000;
};
void showSnack(QWidget *context, Snack snack);

} // namespace tolvi::plan::ui
