/*
 * Loads the fonts and builds a fixed window of sample widgets for tests to paint and inspect. The
 * constructor fills one column from top to bottom, marks the plain Qt widgets with a `tolviRole`
 * property and gives several widgets object names. The widgets tests need are kept in public
 * members; the window owns them through Qt's parent chain, so they must not be used after it is
 * gone.
 */
#include "gallery.h"

#include "shell/ui/safetextfield.h"
#include "shell/ui/segmentedbutton.h"
#include "shell/ui/tolviswitch.h"

#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::test {

// The static is set on the first call only, so a failure is remembered too and later calls do not
// try again. The application object has to exist by then, as fonts are added to it.
bool registerShippedFonts()
{
    static const bool done = [] {
        const QDir fonts(QStringLiteral(TOLVI_ASSETS_DIR "/fonts"));
        const QStringList files = fonts.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files);
        // Without a minimum, a missing or empty folder would pass, since the loop below would have
        // nothing to fail on.
        bool ok = files.size() >= 12;
        // addApplicationFont() gives -1 on failure. It stands left of `&& ok` so that the
        // remaining fonts are still loaded after one fails; the other way round, the first failure
        // would skip them.
        for (const QString &f : files)
            ok = QFontDatabase::addApplicationFont(fonts.filePath(f)) >= 0 && ok;
        return ok;
    }();
    return done;
}

Gallery::Gallery()
{
    setObjectName(QStringLiteral("gallery"));
    // A set size keeps the layout the same from one run to the next.
    resize(900, 720);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(16);

    auto *bar = new QWidget(this);
    bar->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 8, 0, 8);
    title = new QLabel(QStringLiteral("Winter Road"), bar);
    title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    barRow->addWidget(title);
    barRow->addStretch(1);
    column->addWidget(bar);

    divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("gallery.divider"));
    divider->setProperty("tolviRole", QStringLiteral("divider"));
    column->addWidget(divider);

    card = new QFrame(this);
    card->setObjectName(QStringLiteral("gallery.card"));
    card->setProperty("tolviRole", QStringLiteral("card"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(24, 24, 24, 24);
    auto *cardTitle = new QLabel(QStringLiteral("Chapter One"), card);
    cardTitle->setProperty("tolviRole", QStringLiteral("heading"));
    auto *cardText = new QLabel(QStringLiteral("3,214 words · changed today"), card);
    cardText->setProperty("tolviRole", QStringLiteral("muted"));
    cardColumn->addWidget(cardTitle);
    cardColumn->addWidget(cardText);
    card->setMinimumHeight(120);
    column->addWidget(card);

    auto *switches = new QHBoxLayout;
    switches->setSpacing(24);
    // Captures by reference, which is fine because it is called only while this constructor runs.
    const auto addSwitch = [&](const char *key, bool on, bool enabled) {
        auto *s = new shell::TolviSwitch(this);
        s->setObjectName(QString::fromLatin1(key));
        s->setChecked(on);
        s->setEnabled(enabled);
        switches->addWidget(s);
        return s;
    };
    switchOn = addSwitch("gallery.switchOn", true, true);
    switchOff = addSwitch("gallery.switchOff", false, true);
    switchDisabledOn = addSwitch("gallery.switchDisabledOn", true, false);
    switchDisabledOff = addSwitch("gallery.switchDisabledOff", false, false);
    // Takes up the spare width, so the switches stay together at the left.
    switches->addStretch(1);
    column->addLayout(switches);

    segments = new shell::SegmentedButton({{QStringLiteral("Typed"), QStringLiteral("gallery.segment.typed")},
                                           {QStringLiteral("Dictated"), QStringLiteral("gallery.segment.dictated")}},
                                          0, this);
    segments->setObjectName(QStringLiteral("gallery.segments"));
    // Keeps the layout from stretching it across the column, which is 852 wide: 900 less the two
    // margins of 24.
    segments->setFixedWidth(320);
    column->addWidget(segments);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    filled = new QPushButton(QStringLiteral("Create"), this);
    filled->setProperty("tolviRole", QStringLiteral("filled"));
    textButton = new QPushButton(QStringLiteral("Cancel"), this);
    textButton->setProperty("tolviRole", QStringLiteral("text"));
    disabledFilled = new QPushButton(QStringLiteral("Rename"), this);
    // Has the same role as the enabled button, so the two differ only in state and text.
    disabledFilled->setProperty("tolviRole", QStringLiteral("filled"));
    disabledFilled->setEnabled(false);
    for (QPushButton *b : {filled, textButton, disabledFilled})
        buttons->addWidget(b);
    buttons->addStretch(1);
    column->addLayout(buttons);

    field = shell::safeTextField({QStringLiteral("Working title"), QStringLiteral("A title for now")},
                                 QStringLiteral("gallery.field"), {}, this);
    column->addWidget(field);
    // Takes the height left over, so the rows above keep their place at the top when the window is
    // taller than they need.
    column->addStretch(1);
}

} // namespace tolvi::test
