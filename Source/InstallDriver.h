// The install driver: the phases of a run and their tick handlers.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

/** The three server folder names, as every click on a main button sets them. */
void setServerFolders (MainComponent*);
/** Hands a prepared update (or repair) to the driver: the update's first phase. */
void startDriverForUpdate (MainComponent*);
/** Starts the driver on a new installation, or on one that goes on where it was interrupted. */
void startDriverForInstallation (MainComponent*);

/** The tick handlers of the phases before and after the download stages, one for each InstallPhase: the list job,
    then the main package's download; the main package's download; its unpacking job; an update's preparation (the
    record written, the library moved in as the working folder); the old program items held aside before it goes on. */
void readListsThenFetchMainPackage (MainComponent*);
void watchMainPackageDownload (MainComponent*);
void watchMainPackageUnpacking (MainComponent*);
void prepareUpdate (MainComponent*);
void checkUpdateCleanUp (MainComponent*);
/** Starts the whole run's progress once the lists are read: the bytes the run will fetch, where the
    release manifest names the sizes. */
void startRunProgress (MainComponent*);
/** What every download of the run wrote so far, against that total; on every tick. */
void updateRunProgress (MainComponent*);
