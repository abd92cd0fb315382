// Waking the driver at once when a download or a job ends, rather than at its next timer tick.
#pragma once

#include <functional>

class MainComponent;

/** A tick now, for a driver that waits for a download or a job that has just ended. */
void wakeDriver (MainComponent*);
/** Posts wakeDriver to the message thread from any thread, for as long as the component lives. */
std::function<void()> driverWaker (MainComponent*);
