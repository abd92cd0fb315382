// The window's side of RunReporter: widgets belong to the message thread, so a worker's report is posted there.
#include "WindowReporter.h"

#include "MainComponent.h"
#include "WindowTexts.h"

// The markers BelowTheWindow.h refuses: were the framework or the component's header to stop defining them, the
// guard would let a GUI include below the driver through unseen.
#if ! defined(JUCE_GUI_BASICS_H_INCLUDED) || ! defined(VELMARINE_MAIN_COMPONENT_H)
 #error "The GUI framework's or the component's header no longer defines the marker BelowTheWindow.h looks for."
#endif

void WindowReporter::comment (const juce::String& text)
{
    showComment (&mc, text);
}

void WindowReporter::noInternet (bool visible)
{
    showOverlayFromJob (&mc, visible);
}

void WindowReporter::stepLine (const juce::String& text)
{
    juce::MessageManager::callAsync ([safe = mc.safeThis, text]
                                     {
                                         // a run that ended shows why, and nothing posted later replaces it
                                         if (safe != nullptr && ! safe->runEnded)
                                             safe->stepLabel1.setText (text, juce::dontSendNotification);
                                     });
}

void WindowReporter::note (const juce::String& title, const juce::String& text)
{
    const auto show = [title, text]
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, text);
    };
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        show();
    else
        juce::MessageManager::callAsync (show);
}

void WindowReporter::warning (const juce::String& title, const juce::String& text)
{
    juce::MessageManager::callAsync ([title, text]
                                     {
                                         juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, "");
                                     });
}

std::unique_ptr<RunReporter> makeWindowReporter (MainComponent& mc)
{
    return std::make_unique<WindowReporter> (mc);
}
