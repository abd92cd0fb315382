// Waking the driver: only a driver that waits is woken, and only on the message thread, for as long as the
// component lives.
#include "DriverWake.h"

#include "MainComponent.h"

void wakeDriver (MainComponent* mc)
{
    // Only a driver that is waiting has its timer running; a held or ended run stays as it is.
    if (mc->isTimerRunning() && ! mc->runEnded)
        mc->timerCallback();
}

std::function<void()> driverWaker (MainComponent* mc)
{
    return [safe = mc->safeThis]
    {
        juce::MessageManager::callAsync ([safe]
                                         {
                                             if (safe != nullptr)
                                                 wakeDriver (safe.getComponent());
                                         });
    };
}
