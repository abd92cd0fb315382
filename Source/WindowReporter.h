// The window's side of RunReporter: what the layers below tell the user, shown in the component.
#pragma once

#include "RunReporter.h"

class MainComponent;

class WindowReporter final : public RunReporter
{
public:
    explicit WindowReporter (MainComponent& component) : mc (component) {}

    void comment (const juce::String& text) override;
    void noInternet (bool visible) override;
    void stepLine (const juce::String& text) override;
    void note (const juce::String& title, const juce::String& text) override;
    void warning (const juce::String& title, const juce::String& text) override;

private:
    MainComponent& mc;
};
