// Keeping the computer awake while a run works: IOKit's power assertion on macOS, the framework's screen
// saver switch elsewhere.
#include "KeepAwake.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#if JUCE_MAC
 #include <IOKit/pwr_mgt/IOPMLib.h>
#endif

namespace
{
std::atomic<int> held { 0 };
}

KeepAwake::KeepAwake (const juce::String& reason)
{
#if JUCE_MAC
    // Idle sleep only: the display may still sleep, and a lid that is closed still sends the Mac to sleep.
    IOPMAssertionID id = 0;
    const auto name = reason.toCFString();
    if (IOPMAssertionCreateWithName (kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, name, &id) == kIOReturnSuccess)
        assertion = id;
    CFRelease (name);
#else
    juce::ignoreUnused (reason);
    if (held.load() == 0)
        juce::Desktop::setScreenSaverEnabled (false);
#endif
    ++held;
}

KeepAwake::~KeepAwake()
{
#if JUCE_MAC
    if (assertion != 0)
        IOPMAssertionRelease (assertion);
#endif
    if (--held == 0)
    {
#if ! JUCE_MAC
        juce::Desktop::setScreenSaverEnabled (true);
#endif
    }
}

bool KeepAwake::isHeld()
{
    return held.load() > 0;
}
