// What the window shows: the reveal of the main choices, the four progress lines and the run's bar, the message
// that ends a run and the "no Internet" overlay. Widgets belong to the message thread: a worker's change is posted.
#include "WindowTexts.h"

#include "MainComponent.h"
#include "StopTransfers.h"
#include "SpeedLimitControl.h"
#include "VersionFile.h"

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
