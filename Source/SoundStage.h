// The sound stage: the chunks fetched side by side straight into their groups' sounds folders.
#pragma once

class MainComponent;

/** Enters the sound stage (installPhase soundDownloads) once the archives are placed; then one tick of it. */
void prepareDownloadingSounds (MainComponent*);
void downloadingSounds (MainComponent*);
