// The speed limit's control beside the run's progress: the cap the user chose, remembered for the next run,
// and the line's measured rate beside it.
#pragma once

class MainComponent;

/** Fills the choices and selects the remembered one; from the component's constructor. */
void setUpSpeedLimitControl (MainComponent*);
/** The user's choice, in Mbit/s (0: full speed): applied to the run's transfers at once and remembered. */
void chooseSpeedLimit (MainComponent*, int mbitPerSecond);
/** Shows the control while a run works (hidden otherwise), applies the cap to the run's transfer engine and
    writes the line's measured rate; on every tick of the driver and wherever the run's progress is shown. */
void showSpeedLimitControl (MainComponent*);
