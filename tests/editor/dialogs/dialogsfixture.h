#pragma once

// The Write screen's context for the dialogs: a shown window whose Providers
// hold the real editor holder over a real project (see editorblocfixture.h),
// the real settings holder over a preferences file, and the AI request
// double; the paper theme and the shipped fonts.

#include "editorblocfixture.h"
#include "fakeairequest.h"
#include "gallery.h"

#include "common/providers.h"
#include "common/preferences/preferencesstore.h"
#include "data/settingsrepository.h"
#include "shell/settingscubit.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace dialogstest {

using namespace editortest;

inline format::Paragraph para(const QString &id, const QString &text)
{
    return format::Paragraph(id, {format::Run(text)}, format::ParagraphKind::Body);
}

class DialogsTest : public EditorBlocTest
{
protected:
    void SetUp() override
    {
        EditorBlocTest::SetUp();
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        settings.setAiMode(ai::AiMode::Full);
        providers.provide(*bloc);
        providers.provide(settings);
        providers.provide<ai::AiRequestCubitPort>(request);
        providers.attachTo(&window);
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        window.hide();
        EditorBlocTest::TearDown();
    }

    void write(const QList<format::Paragraph> &paragraphs)
    {
        await(documents.save(docId, format::DocumentText(paragraphs)));
    }
    void caret(const QString &paragraphId, int offset) { bloc->state().ops->restoreCaret(paragraphId, offset); }
    QString caretNode() const { return bloc->state().ops->caret().nodeId; }

    // The shown widget with that key, else a hidden one (a closed dialog's
    // widgets linger until their deferred deletion).
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        const auto all = window.findChildren<T *>(key);
        for (T *w : all)
            if (w->isVisible())
                return w;
        return all.isEmpty() ? nullptr : all.first();
    }
    // The snack bar shown now: its text, and its action's label or empty.
    std::pair<QString, QString> snack() const
    {
        QString text, action;
        for (auto *label : window.findChildren<QLabel *>())
            if (label->property("tolviRole").toString() == u"snackText"_s && label->isVisible())
                text = label->text();
        for (auto *button : window.findChildren<QPushButton *>())
            if (button->property("tolviRole").toString() == u"snackAction"_s && button->isVisible())
                action = button->text();
        return {text, action};
    }

    QString prefsFolder = dir.filePath(u"support"_s);
    bool madePrefs = QDir().mkpath(prefsFolder);
    data::PreferencesStore store{prefsFolder + u"/preferences.json"_s};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};
    doubles::FakeAiRequest request;
    Providers providers;
    QWidget window;
};

} // namespace dialogstest
