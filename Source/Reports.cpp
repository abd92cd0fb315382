// The installation log, written from both threads, and the reports that end a run: installed,
// updated or already up to date.
#include "Reports.h"

#include "MainComponent.h"
#include "FilePlacement.h"
#include "KeptFiles.h"
#include "SystemCommand.h"
#include "Unpack.h"
#include "WindowTexts.h"
#include "WorkingFolderNames.h"

namespace
{
const char* const whatRests = "What rests?\n- Double click on velMarine2/Sonator_standalone/#velMarine Sonator\n   and drag #velMarine Sonator back into Sonator_standalone.\n- Double click on velMarine2/Arranger_standalone/#velMarine Arranger\n   and drag #velMarine Arranger back into Arranger_standalone.\n- Double click on install Sonator plugins.dmg and run the Plugin Installer.";

// The report's long text takes the width under the logo and the edition label, to the window's foot.
const juce::Rectangle<int> reportTextBounds { 40, 92, 600, 164 };

void showReportText (MainComponent* mc, const juce::String& text)
{
    showTextFittedInLabel (mc->stepLabel3, text, reportTextBounds, 16.0f);
}
} // namespace

void velMarine_successful (MainComponent* mc, juce::String message, bool folderMoved, bool showWhatRests)
{
    // The message and its note stay left of the logo and the edition label; the note may take three lines.
    mc->stepLabel1.setFont (juce::Font (16.0f, juce::Font::plain));
    mc->stepLabel1.setJustificationType (juce::Justification::centredLeft);
    mc->stepLabel1.setBounds (40, 12, 440, 22);
    mc->stepLabel2.setBounds (40, 36, 440, 54);
    mc->stepLabel2.setMinimumHorizontalScale (1.0f); // a long note takes more lines, not narrower letters
    mc->stepLabel4.setBounds (40, 90, 600, 20);
    hideMaintainerFields (mc);

    for (auto* label : { &mc->stepLabel1, &mc->stepLabel2, &mc->stepLabel3, &mc->stepLabel4 })
    {
        label->setColour (juce::Label::textColourId, juce::Colours::black);
        label->setText ({}, juce::dontSendNotification);
    }
    mc->stepLabel1.setText (message, juce::dontSendNotification);

    juce::ignoreUnused (folderMoved);

    showReportText (mc, showWhatRests ? juce::String (whatRests) : juce::String());
}

void velMarine_successfully_installed (MainComponent* mc)
{
    mc->keepAwake = nullptr;
    mc->runProgress.stop();
    showRunProgress (mc);
    // What stays kept is in the way of the release's items: it is named at the end, never deleted.
    juce::StringArray keptStay;
    if (const auto back = bringAllKeptFilesBack (mc->workingFolder, { mc->installedContents.get(), mc->libraryContents.get() }, &keptStay);
        back.failed())
        writeStringToDisk (mc, "\nkept files not back " + back.getErrorMessage());
    // once the kept files are back: until then the installed release's contents tell what was the release's
    if (! keepInstalledContents (mc->workingFolder, mc->libraryContents.get()))
        writeStringToDisk (mc, "\ninstalled contents not kept");

    mc->installationLog.close();
    // A library that lacks entries of the catalogue keeps the log that says which and why.
    const auto leftOut = mc->entriesLeftOut.summary();
    if (leftOut.isEmpty())
        juce::File (mc->workingFolder + workingLayout::log).deleteFile();

    const juce::String edition = editionName (editionOf (mc->installPremium));
    const auto tail = mc->libraryFolder.getLastCharacters (15);
    const juce::String editionPart = tail.containsIgnoreCase (edition) ? juce::String() : " " + edition;

    // Whatever stands under the library's name is the user's and stays: the library takes the next free name.
    const juce::File working (mc->workingFolder);
    const juce::File wantedFolder (mc->libraryFolder + editionPart);
    auto finalFolder = wantedFolder;
    bool folderMoved = renameWithoutReplacing (working, finalFolder);
    for (int suffix = 2; ! folderMoved && finalFolder.exists() && suffix < 100; ++suffix)
    {
        finalFolder = wantedFolder.getSiblingFile (wantedFolder.getFileName() + " (" + juce::String (suffix) + ")");
        folderMoved = renameWithoutReplacing (working, finalFolder);
    }

    // The record goes only once the library stands under its name: until then it says what the folder holds.
    mc->placedItems.reset();
    juce::File ((folderMoved ? finalFolder : working).getFullPathName() + workingLayout::placedItems).deleteFile();
    juce::File ((folderMoved ? finalFolder : working).getFullPathName() + workingLayout::repairItems).deleteFile();
    juce::File ((folderMoved ? finalFolder : working).getFullPathName() + workingLayout::updateRecord).deleteFile();

    if (leftOut.isEmpty())
        velMarine_successful (mc, mc->isUpdate ? "velMarine successfully updated!" : "velMarine successfully installed!",
                              folderMoved, true);
    else
        velMarine_successful (mc, juce::String (mc->isUpdate ? "velMarine updated" : "velMarine installed") + ", but not completely.",
                              folderMoved, true);

    // The library is complete but doesn't carry the expected name: the user must know where it is.
    const auto libraryPlace = folderMoved ? finalFolder.getFullPathName() : mc->workingFolder;
    if (! folderMoved)
        mc->stepLabel2.setText ("The library is in \"" + mc->workingFolder + "\": rename it to \"" + wantedFolder.getFileName()
                                    + "\".",
                                juce::dontSendNotification);
    else if (finalFolder != wantedFolder)
        mc->stepLabel2.setText ("\"" + wantedFolder.getFileName() + "\" already exists, so the library is in \"" + finalFolder.getFileName()
                                    + "\".",
                                juce::dontSendNotification);
    // the entries left out and the user's files still kept are said before "What rests?"
    juce::String notes;
    if (leftOut.isNotEmpty())
        notes << leftOut << "\nWhich and why: InstallationLogFile.txt in \"" << libraryPlace << "\".";
    if (! keptStay.isEmpty())
        notes << (notes.isEmpty() ? "" : "\n") << "Your files in the way of the release's stay in \"" << juce::String (workingLayout::keptFiles).substring (1)
              << "\" in the library: " << keptStay.joinIntoString (", ") << ".";
    if (mc->copySource != juce::File())
        notes << (notes.isEmpty() ? "" : "\n") << copyTallyText (mc->copyTally, bytesWrittenByDownloads());
    if (notes.isNotEmpty())
        showReportText (mc, notes + "\n\n" + whatRests);
}

void velMarine_up_to_date (MainComponent* mc)
{
    systemCommand (mc->libraryFolder + "/install Sonator plugins/#install Sonator plugins.app/Contents/MacOS/applet", {});
    velMarine_successful (mc, "velMarine already up to date.", true, false);
    mc->stepLabel2.setText ("Eventually run the Plugin Installer to update the VST plugins.", juce::dontSendNotification);
}
