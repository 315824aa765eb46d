#pragma once

#include "common/state/subscription.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace tolvi::dictation {
class DictationBlocPort;
}

namespace tolvi::shell {

class AppShellCubit;
class NavigationShell;
class SettingsCubit;
class TabTransition;

// A process-wide observable flag.
class ObservableFlag : public QObject
{
    Q_OBJECT
public:
    bool value() const { return m_value; }
    void set(bool value);
Q_SIGNALS:
    void changed(bool value);

private:
    bool m_value = false;
};

// One destination of the rail or the bottom bar: a Material icon over its
// label, a pill behind the icon while highlighted.
class DestinationButton : public QAbstractButton
{
    Q_OBJECT
public:
    DestinationButton(int branch, QChar icon, const QString &label, QWidget *parent = nullptr);
    int branch() const { return m_branch; }
    QSize sizeHint() const override;
    // Where the icon sits, for the Manage dot.
    QRect iconRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_branch;
    QChar m_icon;
};

// The frame of the four tabs: a navigation rail at 840 logical pixels and
// wider, a bottom bar below that, the current branch in a TabTransition.
class HomeShell : public QWidget
{
    Q_OBJECT
public:
    HomeShell(NavigationShell &nav, SettingsCubit &settings, AppShellCubit &shell,
              dictation::DictationBlocPort &dictation, QWidget *parent = nullptr);
    ~HomeShell() override;

    // Set by the Plan tab while its mind map shows as bubbles: the body then
    // takes the full width on the Plan branch.
    static ObservableFlag &planWantsFullWidth();

    static constexpr int railFrom = 840;
    static constexpr int bodyMaxWidth = 760;
    static constexpr int railWidth = 88;
    static constexpr int barHeight = 64;

    // The branch whose destination is highlighted.
    int highlightedBranch() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void relayout();
    void go(int branch);

    NavigationShell &m_nav;
    SettingsCubit &m_settings;
    AppShellCubit &m_shell;
    dictation::DictationBlocPort &m_dictation;
    QWidget *m_rail;
    QWidget *m_divider;
    QWidget *m_bar;
    TabTransition *m_body;
    QWidget *m_dot;
    std::vector<DestinationButton *> m_buttons; // by branch
    Subscription m_settingsSub, m_shellSub, m_dictationSub;
};

// Loads the shipped Material icon font once; gives its family.
QString materialIconFamily();

} // namespace tolvi::shell
