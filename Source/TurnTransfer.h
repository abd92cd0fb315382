// The driver's own transfer, the one at its turn in mc->turn (the main package, the archive of entryIndex): its
// restart, the length its answer announced and what that answer says. The window's transfers restart the same way.
#pragma once

#include "TransferInFlight.h"

#include <functional>
#include <memory>

class MainComponent;

/** A download task of the run's engine whose end wakes the driver. */
std::unique_ptr<velMarineDownloadTask> startTransfer (MainComponent*, const juce::String& url, const juce::File& target,
                                                      ResumePoint resume = {});

/** Starts the transfer again: where it broke when the server said which file it was sending (a validator) for
    its url, else from zero with its target deleted. Its old task goes first, so the file is closed. */
void restartTransfer (MainComponent*, TransferInFlight&);
/** The turn's transfer started again as restartTransfer does, the no-Internet overlay shown first when its last
    task ended without any answer from the server. True when the turn has a task again. */
bool reEstablishDownload (MainComponent*);
/** The turn's expected length from its task's answer, as far as one came. */
void takeExpectedLengthFromTask (MainComponent*);
/** Once a tick: the overlay follows the turn's answers, and a full disk ends the run (retrying can't help it). */
void watchServerAnswer (MainComponent*);
