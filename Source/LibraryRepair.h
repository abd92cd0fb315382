// Check and repair of an installed library: the window's part of the check (its thread is LibraryCheckJob.h),
// and the repair run, an update that fetches only the items the check named.
#pragma once

#include "CatalogueLists.h"
#include "LibraryCheck.h"
#include "LibraryCheckJob.h"
#include "RepairItems.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <set>
#include <functional>
#include <optional>

class MainComponent;

/** While a check runs: how far it is, in the first line, twice a second, and the button that stops it. */
class CheckProgressTicker : private juce::Timer
{
public:
    explicit CheckProgressTicker (MainComponent&);
    ~CheckProgressTicker() override;

private:
    void timerCallback() override;
    MainComponent& mc;
};

/** The check button's work on a chosen folder: a library of the server's release is checked in the
    background (quick, or thorough), anything else is told why not. */
void startCheckOfFolder (MainComponent*, const juce::File& chosenFolder, CheckDepth);

/** On the message thread, once the check has ended: what it found, and the choices it leaves. */
void libraryCheckFinished (MainComponent*);

/** A repair run of the library: an update of the same release that fetches only these items (server files as
    the release manifest names them). False, with the reason shown, when the folder can't be repaired. */
bool startRepairOfFolder (MainComponent*, const juce::File& library, const std::set<juce::String>& items, bool premium);
