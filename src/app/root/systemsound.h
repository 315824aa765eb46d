#pragma once

namespace tolvi::app {

// The system click and the light and medium haptic impulses that confirm a
// voice command. UI thread.
class SystemSound
{
public:
    virtual ~SystemSound() = default;
    virtual void click() = 0;
    virtual void lightImpact() = 0;
    virtual void mediumImpact() = 0;
};

// On the desktop the click is the window system's bell; a desktop has nothing
// to vibrate, so the impulses do nothing.
class DesktopSound : public SystemSound
{
public:
    void click() override;
    void lightImpact() override {}
    void mediumImpact() override {}
};

} // namespace tolvi::app
