/*
 * Keeps the theme in force and puts it on the application in three layers: a palette built from
 * the scheme's colours, one proxy style that paints from that palette, and callbacks for widgets
 * that set colours of their own. applyTheme() installs them in that dependence: style once, then
 * g_kind, font and palette, then the callbacks. changeTheme() does the same under a picture of the
 * old look that fades out. The state is global and has no lock, so it belongs to the GUI thread,
 * like the widgets it serves.
 */
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QStyleFactory>

#include <map>
#include <vector>

namespace tolvi::shell {

namespace {

// One value for the whole application; TolviThemeX::colors() reads it at the moment of the call,
// so changing it recolours nothing until something repaints or a callback runs.
TolviThemeKind g_kind = TolviThemeKind::Paper;
// The application owns it once set.
QPointer<QProxyStyle> g_style;

// One per followed widget, its child, so it goes with the widget. Kept in
// the order they were made: two that set the same role of one widget (a
// shared button maker's colour, then its caller's own) are replayed in that
// order, so the later one wins again as it did the first time.
class ThemeFollower;
// The key is the creation number, so walking the map gives creation order. The pointers are not
// owned here: a follower enters itself when constructed and erases itself when destroyed.
std::map<quint64, ThemeFollower *> &followers()
{
    static std::map<quint64, ThemeFollower *> map;
    return map;
}

class ThemeFollower : public QObject
{
public:
    ThemeFollower(QWidget *widget, std::function<void()> restyle) : QObject(widget), m_restyle(std::move(restyle))
    {
        // Numbers are not reused, so one copied by restyleFollowers() cannot come to mean a
        // different follower later in the same pass.
        static quint64 next = 0;
        m_order = next++;
        followers().emplace(m_order, this);
    }
    ~ThemeFollower() override { followers().erase(m_order); }
    void restyle() const { m_restyle(); }

private:
    std::function<void()> m_restyle;
    quint64 m_order = 0;
};

// Runs each callback from a copied list of numbers, because a callback that deletes a widget
// erases map entries and could invalidate the iterator of a direct walk.
void restyleFollowers()
{
    // A restyle may make widgets that follow the theme in turn (they were
    // made in it already) or delete some (they are passed over).
    std::vector<quint64> now;
    now.reserve(followers().size());
    for (const auto &[order, follower] : followers())
        now.push_back(order);
    // With followers 3, 5 and 9, if 3 deletes the widget of 5 and makes follower 12, then 5 is no
    // longer found, 9 runs, and 12 waits for the next theme change.
    for (quint64 order : now) {
        const auto found = followers().find(order);
        if (found != followers().end())
            found->second->restyle();
    }
}

// A null widget and a widget without the property both give an empty string, which the callers
// treat as no role.
QString roleOf(const QWidget *w)
{
    return w ? w->property("tolviRole").toString() : QString();
}

// Reads the Active group because paletteOf() gives the Disabled group text colours of its own. The
// opacity replaces the colour's alpha, where tolviColor() multiplies it.
QColor faded(const QPalette &p, QPalette::ColorRole role, double opacity)
{
    QColor c = p.color(QPalette::Active, role);
    c.setAlphaF(float(opacity));
    return c;
}

// Fusion is the one base on every desktop, so a writer's system style never
// changes our layout. The component rules are painted here from the palette
// roles at paint time, by each widget's "tolviRole" property, rather than by
// a style sheet: a theme change is then one palette change, where a sheet
// would polish every widget again (85 times slower on a window of 1,500
// widgets; see the theme benchmark). Obscured text shows "•".
class TolviStyle : public QProxyStyle
{
public:
    // The proxy takes ownership of the Fusion style it wraps.
    TolviStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // Sets what has to be fixed before painting: font, size, cursor and palette roles. The
    // "tolviRole" property must be set before the widget is polished, normally when it is first
    // shown; a later change reaches the paint functions, which read it each time, but not the
    // settings made here.
    void polish(QWidget *w) override
    {
        QProxyStyle::polish(w);
        // A face the caller chose stays.
        const auto face = [w](const QFont &f) {
            // setFont() raises WA_SetFont itself, so a face given here also counts as chosen at
            // the next polish and is not replaced.
            if (!w->testAttribute(Qt::WA_SetFont))
                w->setFont(f);
        };
        const QString role = roleOf(w);
        // Push buttons come before the test for an empty role, so one without a role gets the face
        // too. The return keeps the role rules below from touching them.
        if (qobject_cast<QPushButton *>(w)) {
            face(interFont(14, QFont::Medium));
            w->setCursor(Qt::PointingHandCursor);
            // Makes Qt repaint the button when the pointer enters or leaves; drawButton() needs
            // that for its hover overlay.
            w->setAttribute(Qt::WA_Hover);
            return;
        }
        if (role.isEmpty())
            return;
        if (role == u"appBar" || role == u"navigationBar" || role == u"page") {
            // A plain QWidget does not paint its own background. Naming a palette role instead of
            // a colour lets a new palette recolour it without another polish.
            w->setAutoFillBackground(true);
            w->setBackgroundRole(QPalette::Window);
            if (role == u"navigationBar")
                w->setFixedHeight(64);
        } else if (role == u"appBarTitle" || role == u"dialogTitle") {
            face(titleFont());
            w->setForegroundRole(QPalette::WindowText);
        } else if (role == u"heading") {
            face(literataFont(16));
        } else if (role == u"muted") {
            // paletteOf() puts `muted` on PlaceholderText, so this label takes the muted colour of
            // whichever theme is in force.
            w->setForegroundRole(QPalette::PlaceholderText);
        } else if (role == u"fieldLabel") {
            w->setForegroundRole(QPalette::PlaceholderText);
            face(interFont(12));
        } else if (role == u"sectionHeader") {
            w->setForegroundRole(QPalette::PlaceholderText);
            face(interFont(12, QFont::DemiBold));
        } else if (role == u"navigationLabel") {
            face(interFont(12));
        } else if (role == u"snackText") {
            w->setForegroundRole(QPalette::ToolTipText);
            face(interFont(14));
        } else if (role == u"divider") {
            w->setFixedHeight(1);
        } else if (role == u"dragHandle") {
            w->setFixedSize(32, 4);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *p,
                       const QWidget *w) const override
    {
        // Fields: surface with a line border, primary and 2 wide with the focus.
        if (element == PE_PanelLineEdit && qobject_cast<const QLineEdit *>(w)) {
            drawFieldFrame(option, p, w, true);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, p, w);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *p,
                     const QWidget *w) const override
    {
        // The viewport inside the editor paints the background of the text, so the frame is drawn
        // without a fill.
        if (element == CE_ShapedFrame && qobject_cast<const QPlainTextEdit *>(w)) {
            drawFieldFrame(option, p, w, false);
            return;
        }
        // Role frames are painted only for widgets that draw a shaped frame, as QFrame does. Where
        // the role has no frame here, the call returns false and Fusion draws it.
        if (element == CE_ShapedFrame && drawRoleFrame(option, p, w))
            return;
        // Replaces the whole control, background, label and focus ring together, so Fusion's
        // separate steps for these are not reached.
        if (element == CE_PushButton && qobject_cast<const QPushButton *>(w)) {
            if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
                drawButton(*button, p, w);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, p, w);
    }

    // Gives push buttons their size from text, icon and role alone; other contents go to Fusion.
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *w) const override
    {
        if (type == CT_PushButton && qobject_cast<const QPushButton *>(w)) {
            const QString role = roleOf(w);
            const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            int text = button ? button->fontMetrics.horizontalAdvance(button->text) : size.width();
            // The gap of 8 has to match the one in drawButton(). An 18-pixel icon with 60 pixels
            // of text makes 18 + 8 + 60 = 86, and an outlined button is then 86 + 48 = 134 wide
            // and 40 high.
            if (button && !button->icon.isNull())
                text += button->iconSize.width() + (button->text.isEmpty() ? 0 : 8);
            // At least a 56-pixel square, growing once the content passes 24: content of 60 gives
            // 92.
            if (role == u"fab")
                return QSize(std::max(56, text + 32), 56);
            const int padding = role == u"text" || role == u"snackAction" ? 24 : 48;
            return QSize(text + padding, role == u"snackAction" ? 36 : 40);
        }
        return QProxyStyle::sizeFromContents(type, option, size, w);
    }

private:
    // The widget must not be null; both callers have already cast it to a field type.
    void drawFieldFrame(const QStyleOption *option, QPainter *p, const QWidget *w, bool fill) const
    {
        const QPalette &pal = w->palette();
        const bool focused = w->hasFocus();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Half the pen's width, 0.5 for the 1-pixel line and 1 for the 2-pixel one, so the whole
        // stroke stays inside the rectangle instead of being clipped at its edge.
        const qreal inset = focused ? 1.0 : 0.5;
        QColor border = focused ? pal.color(QPalette::Active, QPalette::Highlight) : pal.color(QPalette::Active, QPalette::Mid);
        // Comes after the focus colour so that the disabled look wins.
        if (!(option->state & State_Enabled))
            border = faded(pal, QPalette::WindowText, 0.12);
        p->setPen(QPen(border, focused ? 2 : 1));
        p->setBrush(fill ? pal.color(QPalette::Active, QPalette::Base) : QColor(Qt::transparent));
        p->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 4, 4);
        p->restore();
    }

    // Cards, dividers, the drag handle and the navigation indicator.
    bool drawRoleFrame(const QStyleOption *option, QPainter *p, const QWidget *w) const
    {
        const QString role = roleOf(w);
        const QPalette &pal = w ? w->palette() : option->palette;
        const QRectF r = QRectF(option->rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        bool drawn = true;
        if (role == u"card") {
            p->setPen(QPen(pal.color(QPalette::Active, QPalette::Mid), 1));
            p->setBrush(pal.color(QPalette::Active, QPalette::Base));
            p->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        } else if (role == u"divider") {
            p->fillRect(option->rect, pal.color(QPalette::Active, QPalette::Mid));
        } else if (role == u"dragHandle") {
            p->setPen(Qt::NoPen);
            p->setBrush(pal.color(QPalette::Active, QPalette::PlaceholderText));
            p->drawRoundedRect(r, 2, 2);
        } else if (role == u"navigationIndicator") {
            p->setPen(Qt::NoPen);
            p->setBrush(pal.color(QPalette::Active, QPalette::Mid));
            p->drawRoundedRect(r, 16, 16);
        } else {
            // Tells drawControl() that nothing was painted, so the base style takes over.
            drawn = false;
        }
        p->restore();
        return drawn;
    }

    // Filled (primary), text, floating action (ink) and outlined buttons, and
    // the snack bar's action; disabled ones in ink at 12 % and 38 %.
    void drawButton(const QStyleOptionButton &option, QPainter *p, const QWidget *w) const
    {
        // Works in layers: the role picks fill, text, border and radius, the disabled state
        // adjusts them, and then background, overlay, focus ring and label are painted in that
        // order, so the label stays on top.
        const QString role = roleOf(w);
        const QPalette &pal = w->palette();
        const bool enabled = option.state & State_Enabled;
        QColor fill = Qt::transparent;
        QColor text = pal.color(QPalette::Active, QPalette::Highlight);
        QColor border = Qt::transparent;
        qreal radius = option.rect.height() / 2.0;
        if (role == u"filled") {
            fill = pal.color(QPalette::Active, QPalette::Highlight);
            text = pal.color(QPalette::Active, QPalette::HighlightedText);
            if (!enabled) {
                fill = faded(pal, QPalette::WindowText, 0.12);
                text = faded(pal, QPalette::WindowText, 0.38);
            }
        } else if (role == u"fab") {
            fill = pal.color(QPalette::Active, QPalette::WindowText);
            text = pal.color(QPalette::Active, QPalette::Window);
            radius = 16;
        } else if (role == u"snackAction") {
            text = pal.color(QPalette::Active, QPalette::ToolTipText);
            radius = 4;
        } else if (role != u"text") {
            // A role not named above, or none at all, ends here as an outlined button with its
            // text in primary.
            border = pal.color(QPalette::Active, QPalette::Mid);
        }
        if (!enabled && role != u"filled")
            text = faded(pal, QPalette::WindowText, 0.38);

        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // A transparent border means no pen at all, so only outlined buttons get a line.
        p->setPen(border.alpha() ? QPen(border, 1) : QPen(Qt::NoPen));
        p->setBrush(fill);
        p->drawRoundedRect(r, radius, radius);
        if (enabled && (option.state & (State_Sunken | State_MouseOver))) {
            QColor overlay = text;
            // The overlay is the label's colour, at 12 % while pressed and 8 % under the pointer.
            // Pressed wins when both hold, which is usual during a click.
            overlay.setAlphaF(option.state & State_Sunken ? 0.12f : 0.08f);
            p->setPen(Qt::NoPen);
            p->setBrush(overlay);
            p->drawRoundedRect(r, radius, radius);
        }
        if (option.state & State_HasFocus) {
            const QColor ring = role == u"filled" || role == u"fab" ? pal.color(QPalette::Active, QPalette::WindowText)
                                                                     : text;
            p->setPen(QPen(ring, 2));
            p->setBrush(Qt::NoBrush);
            // One pixel further in, with the radius smaller by the same amount, so the ring runs
            // parallel to the button's edge and its 2-pixel line stays inside.
            p->drawRoundedRect(r.adjusted(1, 1, -1, -1), std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
        }
        p->setPen(text);
        p->setFont(w->font());
        QRect label = option.rect;
        if (!option.icon.isNull()) {
            // The icon leads the text, the two centred together.
            const int gap = option.text.isEmpty() ? 0 : 8;
            const int width = option.iconSize.width() + gap + option.fontMetrics.horizontalAdvance(option.text);
            // In a button 134 wide at x = 0, content of 86 starts at (134 − 86) / 2 = 24.
            const int left = option.rect.x() + (option.rect.width() - width) / 2;
            const QRect icon(QPoint(left, option.rect.y() + (option.rect.height() - option.iconSize.height()) / 2),
                             option.iconSize);
            option.icon.paint(p, icon, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
            // QRect::right() is the last pixel inside, hence the 1. An 18-pixel icon at 24 ends at
            // 41, so the text starts at 41 + 1 + 8 = 50.
            label.setLeft(icon.right() + 1 + gap);
            // Must follow setLeft(), which keeps the right edge and so changes the width. For
            // content of 86 this leaves 86 − 18 − 8 = 60, the width of the text.
            label.setWidth(width - option.iconSize.width() - gap);
        }
        p->drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, option.text);
        p->restore();
    }
};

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
    // setColor() without a group writes all groups, so the Disabled colours below have to be set
    // after this loop.
    for (const Role &r : roles)
        p.setColor(r.role, QColor::fromRgba(r.argb));
    // Disabled text and icons: ink at 38 %, the design generation's rule.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, tolviColor(c.ink, 0.38));
    return p;
}

// The old look laid over the window as a picture that fades out.
void fadeOver(QWidget *window, const QPixmap &before)
{
    // The label is a child of the window, and the effect and the animation belong to the label, so
    // closing the window in mid-fade removes all three.
    auto *cover = new QLabel(window);
    cover->setObjectName(QStringLiteral("theme.fade"));
    // Clicks go through to the widgets below while the picture is still fading.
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
    // Deferred because the animation is a child of the cover: deleting the cover at once would
    // destroy the animation while it is still emitting its signal.
    QObject::connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
    fade->start();
}

} // namespace

// Keeps the alpha held in the top byte of the value and multiplies it by the opacity: an alpha of
// 0x80, about 0.5, at 0.38 gives about 0.19.
QColor tolviColor(quint32 argb, double opacity)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// Derived from `muted`, not from `ink`.
QColor inkFaint(const TolviColors &colors)
{
    return tolviColor(colors.muted, 0.60);
}

QFont interFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QString::fromLatin1(interFamily));
    // Sized in pixels, not points, so the size does not vary with the screen's font resolution.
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

// Only gathers the values; g_kind and the application stay as they are until applyTheme() gets the
// result.
TolviTheme buildTheme(TolviThemeKind kind)
{
    TolviTheme theme;
    theme.kind = kind;
    theme.colors = TolviColors::of(kind);
    theme.palette = paletteOf(theme.colors);
    theme.font = interFont(14);
    return theme;
}

// Null until applyTheme() has run for the first time, and again once the application has deleted
// the style.
QProxyStyle *tolviStyle()
{
    return g_style;
}

void applyTheme(QApplication &app, const TolviTheme &theme)
{
    // Once: setting a style polishes every widget again.
    if (!g_style) {
        g_style = new TolviStyle;
        app.setStyle(g_style);
    }
    // Has to change before the callbacks run, since they look up their colours through it.
    g_kind = theme.kind;
    app.setFont(theme.font);
    app.setPalette(theme.palette);
    // Comes last, so that a callback starting from its widget's palette finds the new application
    // colours in the roles it does not set itself.
    restyleFollowers();
}

// Runs the callback at once, then again at each applyTheme() for as long as the widget lives. The
// widget must not be null, as it owns the follower. A second call for the same widget adds a
// follower and does not replace the first.
void followTheme(QWidget *widget, std::function<void()> restyle)
{
    // Called before the move below, which leaves the parameter without its function.
    restyle();
    new ThemeFollower(widget, std::move(restyle));
}

void themePalette(QWidget *widget, std::initializer_list<ThemedRole> roles)
{
    // The roles are copied into a vector because the array behind an initializer_list does not
    // outlive the call, while the callback runs again later.
    followTheme(widget, [widget, roles = std::vector<ThemedRole>(roles)] {
        const TolviColors &colors = TolviThemeX::colors(widget);
        // Starts from the widget's present palette, so roles not in the list keep their colours.
        QPalette palette = widget->palette();
        for (const ThemedRole &r : roles)
            palette.setColor(r.group, r.role, tolviColor(colors.*r.color, r.opacity));
        widget->setPalette(palette);
    });
}

void themeButtonText(QWidget *button, quint32 TolviColors::*color)
{
    // Order matters: the entries are applied in turn, and the one for all groups would overwrite
    // the Disabled colour if it came second.
    themePalette(button, {{QPalette::All, QPalette::ButtonText, color},
                          {QPalette::Disabled, QPalette::ButtonText, &TolviColors::muted, 0.38}});
}

void themeLabelText(QWidget *label, quint32 TolviColors::*color, double opacity)
{
    // Covers the Disabled group too, so a disabled label keeps this colour instead of the 38 % ink
    // from paletteOf().
    themePalette(label, {{QPalette::All, QPalette::WindowText, color, opacity}});
}

// Without a QApplication nothing happens. A null or hidden window still changes the theme, but
// without the fade.
void changeTheme(QWidget *window, TolviThemeKind kind)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QPixmap before;
    // The picture has to be taken before applyTheme(), while the widgets still have the old
    // colours.
    if (window && window->isVisible())
        before = window->grab();
    applyTheme(*app, buildTheme(kind));
    if (!before.isNull())
        fadeOver(window, before);
}

// The widget is not looked at: all widgets share the one theme in force.
const TolviColors &TolviThemeX::colors(const QWidget *)
{
    return TolviColors::of(g_kind);
}

TolviThemeKind TolviThemeX::kind()
{
    return g_kind;
}

} // namespace tolvi::shell
