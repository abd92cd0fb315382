// The transfers beside the driver's own ended at once, as a run stops or a stage goes out of step.
#pragma once

class MainComponent;

/** Ends every chunk transfer and every archive fetched ahead at once and deletes the files they had
    begun: none of them is a chunk or an archive the driver took. */
void stopTransfersInFlight (MainComponent*);
/** Ends the instrument archives fetched ahead, deletes what they had written and their folder. */
void stopArchivesAhead (MainComponent*);
