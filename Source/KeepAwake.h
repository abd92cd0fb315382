// Keeping the computer awake while a run works: a run takes hours, and an idle sleep would stop it.
#pragma once

#include <juce_core/juce_core.h>

/** While one lives the system doesn't go to sleep when idle (macOS: a power assertion; on Linux the X screen
    saver is held off, which a desktop takes as activity). Made and ended on the message thread. */
class KeepAwake
{
public:
    explicit KeepAwake (const juce::String& reason);
    ~KeepAwake();

    /** Whether any is held now. */
    static bool isHeld();

private:
#if JUCE_MAC
    juce::uint32 assertion = 0; // the power assertion's id; 0: none
#else
    void* display = nullptr; // the X connection that holds the screen saver off; null: none
#endif
    JUCE_DECLARE_NON_COPYABLE (KeepAwake)
};
