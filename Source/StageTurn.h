// An archive stage's entry at its turn: its download restarted until whole, then handed to the background job.
#pragma once

class MainComponent;
struct Stage;

/** The handToJob stage's own entry: passes over, begins the entry at its turn, restarts its download
    and hands the archive to the background job. False when the tick ends here. */
bool watchTurn (MainComponent*, const Stage&);
