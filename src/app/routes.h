#pragma once

#include "ai/aihostport.h"
#include "shell/ui/router.h"
#include "voicelib/speechsection.h"

#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tolvi::app {

// How each screen of the route table is made. Every entry starts as a
// placeholder that names its screen; a screen, once built, replaces
// its entry in the root.
struct ScreenPages
{
    using Plain = std::function<QWidget *()>;
    // The four tab branches.
    Plain manage, plan, contents, write;
    // The pushed screens.
    Plain onboarding, settings;
    std::function<QWidget *(std::optional<voicelib::SpeechSection> at)> speech;
    Plain voiceEngines, apiKeys, writingRules, aiCommands;
    // Given the AiCommand to edit.
    std::function<QWidget *(const std::any &command)> aiCommandEdit;
    // Given the VoiceSubject.
    std::function<QWidget *(const std::any &subject)> voice;
    Plain myVoices, commandWords, about, steps, workflows, audiobook, projects, find;
    // Given the Changeset to review.
    std::function<QWidget *(const std::any &changeset)> changeset;
    // Given a document id, or none for the whole project.
    std::function<QWidget *(std::optional<QString> documentId)> history;
};

// Every screen as its placeholder.
ScreenPages placeholderPages();

// A page for a screen this build does not have yet: its name as the title and
// one muted line saying so; a pushed one has a "Back" button (Escape too).
QWidget *placeholderPage(const QString &screen, bool pushed);

// The branches in tab order: "/manage", "/plan", "/contents", "/write".
std::vector<shell::Route> branchRoutes(const ScreenPages &pages);
// The nineteen pushed routes in the root's order.
std::vector<shell::Route> pushedRoutes(const ScreenPages &pages);

// "/write" once onboarding is done, else "/onboarding".
QString initialLocation(bool onboardingDone);

// The router: the shell route (the branches inside `shell`) first, then the
// pushed routes in their order, no redirects.
// With a host, every page a route builds is placed inside it.
std::unique_ptr<shell::Router> buildRouter(const ScreenPages &pages, shell::ShellBuilder shell,
                                           const QString &initial, ai::AiHostPort *host = nullptr);

} // namespace tolvi::app
