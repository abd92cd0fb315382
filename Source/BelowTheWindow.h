// Included last by every source file that doesn't work on the component: the formats, and below the driver the
// transfers, placement, the log and the checks of what arrived. Such a file reaches the window only through a
// RunReporter, so a header of the window or of the GUI framework among its includes fails the build here.
#pragma once

#if defined(JUCE_GUI_BASICS_H_INCLUDED) || defined(VELMARINE_MAIN_COMPONENT_H)
 #error "A file below the driver includes the GUI or MainComponent.h: it takes the log, a RunReporter and its inputs instead."
#endif
