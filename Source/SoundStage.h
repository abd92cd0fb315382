// The sound stage: the chunks fetched side by side straight into their groups' sounds folders, and the
// transfers beside the driver's own ended at once when a run stops.
#pragma once

class MainComponent;

/** Enters the sound stage (installPhase soundDownloads) once the archives are placed; then one tick of it. */
void prepareDownloadingSounds (MainComponent*);
void downloadingSounds (MainComponent*);
/** Ends every chunk transfer and every archive fetched ahead at once and deletes the files they had
    begun: none of them is a chunk or an archive the driver took. */
void stopTransfersInFlight (MainComponent*);
/** Ends the instrument archives fetched ahead, deletes what they had written and their folder. */
void stopArchivesAhead (MainComponent*);
