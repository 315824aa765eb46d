/*
 * Checks the themes by what ends up on screen: a gallery window is painted in each palette,
 * grabbed into an image and sampled at points worked out from the widgets' own geometry. Other
 * tests read the built palette directly, follow the fade from one theme to the next and check that
 * colours set by widgets come along with every change. The theme belongs to the whole application
 * and outlives a test, so each test applies the themes it relies on. Colours are compared through
 * helpers that allow for rounding and for the soft edges of text.
 */
#include "shell/ui/tolvitheme.h"

#include "uitest.h"

#include "shell/ui/segmentedbutton.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolviswitch.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QProxyStyle>
#include <QStyle>

#include <cmath>
#include <cstdlib>

using namespace tolvi;
using namespace tolvi::shell;

namespace {

// `top` at `alpha` over an opaque `under`, per 8-bit channel.
QColor over(QColor top, double alpha, QColor under)
{
    // Rounds the opacity to a step of 1/255, as an 8-bit alpha holds it: 0.75 becomes 191/255.
    // Black at 0.75 over white then gives 64 in each channel.
    const double a = std::round(alpha * 255) / 255;
    const auto mix = [a](int t, int u) { return int(std::lround(t * a + u * (1 - a))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}
QColor rgb(quint32 argb)
{
    // Keeps the alpha held in the top byte, which the QColor constructor taking a QRgb would drop.
    return QColor::fromRgba(argb);
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 1)
{
    // Compares channel by channel, so small errors in two channels do not add up. Alpha is left
    // out of the comparison.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

// The pixel of `picture` at a point of `w`'s own coordinates.
QColor at(const QImage &picture, const QWidget *w, QPointF p)
{
    // The image shows the whole window, so the point is moved from the widget to its window first.
    // Logical coordinates serve directly as pixel positions, which holds at a device pixel ratio
    // of 1.
    const QPoint q = w->mapTo(w->window(), p.toPoint());
    return picture.pixelColor(q);
}

// The pixel inside `area` of `w` closest to `wanted`: where a glyph is solid.
QColor closestIn(const QImage &picture, const QWidget *w, QRect area, QColor wanted)
{
    QColor best;
    // Larger than any possible distance (3 * 255 = 765), so the first pixel is always taken. An
    // empty area would return an invalid colour.
    int bestDistance = 1 << 30;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Text is drawn with soft edges that mix glyph and background. Searching the whole
            // area finds a pixel within a stroke without knowing where the letters fall.
            const QColor c = at(picture, w, QPointF(x, y));
            const int d = std::abs(c.red() - wanted.red()) + std::abs(c.green() - wanted.green())
                          + std::abs(c.blue() - wanted.blue());
            if (d < bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

class ThemeTest : public ::testing::Test
{
public:
    // A failed assertion here keeps the test body from running, so missing fonts are not reported
    // as a series of wrong faces.
    void SetUp() override { ASSERT_TRUE(test::registerShippedFonts()); }
};

} // namespace

TEST_F(ThemeTest, EveryPaletteIsPaintedAsTheRulesSay)
{
    for (const TolviThemeKindInfo &info : tolviThemeKinds) {
        SCOPED_TRACE(info.label);
        applyTheme(*qApp, buildTheme(info.kind));
        const TolviColors &c = TolviColors::of(info.kind);
        EXPECT_EQ(TolviThemeX::colors(), c);
        test::Gallery gallery;
        gallery.show();
        // Shown before the wait and the grab, so that the snack bar is in the same picture as the
        // rest.
        SnackBarArea::of(&gallery).show({QStringLiteral("Backed up to Winter Road.zip"), QStringLiteral("gallery.snack"),
                                         QStringLiteral("Undo"), {}});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
        const QImage picture = gallery.grab().toImage();

        // Card: surface, a 1-pixel line border, corners rounded 16.
        const QWidget *card = gallery.card;
        EXPECT_TRUE(near(at(picture, card, {card->width() / 2.0, 0}), rgb(c.line)));
        // Rows count from 0, so the bottom border lies at height - 1.
        EXPECT_TRUE(near(at(picture, card, {card->width() / 2.0, card->height() - 1.0}), rgb(c.line)));
        EXPECT_TRUE(near(at(picture, card, {card->width() - 10.0, 10}), rgb(c.surface)));
        EXPECT_TRUE(near(at(picture, card, {1, 1}), rgb(c.background))) << "outside the rounded corner";
        EXPECT_TRUE(near(at(picture, card, {0, card->height() / 2.0}), rgb(c.line)));
        // Eight pixels down the arc of radius 16 runs at x = 2.1.
        EXPECT_TRUE(near(at(picture, card, {1, 8}), rgb(c.background))) << "outside the arc";
        // The arc lies at 16 - sqrt(16 * 16 - 8 * 8) = 2.14 here. The 1-pixel line follows it, so
        // x = 4 is already plain surface.
        EXPECT_TRUE(near(at(picture, card, {4, 8}), rgb(c.surface))) << "inside the arc";

        // Snack bar: inverse, its text and action in onInverse.
        const SnackBar *bar = SnackBarArea::of(&gallery).current();
        // Stops the test if there is no bar, since the checks below use the pointer.
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(near(at(picture, bar, {8, bar->height() / 2.0}), rgb(c.inverse)));
        const QWidget *text = bar->findChild<QLabel *>(QStringLiteral("snackBar.text"));
        // The wider tolerance of 6 allows for thin strokes, where even the best pixel may hold a
        // little of the background.
        EXPECT_TRUE(near(closestIn(picture, text, text->rect(), rgb(c.onInverse)), rgb(c.onInverse), 6));
        EXPECT_TRUE(near(closestIn(picture, bar->action(), bar->action()->rect(), rgb(c.onInverse)), rgb(c.onInverse), 6));

        // Segments: selected primary with background text, the other surface with ink.
        const QWidget *typed = gallery.segments->segment(0);
        const QWidget *dictated = gallery.segments->segment(1);
        // Five pixels down is below the border and above the text band, which starts at 12, so
        // this samples the bare fill.
        EXPECT_TRUE(near(at(picture, typed, {typed->width() / 2.0, 5}), rgb(c.primary)));
        EXPECT_TRUE(near(at(picture, dictated, {dictated->width() / 2.0, 5}), rgb(c.surface)));
        EXPECT_TRUE(near(at(picture, typed, {typed->width() / 2.0, 0}), rgb(c.line), 2)) << "border";
        // Covers rows 12 to 27 and keeps 8 pixels from either side, so that neither the border nor
        // a neighbour can supply the closest colour.
        const QRect textBand(8, 12, typed->width() - 16, 16);
        EXPECT_TRUE(near(closestIn(picture, typed, textBand, rgb(c.background)), rgb(c.background), 6));
        EXPECT_TRUE(near(closestIn(picture, dictated, textBand, rgb(c.ink)), rgb(c.ink), 6));

        // Switches: thumb, track and outline over the page.
        const QColor page = rgb(c.background);
        struct Expect
        {
            const char *name;
            const TolviSwitch *s;
            QColor thumb, track, outline;
        };
        // Worked out first because the disabled thumb lies over this blended track, not over the
        // page: line at 40 percent on the page, then muted at 35 percent on the result.
        const QColor disabledTrack = over(rgb(c.line), 0.40, page);
        // The two disabled switches expect the same three colours; on and off differ there only in
        // where the thumb sits.
        const Expect switches[] = {
            {"on", gallery.switchOn, rgb(c.background), rgb(c.primary), rgb(c.primary)},
            {"off", gallery.switchOff, over(rgb(c.ink), 0.75, rgb(c.surface)), rgb(c.surface),
             over(rgb(c.ink), 0.60, page)},
            {"disabled on", gallery.switchDisabledOn, over(rgb(c.muted), 0.35, disabledTrack), disabledTrack,
             disabledTrack},
            {"disabled off", gallery.switchDisabledOff, over(rgb(c.muted), 0.35, disabledTrack), disabledTrack,
             disabledTrack},
        };
        for (const Expect &e : switches) {
            SCOPED_TRACE(e.name);
            // The sample points come from the switch's own geometry, so they follow the thumb to
            // whichever side it is on.
            const QRectF track = e.s->trackRect();
            const QRectF thumb = e.s->thumbRect();
            EXPECT_TRUE(near(at(picture, e.s, thumb.center()), e.thumb));
            // The far end of the track from the thumb, inside the outline.
            const double farX = e.s->isChecked() ? track.left() + 8 : track.right() - 8;
            EXPECT_TRUE(near(at(picture, e.s, {farX, track.center().y()}), e.track));
            EXPECT_TRUE(near(at(picture, e.s, {track.center().x(), track.top() + 0.5}), e.outline));
        }

        // The title faces, in logical pixels.
        const QFont title = gallery.title->font();
        // QFontInfo names the face really in use, while the font's own family() only repeats the
        // request. A silent fallback to another font would fail here.
        EXPECT_EQ(QFontInfo(title).family(), QStringLiteral("Literata"));
        EXPECT_EQ(title.pixelSize(), 22);
        EXPECT_EQ(title.weight(), QFont::Bold);
        EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Inter"));
        EXPECT_EQ(QApplication::font().pixelSize(), 14);
        SnackBarArea::of(&gallery).hideAll();
    }
}

TEST_F(ThemeTest, DarkIsTheOneDarkSchemeAndEveryRoleComesFromThePalette)
{
    for (const TolviThemeKindInfo &info : tolviThemeKinds) {
        SCOPED_TRACE(info.label);
        const TolviTheme theme = buildTheme(info.kind);
        const QPalette &p = theme.palette;
        // Comparing the two conditions for equality checks both directions: Dark must have a dark
        // window, and every other theme must not. Lightness runs from 0 to 255, so 128 is the
        // middle.
        EXPECT_EQ(p.color(QPalette::Window).lightness() < 128, info.kind == TolviThemeKind::Dark);
        EXPECT_EQ(p.color(QPalette::WindowText).lightness() > 128, info.kind == TolviThemeKind::Dark);
        const TolviColors &c = theme.colors;
        EXPECT_EQ(p.color(QPalette::Window), rgb(c.background));
        EXPECT_EQ(p.color(QPalette::Text), rgb(c.ink));
        EXPECT_EQ(p.color(QPalette::Base), rgb(c.surface));
        EXPECT_EQ(p.color(QPalette::Highlight), rgb(c.primary));
        EXPECT_EQ(p.color(QPalette::HighlightedText), rgb(c.background));
        EXPECT_EQ(p.color(QPalette::PlaceholderText), rgb(c.muted));
        EXPECT_EQ(p.color(QPalette::Mid), rgb(c.line));
        EXPECT_EQ(p.color(QPalette::ToolTipBase), rgb(c.inverse));
        EXPECT_EQ(p.color(QPalette::ToolTipText), rgb(c.onInverse));
        const QColor faint = inkFaint(c);
        // rgb() leaves the alpha out, so colour and opacity are checked apart. The 153 below is 60
        // percent of 255.
        EXPECT_EQ(faint.rgb(), rgb(c.muted).rgb());
        EXPECT_EQ(faint.alpha(), 153);
    }
    applyTheme(*qApp, buildTheme(TolviThemeKind::Sepia));
    // Kept to be compared after the next theme: a change must keep the same style object and swap
    // just the palette.
    QProxyStyle *style = tolviStyle();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name(), QStringLiteral("fusion"));
    EXPECT_EQ(TolviThemeX::kind(), TolviThemeKind::Sepia);
    EXPECT_TRUE(qApp->styleSheet().isEmpty()) << "a change is one palette change";
    // 0x2022 is the round bullet character.
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), 0x2022);
    applyTheme(*qApp, buildTheme(TolviThemeKind::Light));
    EXPECT_EQ(tolviStyle(), style) << "set once";

    // Buttons take Inter 14 medium unless the caller chose a face.
    QPushButton plain(QStringLiteral("Create"));
    QPushButton chosen(QStringLiteral("Aa"));
    // Set before the button is polished, so the style can tell that a face was chosen and leave it
    // alone.
    chosen.setFont(literataFont(20));
    // Buttons get their font when the style polishes them, normally on first show. These are never
    // shown, so it is forced here.
    plain.ensurePolished();
    chosen.ensurePolished();
    EXPECT_EQ(plain.font().family(), QStringLiteral("Inter"));
    EXPECT_EQ(plain.font().pixelSize(), 14);
    EXPECT_EQ(plain.font().weight(), QFont::Medium);
    EXPECT_EQ(chosen.font().family(), QStringLiteral("Literata"));
    EXPECT_EQ(chosen.font().pixelSize(), 20);
}

TEST_F(ThemeTest, AChangeFadesTheOldLookOutOverTheNew)
{
    applyTheme(*qApp, buildTheme(TolviThemeKind::Paper));
    test::Gallery gallery;
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    // The new theme is in force as soon as this returns. Only the picture of the old look, laid
    // over the window in a label, fades afterwards.
    changeTheme(&gallery, TolviThemeKind::Dark);
    EXPECT_EQ(TolviThemeX::kind(), TolviThemeKind::Dark);
    auto *cover = gallery.findChild<QLabel *>(QStringLiteral("theme.fade"));
    ASSERT_NE(cover, nullptr) << "the old look lies over the window";
    EXPECT_EQ(cover->geometry(), gallery.rect());
    // Three pixels in from the bottom right corner there is only page background, so the sample
    // tells the two themes apart.
    EXPECT_TRUE(near(cover->pixmap().toImage().pixelColor(gallery.width() - 3, gallery.height() - 3),
                     rgb(TolviColors::of(TolviThemeKind::Paper).background)));
    // Under it the window wears the new theme (the palette reaches widgets
    // through posted events).
    QCoreApplication::processEvents();
    // grab() paints child widgets too, so the cover has to be hidden for the new look beneath it
    // to be sampled.
    cover->hide();
    EXPECT_TRUE(near(gallery.grab().toImage().pixelColor(gallery.width() - 3, gallery.height() - 3),
                     rgb(TolviColors::of(TolviThemeKind::Dark).background)));
    // Put back so that the rest of the fade runs as it would for a user.
    cover->show();
    // Gone after 200 ms.
    EXPECT_TRUE(test::waitUntil([&] { return gallery.findChild<QLabel *>(QStringLiteral("theme.fade")) == nullptr; }, 3000));
    // Puts Paper back, as the theme would otherwise stay in force after this test.
    applyTheme(*qApp, buildTheme(TolviThemeKind::Paper));
}

// What a widget set on itself from the theme follows every later theme:
// two settings of one role come back in the order they were made (the
// caller's after the shared maker's, however many followers there are), a
// widget gone since is passed over, and one made during a restyle starts in
// the theme in force.
TEST_F(ThemeTest, ColoursSetFromTheThemeFollowEachNewThemeInTheirOrder)
{
    applyTheme(*qApp, buildTheme(TolviThemeKind::Paper));
    QWidget page;
    std::vector<QPushButton *> buttons;
    // Enough followers to show that the order also holds in a long list, and not by chance in a
    // short one.
    for (int i = 0; i < 50; ++i) {
        auto *b = new QPushButton(&page);
        // Sets muted for every colour group; the next call then puts ink over the active one and
        // leaves the disabled one muted. Replayed the other way round after a theme change, active
        // text would end up muted.
        themePalette(b, {{QPalette::All, QPalette::ButtonText, &TolviColors::muted}});
        themeButtonText(b, &TolviColors::ink);
        buttons.push_back(b);
    }
    auto *gone = new QLabel(&page);
    int goneRestyles = 0;
    // Runs the function once straight away and again on each new theme. The label is deleted
    // before the first change, so the count must stay at 1.
    followTheme(gone, [&goneRestyles] { ++goneRestyles; });
    QLabel *made = nullptr;
    // Does nothing under Paper, when it first runs, nor under Dark. Under Sepia it registers a new
    // follower while the followers are being restyled, and the null check keeps it to one label.
    followTheme(&page, [&page, &made] {
        if (!made && TolviThemeX::kind() == TolviThemeKind::Sepia) {
            made = new QLabel(&page);
            themeLabelText(made, &TolviColors::accent);
        }
    });
    delete gone;
    // The order matters: Dark runs before the label exists, Sepia creates it during the restyle,
    // and Light shows that it follows the next change like the others.
    for (TolviThemeKind kind : {TolviThemeKind::Dark, TolviThemeKind::Sepia, TolviThemeKind::Light}) {
        SCOPED_TRACE(std::string(label(kind).toUtf8()));
        applyTheme(*qApp, buildTheme(kind));
        const TolviColors &c = TolviColors::of(kind);
        for (QPushButton *b : buttons) {
            // Stops at the first wrong button instead of reporting up to fifty of them.
            ASSERT_EQ(b->palette().color(QPalette::Active, QPalette::ButtonText), rgb(c.ink));
            ASSERT_EQ(b->palette().color(QPalette::Disabled, QPalette::ButtonText).rgb(), rgb(c.muted).rgb());
        }
        // Under Sepia this checks the colour the label was made with, under Light the one it was
        // restyled to.
        if (made) {
            EXPECT_EQ(made->palette().color(QPalette::WindowText), rgb(c.accent));
        }
    }
    EXPECT_EQ(goneRestyles, 1) << "only when it was made";
    // Without this the check in the loop could be skipped every time and the test would still
    // pass.
    ASSERT_TRUE(made);
    applyTheme(*qApp, buildTheme(TolviThemeKind::Paper));
}
