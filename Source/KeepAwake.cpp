// Keeping the computer awake while a run works: IOKit's power assertion on macOS; elsewhere the X screen
// saver held off by a connection of the installer's own.
#include "KeepAwake.h"

#include <atomic>

#if JUCE_MAC
 #include <IOKit/pwr_mgt/IOPMLib.h>
#elif JUCE_LINUX
 #include <X11/Xlib.h>
 #include <dlfcn.h>
#endif

#include "BelowTheWindow.h"

namespace
{
std::atomic<int> held { 0 };

#if JUCE_LINUX
/** The screen saver extension's suspension, loaded as the framework loads it: without the library nothing is held. */
using SuspendScreenSaver = void (*) (Display*, Bool);

SuspendScreenSaver suspendScreenSaver()
{
    static const auto suspend = []
    {
        void* library = dlopen ("libXss.so.1", RTLD_NOW);
        return library != nullptr ? (SuspendScreenSaver) dlsym (library, "XScreenSaverSuspend") : nullptr;
    }();
    return suspend;
}
#endif
} // namespace

KeepAwake::KeepAwake (const juce::String& reason)
{
#if JUCE_MAC
    // Idle sleep only: the display may still sleep, and a lid that is closed still sends the Mac to sleep.
    IOPMAssertionID id = 0;
    const auto name = reason.toCFString();
    if (IOPMAssertionCreateWithName (kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, name, &id) == kIOReturnSuccess)
        assertion = id;
    CFRelease (name);
#elif JUCE_LINUX
    juce::ignoreUnused (reason);
    // A connection of its own, flushed at once: the framework's switch waits in its connection's buffer until
    // something else is sent, and the server ends a suspension with the connection that asked for it, also
    // when the process is killed.
    if (auto* suspend = suspendScreenSaver())
        if (auto* connection = XOpenDisplay (nullptr))
        {
            suspend (connection, True);
            XFlush (connection);
            display = connection;
        }
#else
    juce::ignoreUnused (reason);
#endif
    ++held;
}

KeepAwake::~KeepAwake()
{
#if JUCE_MAC
    if (assertion != 0)
        IOPMAssertionRelease (assertion);
#elif JUCE_LINUX
    if (auto* connection = static_cast<Display*> (display))
    {
        suspendScreenSaver() (connection, False);
        XCloseDisplay (connection);
    }
#endif
    --held;
}

bool KeepAwake::isHeld()
{
    return held.load() > 0;
}
