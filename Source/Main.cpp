// The application object and its one window, whose content is the installer component.
#include "MainComponent.h"

#include <iostream>

#if VELMARINE_TEST_CERTIFICATE_AUTHORITY
 #error "the installer trusts only the system's certificate store: the test build's door must not reach it"
#endif

#if JUCE_LINUX
 #include <X11/Xlib.h>

// An X server without a window manager lacks the ICCCM atoms that the framework looks up with
// only-if-exists; it then sends property requests for atom 0 and X ends the process at the first
// dialog. Interning them on a connection held open for the program's life keeps them in place.
static void prepareDisplayForDialogs()
{
    if (auto* display = XOpenDisplay (nullptr))
        for (auto* name : { "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
            XInternAtom (display, name, False);
}
#else
static void prepareDisplayForDialogs() {}
#endif

class velMarineInstallerApplication : public juce::JUCEApplication
{
public:
    velMarineInstallerApplication() = default;
    ~velMarineInstallerApplication() override = default;

    const juce::String getApplicationName() override { return "velMarineInstaller"; }
    const juce::String getApplicationVersion() override { return applicationVersionText(); }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        prepareDisplayForDialogs();
        auto settings = installerSettingsFromEnvironment();
        if (settings.error.isNotEmpty())
            std::cerr << "velMarineInstaller: " << settings.error << std::endl;

        mainWindow.reset (new MainWindow (getApplicationName(), settings));
    }

    void shutdown() override { mainWindow = nullptr; }

    void anotherInstanceStarted (const juce::String&) override {}

    void systemRequestedQuit() override { quit(); }

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (juce::String name, const InstallerSettings& settings)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                  juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new MainComponent (settings), true);
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);

            // Dialogs opened while the component was being built (no connection, an outdated
            // installer) must not end up behind the window that appears after them.
            juce::MessageManager::callAsync ([]
                                             {
                                                 juce::ModalComponentManager::getInstance()->bringModalComponentsToFront();
                                             });
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (velMarineInstallerApplication)
