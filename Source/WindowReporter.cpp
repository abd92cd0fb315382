// The window's side of RunReporter: widgets belong to the message thread, so a worker's report is posted there.
#include "MainComponent.h"

void WindowReporter::comment (const juce::String& text)
{
    showComment (&mc, text);
}

void WindowReporter::noInternet (bool visible)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        setNoInternetVisible (&mc, visible);
    else
        showOverlayFromJob (&mc, visible);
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
