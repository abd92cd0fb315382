// The component's installation log: the run's log in its working folder, written through InstallationLog.
#include "RunLog.h"

#include "MainComponent.h"
#include "WorkingFolderNames.h"

void openInstallationLog (MainComponent* mc)
{
    mc->installationLog.open (juce::File (mc->workingFolder + workingLayout::log));
}

void writeStringToDisk (MainComponent* mc, juce::String text)
{
    writeStringToDisk (mc->installationLog, text);
}
