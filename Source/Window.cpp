// The installer window's lifetime: the component's construction with its widgets, its painting and its end, which
// stops whatever still runs before the widgets go. Its members are declared in MainComponent.h; what the window
// shows during a run is WindowTexts.h.
#include "MainComponent.h"
#include "WindowTexts.h"
#include "StopTransfers.h"
#include "BackgroundThread.h"
#include "LibraryRepair.h"
#include "SpeedLimitControl.h"
#include "StartupChecks.h"
#include "Unpack.h"
#include "UserActions.h"
#include "velMarineImages.h"

namespace
{
const juce::Colour backgroundColour (0xFFFFFFDD);
}

void noInternetRectangle::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

MainComponent::MainComponent() : MainComponent (installerSettingsFromEnvironment())
{
}

MainComponent::MainComponent (const InstallerSettings& s) : settings (s)
{
    safeThis = this;
    isPremium = settings.isPremium;
    downloadServerBaseUrl = settings.downloadServerBaseUrl;

    // A refused configuration sends no request at all; the window tells which setting is wrong.
    const bool configurationGood = settings.error.isEmpty();
    if (configurationGood)
        initializeMain1 (this);
    else
        showComment (this, settings.error);

    editionLabel.setFont (juce::Font (14.0f, juce::Font::plain));
    editionLabel.setBounds (512, 71, 500, 16);
    editionLabel.setText (editionName (editionOf (isPremium)), juce::dontSendNotification);
    editionLabel.setColour (juce::Label::textColourId, juce::Colours::black);

    installButton.setBounds (170, 170, 340, 40);
    installButton.setButtonText ("Click here to install velMarine");
    installButton.addListener (this);
    installButton.setAlwaysOnTop (true);

    updateButton.setBounds (170, 100, 340, 40);
    updateButton.setButtonText ("Click here to update an existing velMarine");
    updateButton.addListener (this);
    updateButton.setAlwaysOnTop (true);

    // beside the update button, clear of the maintainer fields under the install button
    checkButton.setBounds (520, 100, 150, 40);
    checkButton.setButtonText ("Check an existing velMarine");
    checkButton.addListener (this);
    checkButton.setAlwaysOnTop (true);

    // beside the install button: a copy the next run may take files from
    copyButton.setBounds (520, 170, 150, 40);
    copyButton.setButtonText ("Use a copy you have");
    copyButton.addListener (this);
    copyButton.setAlwaysOnTop (true);

    // a check runs with the main buttons hidden: it takes the install button's place
    stopCheckButton.setBounds (170, 170, 340, 40);
    stopCheckButton.setButtonText ("Stop the check");
    stopCheckButton.addListener (this);
    stopCheckButton.setAlwaysOnTop (true);

    logoImage = juce::ImageCache::getFromMemory (images::velMarine_png, images::velMarine_pngSize);
    logoComponent.setImage (logoImage);
    logoComponent.setBounds (480, 10, 200, 80);
    addAndMakeVisible (logoComponent);

    // A comment shown during start-up (an outdated installer, a refused setting) keeps its place.
    const bool keepFirstLine = stepLabel1.getText().isNotEmpty();
    juce::Label* lines[] = { &stepLabel1, &stepLabel2, &stepLabel3, &stepLabel4 };
    for (int i = 0; i < 4; ++i)
    {
        if (i == 0 && keepFirstLine)
        {
            stepLabel1.setColour (juce::Label::textColourId, juce::Colours::darkgrey);
            addAndMakeVisible (stepLabel1);
            continue;
        }
        lines[i]->setFont (juce::Font (16.0f, juce::Font::plain));
        lines[i]->setText ({}, juce::dontSendNotification);
        lines[i]->setColour (juce::Label::textColourId, juce::Colours::darkgrey);
        if (i > 0)
            lines[i]->setBounds (40, 70 + 20 * (i - 1), 600, 18);
        addAndMakeVisible (*lines[i]);
    }

    setUpMaintainerMode (this);

    runProgressBar.setPercentageDisplay (true);
    runProgressLabel.setFont (juce::Font (14.0f, juce::Font::plain));
    runProgressLabel.setColour (juce::Label::textColourId, juce::Colours::darkgrey);
    // children before the overlay, so that the overlay covers them when it shows
    addChildComponent (runProgressBar);
    addChildComponent (runProgressLabel);
    setUpSpeedLimitControl (this);

    noInternetRectangle.setBounds (0, 0, 680, 260);
    addChildComponent (noInternetRectangle);
    noInternetLabel.setFont (juce::Font (48.0f, juce::Font::plain));
    noInternetLabel.setBounds (0, 0, 600, 260);
    noInternetLabel.setText ("no Internet", juce::dontSendNotification);
    noInternetLabel.setColour (juce::Label::textColourId, juce::Colours::darkgrey);
    noInternetLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (noInternetLabel);

    setSize (680, 260);
}

MainComponent::~MainComponent()
{
    stopTimer();

    // Start-up fetches end first: an outcome they post later finds no component and goes nowhere.
    versionFileFetch = nullptr;
    successorDownload = nullptr;
    checkProgress = nullptr;
    libraryCheck = nullptr;

    // The background job reads and writes this component: ask it to stop between its steps and wait.
    if (unzipThread != nullptr)
    {
        unzipThread->signalThreadShouldExit();
        unzipThread->notify(); // cuts short the pause between two attempts of a list download
        unzipThread->waitForThreadToExit (-1);
    }

    turn.task = nullptr;
    stopTransfersInFlight (this);
    transferEngine = nullptr; // the last holder: the engine's thread ends here
    alertWindow = nullptr;
    folderChooser = nullptr;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void MainComponent::resized()
{
}
