/*
 * Prepares each view test in two steps: it replaces the base fixture's dictation holder with one
 * that reads the live settings, then shows an active window. A test mounts a view built from
 * deps(), drives it with clicks or spoken words, and looks up the results by object name. Views
 * hold plain pointers to the holder and the settings, so teardown deletes them before the base
 * fixture is taken down.
 */
#pragma once

// The dictation views over the dictation fixture's real holder, project and
// scripted engine, in a shown window whose Providers hold the settings and
// the editor; the cheat sheet and the pushed routes are counted.

#include "../bloc/blocfixture.h"

#include "uitest.h"

#include "common/preferences/preferencesstore.h"
#include "common/providers.h"
#include "data/settingsrepository.h"
#include "dictation/ui/dictationviewdeps.h"
#include "shell/settingscubit.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

namespace dictationui {

using namespace blocfixture;

class DictationViewTest : public DictationFixture
{
protected:
    void SetUp() override
    {
        DictationFixture::SetUp();
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        // The holder reads the command words from the settings, as in the application.
        await(bloc->closeDictation());
        // Both functions read the settings when called, so a change made during a test reaches the
        // running holder. The other inputs stay those of the base fixture.
        DictationBloc::Inputs in = inputs();
        in.grammarConfig = [this] { return grammarConfigFrom(settings.state()); };
        in.aiOn = [this] { return settings.state().aiMode != ai::AiMode::Off; };
        bloc = std::make_unique<DictationBloc>(std::move(in));
        providers.provide(settings);
        providers.provide(editor);
        providers.attachTo(&window);
        // Owned by the window; mount() needs it there.
        new QVBoxLayout(&window);
        window.resize(720, 640);
        window.show();
        window.activateWindow();
        // Key presses and focus depend on an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override
    {
        window.hide();
        // The window is a member and outlives this function, so its views are deleted by hand
        // while the holder they point to still exists. Direct children are enough, since each
        // takes its own children along.
        qDeleteAll(window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        DictationFixture::TearDown();
    }

    ui::DictationViewDeps deps()
    {
        ui::DictationViewDeps d;
        d.dictation = bloc.get();
        d.settings = &settings;
        d.openCheatSheet = [this](QWidget *) { ++sheetsOpened; };
        d.push = [this](const QString &location) { pushed << location; };
        return d;
    }
    // The layout gives the view to the window, so the caller does not own it. The short settle
    // lets posted layout and paint events run first.
    template<typename W>
    W *mount(W *view)
    {
        window.layout()->addWidget(view);
        view->show();
        settle(10);
        return view;
    }
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        return window.findChild<T *>(key);
    }
    QString labelText(const QString &key) const
    {
        auto *label = find<QLabel>(key);
        // The marker tells a label that is absent from one that is empty.
        return label ? label->text() : u"<none>"_s;
    }
    void click(const QString &key)
    {
        QWidget *w = find(key);
        // This ends only the helper: the test records the failure and goes on.
        ASSERT_TRUE(w) << key.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        settle(10);
    }
    // The chip's buttons that are shown, in order.
    QStringList chipButtons() const
    {
        QStringList names;
        // Cuts the five characters of "chip." from the name, so `chip.undo` with the text "Undo"
        // gives `undo=Undo`. A hidden or absent chip gives an empty list.
        if (QWidget *box = find(u"voice.chip"_s); box && box->isVisible())
            for (auto *b : box->findChildren<QAbstractButton *>())
                if (b->isVisible())
                    names << b->objectName().mid(5) + u'=' + b->text();
        return names;
    }

    QString prefsFolder = dir.filePath(u"support"_s);
    // A member so that the folder is made during construction, before the store below is given its
    // path. The order of these members matters.
    bool madePrefs = QDir().mkpath(prefsFolder);
    data::PreferencesStore store{prefsFolder + u"/preferences.json"_s};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};
    Providers providers;
    // Declared after the settings and the providers, so it is destroyed before them.
    QWidget window;
    int sheetsOpened = 0;
    QStringList pushed;
};

} // namespace dictationui
