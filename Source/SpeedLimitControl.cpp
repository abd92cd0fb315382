// The speed limit's control: the choices, the preference behind them, the cap on the run's transfer engine
// and the run's estimate, and the line's measured rate.
#include "SpeedLimitControl.h"

#include "MainComponent.h"
#include "RunLog.h"
#include "Unpack.h"

namespace
{
// A high-resolution counter rather than the wall clock, so a change of the system time doesn't
// distort the estimate or the measured rate.
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// Safe to repeat: without an engine only the estimate learns the cap, and a later tick brings it
// to an engine created since.
void applySpeedLimit (MainComponent* mc)
{
    const auto bytesPerSecond = bytesPerSecondOfMbit (mc->speedLimitMbit);
    if (mc->transferEngine != nullptr && mc->transferEngine->speedLimit() != bytesPerSecond)
        mc->transferEngine->setSpeedLimit (bytesPerSecond);
    mc->runProgress.setSpeedCap ((double) bytesPerSecond, nowSeconds());
}
} // namespace

void setUpSpeedLimitControl (MainComponent* mc)
{
    const auto& choices = speedLimitChoices();
    // Item ids are index + 1, since a ComboBox keeps id 0 for "nothing selected": the choice at
    // index 2 has id 3.
    for (int i = 0; i < choices.size(); ++i)
        mc->speedLimitBox.addItem (speedLimitChoiceText (choices[i]), i + 1);
    mc->speedLimitMbit = readSpeedLimitPreference (mc->settings.preferencesFile);
    // Silent, or onChange would write the preference just read back to disk. A value outside the
    // choices gives -1 + 1 = 0, so nothing is selected.
    mc->speedLimitBox.setSelectedId (choices.indexOf (mc->speedLimitMbit) + 1, juce::dontSendNotification);
    mc->speedLimitBox.onChange = [mc]
    {
        // No selection gives -1, which the range check turns away.
        const auto index = mc->speedLimitBox.getSelectedId() - 1;
        if (juce::isPositiveAndBelow (index, speedLimitChoices().size()))
            chooseSpeedLimit (mc, speedLimitChoices()[index]);
    };
    // right of the run's progress line, which leaves them the row's end
    mc->speedLimitBox.setBounds (376, 170, 120, 22);
    mc->lineRateLabel.setBounds (502, 172, 138, 18);
    mc->lineRateLabel.setFont (juce::Font (14.0f, juce::Font::plain));
    mc->lineRateLabel.setColour (juce::Label::textColourId, juce::Colours::darkgrey);
    // Added hidden; showSpeedLimitControl decides when both appear.
    mc->addChildComponent (mc->speedLimitBox);
    mc->addChildComponent (mc->lineRateLabel);
}

void chooseSpeedLimit (MainComponent* mc, int mbitPerSecond)
{
    if (! speedLimitChoices().contains (mbitPerSecond))
        return;
    mc->speedLimitMbit = mbitPerSecond;
    // Silent, because onChange itself leads here.
    mc->speedLimitBox.setSelectedId (speedLimitChoices().indexOf (mbitPerSecond) + 1, juce::dontSendNotification);
    // A failed write is only logged: the choice still holds for this run.
    if (mc->settings.preferencesFile != juce::File() && ! writeSpeedLimitPreference (mc->settings.preferencesFile, mbitPerSecond))
        writeStringToDisk (mc, "\nspeed limit not remembered in " + mc->settings.preferencesFile.getFullPathName());
    applySpeedLimit (mc);
    mc->lineRate.reset(); // the rate under the old cap is no measure of the new one
}

void showSpeedLimitControl (MainComponent* mc)
{
    const bool shown = mc->keepAwake != nullptr && ! mc->runEnded;
    mc->speedLimitBox.setVisible (shown);
    mc->lineRateLabel.setVisible (shown);
    if (! shown)
        return;
    applySpeedLimit (mc);
    if (mc->transferEngine != nullptr)
        mc->lineRate.add (mc->transferEngine->bytesTaken(), nowSeconds());
    // A negative rate means there is no measurement yet and blanks the label; 0.0 is still shown
    // as a rate.
    const auto rate = mc->lineRate.bytesPerSecond();
    mc->lineRateLabel.setText (rate < 0.0 ? juce::String() : "now " + lineRateText (rate), juce::dontSendNotification);
}
