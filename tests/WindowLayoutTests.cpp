// The window's layout in each of its states: no two visible widgets draw into the same place, no text is cut,
// and the "no Internet" overlay covers everything but its own words.
#include "TestSupport.h"

#include <map>
#include <typeinfo>

using namespace vmtest;

namespace
{
struct DrawnArea
{
    juce::String widget;
    juce::Rectangle<float> area; // in the component's coordinates
};

/** Where a label draws its text: the layout its look-and-feel draws (Graphics::drawFittedText), glyph by glyph. */
juce::GlyphArrangement labelGlyphs (juce::Label& label)
{
    auto& lookAndFeel = label.getLookAndFeel();
    const auto font = lookAndFeel.getLabelFont (label);
    const auto area = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), label.getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    return glyphs;
}

/** Where a text button draws its text, as LookAndFeel_V2::drawButtonText lays it out. */
juce::GlyphArrangement buttonGlyphs (juce::TextButton& button)
{
    const auto font = button.getLookAndFeel().getTextButtonFont (button, button.getHeight());
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int indent = juce::jmin (fontHeight, 2 + cornerSize / 2);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, button.getButtonText(), (float) indent, (float) yIndent, (float) (button.getWidth() - 2 * indent),
                          (float) (button.getHeight() - yIndent * 2), juce::Justification::centred, 2);
    return glyphs;
}

juce::String visibleCharacters (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n");
}

juce::String visibleCharacters (juce::GlyphArrangement glyphs)
{
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (! glyphs.getGlyph (i).isWhitespace())
            drawn += juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return drawn;
}

/** Adds a failure when the text lost characters (an ellipsis) or runs out of the widget or the window. */
void expectTextFits (const juce::String& widget, const juce::String& text, juce::GlyphArrangement glyphs,
                     juce::Rectangle<int> widgetBounds, juce::Rectangle<int> window)
{
    EXPECT_EQ (visibleCharacters (glyphs), visibleCharacters (text)) << widget << " cuts its text";
    const auto drawn = glyphs.getBoundingBox (0, -1, false) + widgetBounds.getPosition().toFloat();
    EXPECT_TRUE (widgetBounds.toFloat().expanded (0.5f).contains (drawn)) << widget << " runs out of its bounds " << widgetBounds.toString() << ": " << drawn.toString();
    EXPECT_TRUE (window.toFloat().expanded (0.5f).contains (drawn)) << widget << " runs out of the window: " << drawn.toString();
}

/** The bounding box of the pixels an image component draws (the logo's wordmark, not its transparent margin). */
juce::Rectangle<float> drawnImageArea (const juce::ImageComponent& component)
{
    const auto image = component.getImage();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int left = image.getWidth(), top = image.getHeight(), right = 0, bottom = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() > 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x + 1);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y + 1);
            }
    if (right <= left)
        return {};
    const auto toComponent = component.getImagePlacement().getTransformToFit (image.getBounds().toFloat(), component.getLocalBounds().toFloat());
    return juce::Rectangle<int> (left, top, right - left, bottom - top).toFloat().transformedBy (toComponent) + component.getPosition().toFloat();
}

std::map<const juce::Component*, juce::String> widgetNames (MainComponent& mc)
{
    return { { &mc.logoComponent, "logoComponent" },
             { &mc.editionLabel, "editionLabel" },
             { &mc.installButton, "installButton" },
             { &mc.updateButton, "updateButton" },
             { &mc.checkButton, "checkButton" },
             { &mc.copyButton, "copyButton" },
             { &mc.stopCheckButton, "stopCheckButton" },
             { &mc.versionNumberEditor, "versionNumberEditor" },
             { &mc.folderSwitchEditor, "folderSwitchEditor" },
             { &mc.stepLabel1, "stepLabel1" },
             { &mc.stepLabel2, "stepLabel2" },
             { &mc.stepLabel3, "stepLabel3" },
             { &mc.stepLabel4, "stepLabel4" },
             { &mc.runProgressBar, "runProgressBar" },
             { &mc.runProgressLabel, "runProgressLabel" },
             { &mc.speedLimitBox, "speedLimitBox" },
             { &mc.lineRateLabel, "lineRateLabel" },
             { &mc.noInternetRectangle, "noInternetRectangle" },
             { &mc.noInternetLabel, "noInternetLabel" } };
}

/** What each visible child draws, and where, compared pairwise:
    - a label: the box of the glyphs its look-and-feel lays out (an empty label draws nothing); an editable label,
      or one with a background, its whole bounds too, as it paints them and takes clicks there;
    - a button, the progress bar: their whole bounds (painted, and a click anywhere on a button presses it);
    - an image: the box of its non-transparent pixels as placed (the logo's margins are see-through).
    The "no Internet" overlay is opaque and as large as the window: what lies under it is covered and not compared,
    and nothing but its own words may be drawn over it. */
void expectNothingOverlaps (MainComponent& mc)
{
    const auto names = widgetNames (mc);
    const auto window = mc.getLocalBounds();
    const int overlayIndex = mc.getIndexOfChildComponent (&mc.noInternetRectangle);
    const bool overlayShown = mc.noInternetRectangle.isVisible();

    std::vector<DrawnArea> drawn;
    for (int i = 0; i < mc.getNumChildComponents(); ++i)
    {
        auto* child = mc.getChildComponent (i);
        if (! child->isVisible() || child == &mc.noInternetRectangle)
            continue;
        const auto found = names.find (child);
        const auto name = found != names.end() ? found->second : juce::String (typeid (*child).name());
        if (overlayShown && i < overlayIndex)
            continue;
        if (overlayShown && child != &mc.noInternetLabel)
            ADD_FAILURE() << name << " is drawn over the \"no Internet\" overlay";

        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            const bool paintsBox = label->isEditable() || ! label->findColour (juce::Label::backgroundColourId).isTransparent();
            if (paintsBox)
                drawn.push_back ({ name, label->getBounds().toFloat() });
            if (label->getText().isEmpty())
                continue;
            const auto glyphs = labelGlyphs (*label);
            expectTextFits (name, label->getText(), glyphs, label->getBounds(), window);
            if (! paintsBox)
                drawn.push_back ({ name, glyphs.getBoundingBox (0, -1, false) + label->getPosition().toFloat() });
        }
        else if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            expectTextFits (name, button->getButtonText(), buttonGlyphs (*button), button->getBounds(), window);
            drawn.push_back ({ name, button->getBounds().toFloat() });
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (child))
        {
            // its whole bounds, and every choice's text fits the box's own label beside the arrow, which then shows
            // the choice again
            const auto chosen = box->getText();
            for (auto* boxLabel : box->getChildren())
                if (auto* shown = dynamic_cast<juce::Label*> (boxLabel))
                {
                    for (int item = 0; item < box->getNumItems(); ++item)
                    {
                        shown->setText (box->getItemText (item), juce::dontSendNotification);
                        expectTextFits (name + " " + box->getItemText (item), box->getItemText (item), labelGlyphs (*shown),
                                        shown->getBounds() + box->getPosition(), window);
                    }
                    shown->setText (chosen, juce::dontSendNotification);
                }
            drawn.push_back ({ name, box->getBounds().toFloat() });
        }
        else if (auto* image = dynamic_cast<juce::ImageComponent*> (child))
        {
            drawn.push_back ({ name, drawnImageArea (*image) });
        }
        else
        {
            EXPECT_TRUE (window.contains (child->getBounds())) << name << " lies partly outside the window";
            drawn.push_back ({ name, child->getBounds().toFloat() });
        }
    }

    for (size_t a = 0; a < drawn.size(); ++a)
        for (size_t b = a + 1; b < drawn.size(); ++b)
            EXPECT_FALSE (drawn[a].area.intersects (drawn[b].area))
                << drawn[a].widget << " " << drawn[a].area.toString() << " and " << drawn[b].widget << " " << drawn[b].area.toString() << " overlap";
}

// The buttons' own handler hides them before it opens the folder chooser.
void hideMainChoicesAsAClickDoes (MainComponent& mc)
{
    hideMainChoices (&mc);
}
} // namespace

TEST (WindowLayout, NoTwoVisibleWidgetsOverlapInAnyState)
{
    DemoServer demo;
    // the run stays in its stages until the test ends it: its first chunk never arrives
    demo.server.setRule (firstChunkPath (demo), faultRule (velmarine::FaultRule::Kind::stall));
    DemoServer outdated;
    ASSERT_TRUE (writeText (outdated.software().getChildFile ("Version2.txt"), "InstallerV1.3\nV2.1\n0\n\n\nupdate allowed\n"));
    ASSERT_TRUE (outdated.software().getChildFile ("velMarineInstallerUpdaterSiliconMacV1.3.zip").replaceWithText ("a newer installer"));

    // A library path as long as users' are: the end of the run names it.
    TempFolder chosenRoot;
    const auto chosen = chosenRoot.file.getChildFile ("Samples Drive With A Rather Long Name/Orchestral Libraries 2026/Strings and Winds");
    ASSERT_TRUE (chosen.createDirectory());

    // a copy to take files from, as a backup on another disk is named
    TempFolder copyFolder;
    ASSERT_TRUE (copyFolder.file.getChildFile ("velMarine2 Premium").createDirectory());

    std::unique_ptr<MainComponent> plain, maintainer, successor;
    const auto marker = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Pm3xQv9TzR2w.rtf");
    const auto makeComponent = [&marker] (DemoServer& server, bool maintainerMode)
    {
        EXPECT_TRUE (maintainerMode ? marker.create().wasOk() : marker.deleteFile());
        auto mc = std::make_unique<MainComponent> (testSettings (server.server.baseUrl()));
        marker.deleteFile(); // only the constructor looks for it
        EXPECT_TRUE (waitForStartup (*mc));
        return mc;
    };

    struct State
    {
        const char* name;
        std::function<MainComponent*()> reach;
    };
    const State states[] = {
        { "start",
          [&]
          {
              plain = makeComponent (demo, false);
              EXPECT_TRUE (plain->checkButton.isVisible() && plain->updateButton.isVisible() && plain->installButton.isVisible()
                           && plain->copyButton.isVisible());
              return plain.get();
          } },
        { "start, a copy chosen",
          [&]
          {
              useCopySource (plain.get(), copyFolder.file.getChildFile ("velMarine2 Premium"));
              EXPECT_TRUE (plain->copyButton.getButtonText().contains ("velMarine2 Premium"));
              return plain.get();
          } },
        { "maintainer mode",
          [&]
          {
              maintainer = makeComponent (demo, true);
              EXPECT_TRUE (maintainer->checkButton.isVisible() && maintainer->versionNumberEditor.isVisible());
              return maintainer.get();
          } },
        { "check",
          [&]
          {
              hideMainChoicesAsAClickDoes (*maintainer);
              maintainer->checkProgress = std::make_unique<CheckProgressTicker> (*maintainer);
              showComment (maintainer.get(), "Checking every file of velMarine... 12.3 of 130.0 GB");
              EXPECT_TRUE (maintainer->stopCheckButton.isVisible());
              return maintainer.get();
          } },
        { "run",
          [&]() -> MainComponent*
          {
              maintainer->checkProgress = nullptr;
              startTestInstallation (*maintainer, chosen);
              const bool reached = pumpUntil ([&]
                                              {
                                                  return maintainer->installPhase >= instrumentDownloads && maintainer->installPhase <= soundDownloads;
                                              },
                                              60000);
              maintainer->stopTimer();
              EXPECT_TRUE (reached) << maintainer->stepLabel1.getText();
              // where the release names its sizes, the driver shows the whole run under the progress lines
              maintainer->runProgress.start (130LL * 1000 * 1000 * 1000, 0.0);
              maintainer->runProgress.update (12LL * 1000 * 1000 * 1000, 600.0);
              showRunProgress (maintainer.get());
              EXPECT_TRUE (maintainer->runProgressBar.isVisible());
              // the speed limit beside it, with the widest rate it may show and the widest progress line
              EXPECT_TRUE (maintainer->speedLimitBox.isVisible() && maintainer->lineRateLabel.isVisible());
              maintainer->lineRateLabel.setText ("now " + lineRateText (99.94e6 / 8.0), juce::dontSendNotification);
              maintainer->runProgressLabel.setText ("133119/133119MB, estimating the time left", juce::dontSendNotification);
              return reached ? maintainer.get() : nullptr;
          } },
        { "run, with a comment from the background job",
          [&]
          {
              showComment (maintainer.get(), "Violins Ensemble Sustain Legato con sordino, part sounds12 could not be unpacked.\nIt is downloaded again.");
              // the driver writes its lines again on its next ticks
              maintainer->startTimer (100);
              EXPECT_TRUE (pumpUntil ([&]
                                      {
                                          return maintainer->stepLabel3.getText().isNotEmpty() || maintainer->stepLabel4.getText().isNotEmpty();
                                      },
                                      30000));
              maintainer->stopTimer();
              return maintainer.get();
          } },
        { "no Internet",
          [&]
          {
              setNoInternetVisible (maintainer.get(), true);
              return maintainer.get();
          } },
        { "end, with entries left out",
          [&]
          {
              setNoInternetVisible (maintainer.get(), false);
              maintainer->turn.task = nullptr;
              stopTransfersInFlight (maintainer.get());
              if (maintainer->unzipThread != nullptr)
                  maintainer->unzipThread->waitForThreadToExit (-1);
              // a file of the user's under the library's name: the note says where the library went instead
              EXPECT_TRUE (chosen.getChildFile ("velMarine2 Standard").create().wasOk());
              maintainer->entriesLeftOut.sharedFolders = 11;
              maintainer->entriesLeftOut.unsafeValues = 7;
              velMarine_successfully_installed (maintainer.get());
              EXPECT_TRUE (maintainer->stepLabel3.getText().startsWith ("18 catalogue entries were left out"));
              EXPECT_TRUE (maintainer->stepLabel2.getText().contains ("velMarine2 Standard (2)"));
              return maintainer.get();
          } },
        { "end, already up to date",
          [&]
          {
              velMarine_up_to_date (maintainer.get());
              EXPECT_TRUE (maintainer->stepLabel2.getText().isNotEmpty());
              return maintainer.get();
          } },
        { "end, with a message",
          [&]
          {
              endRunWithMessage (maintainer.get(), "Couldn't move " + chosen.getFullPathName() + "/velMarine2 Standard for the update. The library is unchanged.\nInstallation cancelled");
              return maintainer.get();
          } },
        { "outdated installer, its successor fetched",
          [&]
          {
              successor = makeComponent (outdated, true);
              EXPECT_TRUE (pumpUntil ([&]
                                      {
                                          return successor->successorDownload != nullptr && successor->successorDownload->isFinished();
                                      },
                                      30000));
              EXPECT_EQ (successor->stepLabel1.getText(), "Installation cancelled");
              EXPECT_EQ (successor->stepLabel2.getText(), "velMarineInstallerUpdaterSiliconMacV1.3.zip is in your download directory.");
              juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
              return successor.get();
          } },
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE (state.name);
        auto* mc = state.reach();
        ASSERT_NE (mc, nullptr);
        expectNothingOverlaps (*mc);
        // VELMARINE_WINDOW_SHOTS=<folder>: a picture of each state, to look at what the comparison covered
        if (const auto shots = juce::SystemStats::getEnvironmentVariable ("VELMARINE_WINDOW_SHOTS", {}); shots.isNotEmpty())
        {
            juce::FileOutputStream out (juce::File (shots).getChildFile (juce::String (state.name).replaceCharacters (" ,\"", "__-") + ".png"));
            out.setPosition (0);
            out.truncate();
            EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (mc->createComponentSnapshot (mc->getLocalBounds()), out));
        }
    }
}
