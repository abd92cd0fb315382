// The instrument and big-instrument stages: the descriptions the stage loop runs them by, one tick each.
#pragma once

class MainComponent;

/** One tick of the instrument stage (installPhase instrumentDownloads), or of the big-instrument stage. */
void downloadingInstruments (MainComponent*);
void downloadingBigInstruments (MainComponent*);
