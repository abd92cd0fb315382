// The installer window: construction of the component and its widgets, painting, the reveal of the
// main choices, the message line and the "no Internet" overlay.
#include "Window.h"

#include "MainComponent.h"
#include "BackgroundJob.h"
#include "LibraryRepair.h"
#include "SoundStage.h"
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

void makeMainWindowElementsVisible (MainComponent* mc)
{
    mc->addAndMakeVisible (mc->editionLabel);
    mc->addAndMakeVisible (mc->installButton);
    mc->addAndMakeVisible (mc->copyButton);
    if (isUpdateAllowed (mc->updatePermission))
    {
        mc->addAndMakeVisible (mc->updateButton);
        mc->addAndMakeVisible (mc->checkButton); // a repair is an update of the same release
    }
}

void hideMainChoices (MainComponent* mc)
{
    for (auto* button : { &mc->installButton, &mc->updateButton, &mc->checkButton, &mc->copyButton })
        button->setVisible (false);
}

void showComment (MainComponent* mc, juce::String text)
{
    // Background jobs report through here too; widgets belong to the message thread.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        auto safe = mc->safeThis;
        juce::MessageManager::callAsync ([safe, text]
                                         {
                                             // a report that arrives after the run ended must not hide why it ended
                                             if (safe != nullptr && ! safe->runEnded)
                                                 showComment (safe.getComponent(), text);
                                         });
        return;
    }

    // During a run the driver goes on writing its progress lines: the comment stands above them, left of the logo.
    const bool duringRun = mc->unzipThread != nullptr && ! mc->runEnded;
    mc->stepLabel1.setFont (juce::Font (duringRun ? 15.0f : 24.0f, juce::Font::plain));
    mc->stepLabel1.setJustificationType (juce::Justification::centredLeft);
    if (duringRun)
        mc->stepLabel1.setBounds (40, 6, 440, 62);
    else
        mc->stepLabel1.setBounds (100, 10, 300, 140);
    mc->stepLabel1.setText (text, juce::dontSendNotification);
    mc->stepLabel2.setText ({}, juce::dontSendNotification);
    mc->stepLabel3.setText ({}, juce::dontSendNotification);
    mc->stepLabel4.setText ({}, juce::dontSendNotification);
}

void setProgressGeometry (MainComponent* mc)
{
    // the line may come from a comment (a larger font) or from the end of an earlier check
    mc->stepLabel1.setFont (juce::Font (16.0f, juce::Font::plain));
    mc->stepLabel1.setJustificationType (juce::Justification::centredLeft);
    mc->stepLabel1.setBounds (40, 50, 500, 18);
    mc->stepLabel2.setBounds (40, 70, 600, 18);
    mc->stepLabel3.setBounds (40, 90, 600, 18);
    mc->stepLabel4.setBounds (40, 110, 600, 18);
    mc->runProgressBar.setBounds (40, 150, 600, 18);
    mc->runProgressLabel.setBounds (40, 172, 330, 18); // the speed limit's control takes the row's end
}

void showRunProgress (MainComponent* mc)
{
    const bool shown = mc->runProgress.isKnown() && ! mc->runEnded;
    if (shown)
    {
        mc->runProgressFraction = mc->runProgress.fraction();
        mc->runProgressLabel.setText (mc->runProgress.text(), juce::dontSendNotification);
    }
    mc->runProgressBar.setVisible (shown);
    mc->runProgressLabel.setVisible (shown);
    showSpeedLimitControl (mc);
}

void setStepTexts (MainComponent* mc, const juce::String& s1, const juce::String& s2, const juce::String& s3,
                   const juce::String& s4, int linesDone)
{
    juce::Label* lines[] = { &mc->stepLabel1, &mc->stepLabel2, &mc->stepLabel3, &mc->stepLabel4 };
    const juce::String texts[] = { s1, s2, s3, s4 };
    for (int i = 0; i < 4; ++i)
    {
        lines[i]->setColour (juce::Label::textColourId, i < linesDone ? juce::Colours::black : juce::Colours::grey);
        lines[i]->setText (texts[i], juce::dontSendNotification);
    }
}

void setNoInternetVisible (MainComponent* mc, bool visible)
{
    // The overlay covers the whole window: widgets added after it (the main choices at the reveal) stay under it.
    if (visible)
    {
        // While a run works it waits for the line by itself, keeping what it has: the overlay says so, for as long as it takes.
        const bool runWaits = mc->keepAwake != nullptr;
        mc->noInternetLabel.setFont (juce::Font (runWaits ? 40.0f : 48.0f, juce::Font::plain));
        mc->noInternetLabel.setText (runWaits ? "no Internet\nwaiting for the connection" : "no Internet", juce::dontSendNotification);
        mc->noInternetRectangle.toFront (false);
        mc->noInternetLabel.toFront (false);
    }
    mc->noInternetRectangle.setVisible (visible);
    mc->noInternetLabel.setVisible (visible);
}

void showOverlayFromJob (MainComponent* mc, bool visible)
{
    juce::MessageManager::callAsync ([safe = mc->safeThis, visible]
                                     {
                                         if (safe != nullptr)
                                             setNoInternetVisible (safe.getComponent(), visible);
                                     });
}

juce::Font runEndMessageFont()
{
    return juce::Font (15.0f, juce::Font::plain);
}

juce::Rectangle<int> runEndMessageBounds()
{
    // below the logo, across the width the hidden buttons leave free
    return { 40, 95, 600, 160 };
}

juce::String wrapTextToWidth (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray out;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        juce::String line;
        juce::String word;
        auto flushWord = [&]
        {
            if (font.getStringWidthFloat (line + word) <= width)
            {
                line += word;
            }
            else
            {
                if (line.isNotEmpty())
                    out.add (line.trimEnd());
                line = word;
                // a single name longer than the line is cut between letters
                while (font.getStringWidthFloat (line) > width && line.length() > 1)
                {
                    int fit = line.length() - 1;
                    while (fit > 1 && font.getStringWidthFloat (line.substring (0, fit)) > width)
                        --fit;
                    out.add (line.substring (0, fit));
                    line = line.substring (fit);
                }
            }
            word.clear();
        };

        // breaks are allowed after a blank and after a '/', so that long paths wrap at their folders
        for (auto p = paragraph.getCharPointer(); ! p.isEmpty(); ++p)
        {
            word += *p;
            if (*p == ' ' || *p == '/')
                flushWord();
        }
        flushWord();
        out.add (line.trimEnd());
    }
    return out.joinIntoString ("\n");
}

void hideMaintainerFields (MainComponent* mc)
{
    mc->versionNumberEditor.setVisible (false);
    mc->folderSwitchEditor.setVisible (false);
}

juce::Font showTextFittedInLabel (juce::Label& label, const juce::String& text, juce::Rectangle<int> bounds, float largestFontHeight)
{
    constexpr float smallestFontHeight = 9.0f;
    const auto area = label.getBorderSize().subtractedFrom (bounds.withZeroOrigin());
    juce::Font font (largestFontHeight, juce::Font::plain);
    juce::String wrapped;
    for (;;)
    {
        wrapped = wrapTextToWidth (text, font, (float) area.getWidth());
        const auto lines = juce::StringArray::fromLines (wrapped).size();
        if ((float) lines * font.getHeight() <= (float) area.getHeight() || font.getHeight() <= smallestFontHeight)
            break;
        font.setHeight (font.getHeight() - 0.5f);
    }
    label.setFont (font);
    label.setBounds (bounds);
    label.setJustificationType (juce::Justification::topLeft);
    label.setText (wrapped, juce::dontSendNotification);
    return font;
}

void endRunWithMessage (MainComponent* mc, const juce::String& text)
{
    mc->stopTimer();
    mc->runEnded = true;
    mc->keepAwake = nullptr;
    hideMaintainerFields (mc);  // the message takes the window's lower part
    showRunProgress (mc);       // a run that ended shows why, not a bar that stopped
    stopTransfersInFlight (mc); // a run that ends fetches nothing more

    const auto font = runEndMessageFont();
    const auto bounds = runEndMessageBounds();
    mc->stepLabel1.setFont (font);
    mc->stepLabel1.setBounds (bounds);
    mc->stepLabel1.setJustificationType (juce::Justification::topLeft);
    mc->stepLabel1.setColour (juce::Label::textColourId, juce::Colours::black);
    mc->stepLabel1.setText (wrapTextToWidth (text, font, (float) (bounds.getWidth() - mc->stepLabel1.getBorderSize().getLeftAndRight())),
                            juce::dontSendNotification);
    for (auto* label : { &mc->stepLabel2, &mc->stepLabel3, &mc->stepLabel4 })
        label->setText ({}, juce::dontSendNotification);
}
