// The user's actions on a chosen folder (checks, free space, hand-over to the driver), the password
// prompt with its sudo commands against a fake sudo, and the maintainer mode.
#include "Publish.h"
#include "TestSupport.h"

#include <algorithm>

using namespace vmtest;

namespace
{
// The real home folder as JUCE reports it. The plug-in state files and the maintainer marker are
// created and removed here, not below a test's temporary folder, so tests that use them share this
// state.
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

/** Every file and folder below a folder, to show that a refused action changed nothing. */
juce::StringArray listing (const juce::File& folder)
{
    // Holds names relative to the folder, so two listings of the same folder can be compared
    // directly. File contents are not part of it: a file rewritten under its old name gives the
    // same listing.
    juce::StringArray all;
    // Links are listed but not followed, so nothing outside the folder gets into the result.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        all.add (f.getRelativePathFrom (folder));
    // The order in which the file system returns entries isn't fixed; without sorting, two
    // listings of an unchanged folder could compare unequal.
    all.sort (false);
    return all;
}

// Builds the small set of folders and files that these tests use as a library. The version file's
// text decides which release it is: "V2.1\tdemo" is read back as 2.1. An empty text leaves the
// version file out, which the V1.x case below relies on.
void makeLibrary (const juce::File& folder, const juce::String& versionFileText = "V2.1\tdemo")
{
    for (auto* item : { "Sonator_maxmsp", "Arranger_maxmsp", "Arranger_standalone", "Sonator_standalone", "data" })
        folder.getChildFile (item).createDirectory();
    writeText (folder.getChildFile ("velMarine learn.htm"), "learn");
    if (versionFileText.isNotEmpty())
        writeText (folder.getChildFile ("velMarine Version.txt"), versionFileText);
}
} // namespace

// Checks the state right after the call returns. The test never runs the message loop between
// start and stopTimer, so no timer tick has happened and what it finds was set by
// startInstallationInFolder itself.
TEST (UserActions, InstallStartsTheDriverWithTheRunsRecordAndNothingElse)
{
    TempFolder chosen;
    auto mc = makeIdleComponent();
    // A password already present is what keeps the prompt away; the null alertWindow expected at
    // the end depends on this line.
    mc->adminPassword = "asked before";
    startInstallationInFolder (mc.get(), chosen.file);

    EXPECT_EQ (mc->libraryFolder, chosen.path() + "/velMarine2 Standard");
    EXPECT_EQ (mc->workingFolder, chosen.path() + "/incomplete velMarine do not use");
    EXPECT_EQ (mc->installPhase, listsAndMainPackageStart);
    EXPECT_TRUE (mc->isTimerRunning());
    ASSERT_NE (mc->unzipThread, nullptr);
    EXPECT_EQ (mc->unzipThread->installer, mc.get());
    // The driver must not tick during the checks that follow, since its first step would add to
    // the folder that is about to be listed.
    mc->stopTimer();
    // Before anything else, the working folder and its record: whatever stops the run, the next one continues it.
    EXPECT_EQ (listing (chosen.file), juce::StringArray ({ "incomplete velMarine do not use", "incomplete velMarine do not use/velMarine update in progress.txt" }));
    UpdateRecord record;
    ASSERT_TRUE (readUpdateRecord (juce::File (mc->workingFolder), record));
    EXPECT_TRUE (record.installation);
    EXPECT_FALSE (record.pluginsRemoved);
    EXPECT_EQ (record.libraryName, "velMarine2 Standard");
    // The stage tells a later run where to continue. At this point it names the package, whereas
    // the record in the next test, from a run that had reached the sounds, says "content".
    EXPECT_EQ (record.stage, "package");
    EXPECT_FALSE (mc->installPremium);
    EXPECT_EQ (mc->alertWindow, nullptr); // a password given before is not asked again
}

// Runs six combinations, two states of the plug-ins by three buttons, on the same prepared folder.
// The state is written by hand rather than by killing a run, so the record's fields have to agree
// with the files: version 2.1 stands in the version file, in the record and in the component.
TEST (UserActions, AnInterruptedInstallationIsContinuedAndAsksForThePasswordOnlyIfThePlugInsWereNotRemoved)
{
    // What a kill in the sound stage leaves: the record, the new release's program items and version file,
    // and a group with sounds. Whichever button the user takes on it, the run goes on without a box that
    // advises deleting or renaming anything, and asks for the password only where the old plug-ins remain.
    enum class Button
    {
        installOnTheParent,
        updateOnTheWorkingFolder,
        updateOnTheFolderRenamedToTheLibrarysName
    };
    for (const bool pluginsRemoved : { false, true })
        for (const auto button : { Button::installOnTheParent, Button::updateOnTheWorkingFolder, Button::updateOnTheFolderRenamedToTheLibrarysName })
        {
            SCOPED_TRACE (juce::String (pluginsRemoved ? "plug-ins removed, " : "plug-ins kept, ") + juce::String ((int) button));
            TempFolder parent;
            const auto working = parent.file.getChildFile ("incomplete velMarine do not use");
            makeLibrary (working);
            writeText (working.getChildFile ("data/groups/brass/horns/horn in f/sounds/chunk-0"), "a chunk that had arrived");
            UpdateRecord record;
            record.libraryName = "velMarine2 Standard";
            record.stage = "content";
            record.versionNew = 2.1;
            record.installedFrom = 2.1;
            record.installation = true;
            record.pluginsRemoved = pluginsRemoved;
            // The layout constant's first character is dropped to get a path relative to the
            // working folder. JUCE's getChildFile takes an absolute path as it stands instead of
            // looking below the folder.
            ASSERT_TRUE (writeText (working.getChildFile (juce::String (workingLayout::updateRecord).substring (1)), formatUpdateRecord (record)));
            // Taken before the leftover next version of the record is written. The comparison at
            // the end therefore holds only if the continuation has removed that leftover.
            const auto before = listing (parent.file);
            // a kill while the record was written leaves its next version beside it: the continuation removes it
            writeText (working.getChildFile ("velMarine update in progress.txt.velMarine download"), "run=inst");

            auto mc = makeIdleComponent();
            mc->versionNew = 2.1; // the server still offers the release being installed
            // Called after versionNew is set and before the run starts, the same order the
            // maintainer test uses when it changes the folder switch.
            setServerFolders (mc.get());
            const auto renamed = parent.file.getChildFile ("velMarine2 Standard");
            if (button == Button::installOnTheParent)
                startInstallationInFolder (mc.get(), parent.file);
            else if (button == Button::updateOnTheWorkingFolder)
                startUpdateOfFolder (mc.get(), working);
            else
            {
                // Stands for a user who renamed the folder by hand. The parent's listing is later
                // compared with the one taken before this move, so the continuation has to move
                // the folder back.
                ASSERT_TRUE (working.moveFileTo (renamed));
                startUpdateOfFolder (mc.get(), renamed);
            }
            mc->stopTimer();

            // Resuming is true while isUpdate stays false, also for the two rounds started through
            // the update function: the record's installation flag decides what kind of run
            // continues, not the button.
            EXPECT_TRUE (mc->resumingUpdate);
            EXPECT_FALSE (mc->isUpdate);
            EXPECT_EQ (mc->installPhase, listsAndMainPackageStart);
            EXPECT_EQ (mc->workingFolder, working.getFullPathName());
            // The final name comes from the record's libraryName, placed in the working folder's
            // parent. The variable serves as the expected path in all three button cases, though a
            // folder of that name is created only in the third.
            EXPECT_EQ (mc->libraryFolder, renamed.getFullPathName());
            EXPECT_FALSE (mc->runEnded) << mc->stepLabel1.getText();
            // A component may still hold an alert window that has been answered, so a non-null
            // pointer alone doesn't prove a prompt; it also has to be modal.
            const bool prompted = mc->alertWindow != nullptr && mc->alertWindow->isCurrentlyModal();
            EXPECT_EQ (prompted, ! pluginsRemoved);
            // no other box: none says delete or rename
            auto& desktop = juce::Desktop::getInstance();
            // Looks through the desktop's windows because a box need not belong to the component's
            // alertWindow member. With the plug-ins already removed that member is expected to
            // hold no modal prompt, and a visible alert from elsewhere fails the comparison.
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isVisible())
                {
                    EXPECT_EQ (alert, mc->alertWindow.get()) << alert->getName();
                }
            // nothing else moved or went: a folder renamed by hand is back under the working folder's name
            EXPECT_EQ (listing (parent.file), before);
            // An alert left open would still be on the desktop when the next combination scans it.
            dismissDialogs();
        }
}

// Each case prepares a folder, starts an action on it and expects a refusal: the given label text,
// no timer, no unzip thread and an unchanged listing. To add a refusal, add a row; update rows
// must put the chosen folder at "lib", because the loop passes that name.
TEST (UserActions, RefusedFoldersChangeNothing)
{
    struct Case
    {
        const char* name;
        bool update;
        // Fills the empty chosen folder. It runs before the listing is taken, so what it creates
        // counts as the state that has to survive.
        std::function<void (const juce::File& chosen)> prepare;
        const char* boxTitle; // empty: no box
        const char* comment;
    };
    const Case cases[] = {
        { "install: working folder exists", false, [] (const juce::File& c)
          {
              c.getChildFile ("incomplete velMarine do not use").createDirectory();
          },
          "Duplicate folder name 'incomplete velMarine do not use'", "Installation cancelled" },
        { "install: folder of the library's name that is no library", false, [] (const juce::File& c)
          {
              c.getChildFile ("velMarine2 Standard/mine.txt").create();
          },
          "Duplicate folder name 'velMarine2 Standard'", "Installation cancelled" },
        { "install: a library is already there", false, [] (const juce::File& c)
          {
              makeLibrary (c.getChildFile ("velMarine2 Standard"));
          },
          "There is already a velMarine library in 'velMarine2 Standard'", "Installation cancelled" },
        { "update: no library", true, [] (const juce::File& c)
          {
              c.getChildFile ("lib/mine.txt").create();
          },
          "This seems not to be a velMarine folder.\nPlease restart InstallerUpdater and select a velMarine folder\nor install a new velMarine2", "Installation cancelled" },
        { "update: working folder exists", true, [] (const juce::File& c)
          {
              // The library itself is fine here. The refusal comes from its neighbour: an update
              // looks for the working folder beside the library, in the library's parent.
              makeLibrary (c.getChildFile ("lib"));
              c.getChildFile ("incomplete velMarine do not use").createDirectory();
          },
          "Duplicate folder name 'incomplete velMarine do not use'", "Installation cancelled" },
        { "install: working folder holds a library but no record", false, [] (const juce::File& c)
          {
              // With a library inside but no record there is nothing to continue from, so this is
              // refused with another title than the empty working folder of the first case.
              makeLibrary (c.getChildFile ("incomplete velMarine do not use"));
          },
          "'incomplete velMarine do not use' holds a velMarine library", "Installation cancelled" },
        { "install: folder of the library's name holds only part of a library", false, [] (const juce::File& c)
          {
              // File::create makes the missing parent folders too, so this one line yields a lone
              // sound chunk deep in the tree. That is enough to be called a library, unlike the
              // "mine.txt" case, which gets the duplicate name box.
              c.getChildFile ("velMarine2 Standard/data/groups/brass/horns/horn in f/sounds/chunk").create();
          },
          "There is already a velMarine library in 'velMarine2 Standard'", "Installation cancelled" },
        { "update: working folder holds a library whose record is damaged", true, [] (const juce::File& c)
          {
              makeLibrary (c.getChildFile ("lib"));
              const auto working = c.getChildFile ("incomplete velMarine do not use");
              makeLibrary (working);
              // The record's library name leads out of the folder. The expected title is the same
              // as for a working folder with no record at all, so a record that can't be accepted
              // counts as none.
              writeText (working.getChildFile ("velMarine update in progress.txt"), "velMarine interrupted update\nlibrary=../x\n");
          },
          "'incomplete velMarine do not use' holds a velMarine library", "Installation cancelled" },
        { "update: V1.x library", true, [] (const juce::File& c)
          {
              // The empty string makes makeLibrary skip the version file, which is how a V1.x
              // library looks to the updater. This refusal appears in the label and names no box.
              makeLibrary (c.getChildFile ("lib"), {});
          },
          "", "You cannot update velMarine V1.x to V2 using this installer" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder chosen;
        c.prepare (chosen.file);
        const auto before = listing (chosen.file);

        auto mc = makeIdleComponent();
        // Higher than the 2.1 that makeLibrary writes. With an equal version the update cases
        // could end as already up to date and would not reach the refusal they are meant to show.
        mc->versionNew = 2.2;
        // Set by hand because the test calls the start functions directly, without a click on
        // either button.
        mc->isUpdate = c.update;
        if (c.update)
            startUpdateOfFolder (mc.get(), chosen.file.getChildFile ("lib"));
        else
            startInstallationInFolder (mc.get(), chosen.file);

        if (juce::String (c.boxTitle).isNotEmpty())
        {
            EXPECT_NE (findAlert (c.boxTitle), nullptr);
        }
        EXPECT_EQ (mc->stepLabel1.getText(), c.comment);
        // A refusal has to come before the hand-over to the driver: a running timer or an existing
        // unzip thread would mean work could still begin after the folder was rejected.
        EXPECT_FALSE (mc->isTimerRunning());
        EXPECT_EQ (mc->unzipThread, nullptr);
        EXPECT_EQ (listing (chosen.file), before);
        dismissDialogs();
    }
}

// An update on a library of the offered version downloads nothing but still starts the plug-in
// installer found in the library. A shell script takes the installer's place and leaves a file
// behind as proof that it ran.
TEST (UserActions, CurrentLibraryRunsThePlugInInstallerAndReportsUpToDate)
{
    TempFolder chosen;
    const auto library = chosen.file.getChildFile ("velMarine2");
    makeLibrary (library, "V2.2\tdemo");
    const auto applet = library.getChildFile ("install Sonator plugins/#install Sonator plugins.app/Contents/MacOS/applet");
    ASSERT_TRUE (applet.getParentDirectory().createDirectory());
    // The script finds its own folder through $0, so ran.txt lands beside the applet whatever the
    // working directory of the process that starts it.
    ASSERT_TRUE (writeText (applet, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran.txt\"\n"));
    ASSERT_TRUE (applet.setExecutePermission (true));

    auto mc = makeIdleComponent();
    // Equal to the "V2.2" in the version file, the case in which there is nothing to update.
    mc->versionNew = 2.2;
    mc->isUpdate = true;
    startUpdateOfFolder (mc.get(), library);

    EXPECT_EQ (mc->stepLabel1.getText(), "velMarine already up to date.");
    EXPECT_EQ (mc->stepLabel2.getText(), "Eventually run the Plugin Installer to update the VST plugins.");
    // Checked without waiting or running the message loop, so the script must have done its work
    // by the time startUpdateOfFolder returns. Starting the applet without waiting for it would
    // make this check depend on timing.
    EXPECT_TRUE (applet.getSiblingFile ("ran.txt").exists());
    EXPECT_FALSE (mc->isTimerRunning());
}

TEST (UserActions, UpdateKeepsTheEditionOfTheLibrary)
{
    for (bool premium : { false, true })
    {
        SCOPED_TRACE (premium ? "Premium" : "Standard");
        TempFolder chosen;
        const auto library = chosen.file.getChildFile ("velMarine2");
        makeLibrary (library);
        // The one difference between the two rounds is this empty file in a sounds folder, so the
        // edition has to be recognised from its name. Its size and content play no part.
        if (premium)
            library.getChildFile ("data/groups/brass/horns/horn in f/sounds/chunk_horn in f_Keldor-Vane Emil_103_96kHz_24bit-0").create();

        auto mc = makeIdleComponent (! premium); // the configured edition plays no part in an update
        mc->versionNew = 2.2;
        mc->isUpdate = true;
        startUpdateOfFolder (mc.get(), library);
        mc->stopTimer();

        EXPECT_EQ (mc->installPremium, premium);
        EXPECT_EQ (mc->editionLabel.getText(), premium ? "Premium" : "Standard");
        EXPECT_EQ (mc->installPhase, updatePreparation);
        // An exact comparison of doubles is fine here, because the text "2.1" parsed from the
        // version file and the literal 2.1 give the same nearest double.
        EXPECT_EQ (mc->versionOnDisk, 2.1);
        EXPECT_EQ (mc->stepLabel1.getText(), "1. update old velMarine folder");
        EXPECT_EQ (mc->stepLabel4.getText(), "4. download sounds");
        EXPECT_TRUE (library.isDirectory()); // nothing moves before the driver's first tick
    }
}

// Covers the limit from both sides. The warning informs and doesn't stop the run, so each case
// also checks that the installation has started.
TEST (UserActions, FreeSpaceWarningOnlyBelowTheEditionsNeed)
{
    // The cast comes before the shift so that the products below are computed in 64 bits: 129 *
    // gib is 138512695296, far beyond a 32-bit integer.
    const juce::int64 gib = (juce::int64) 1 << 30;
    struct Case
    {
        bool premium;
        juce::int64 freeBytes;
        const char* title; // empty: no box
    };
    // The limits are 130 and 260 GiB. Exactly 130 * gib gives no warning, so the comparison is
    // strictly below; 259.5 GiB still warns, so the free space isn't rounded up to 260 before it
    // is compared.
    const Case cases[] = {
        { false, 129 * gib, "Not enough disk space in \n%s.\nMinimum 130GB needed." },
        { false, 130 * gib, "" },
        { true, 259 * gib + gib / 2, "Not enough disk space in \n%s.\nMinimum 260GB needed." },
    };
    for (const auto& c : cases)
    {
        TempFolder chosen;
        auto mc = makeIdleComponent (c.premium);
        // Replaces the measured free space, so the result doesn't depend on the disk the tests run
        // on.
        mc->settings.freeSpaceOverride = c.freeBytes;
        mc->adminPassword = "asked before";
        startInstallationInFolder (mc.get(), chosen.file);
        mc->stopTimer();

        // The "%s" is a placeholder of this table alone and becomes the chosen folder's path. An
        // empty title stays empty and selects the branch that expects no box; that branch builds
        // the title a warning would have had, from 139586437120 bytes (130 * 2^30) or 279172874240
        // bytes (260 * 2^30).
        const auto title = juce::String (c.title).replace ("%s", chosen.path());
        if (title.isEmpty())
            EXPECT_EQ (findAlert (freeSpaceWarningTitle (chosen.file, c.premium ? 279172874240LL : 139586437120LL)), nullptr);
        else
            EXPECT_NE (findAlert (title), nullptr) << title;
        EXPECT_EQ (mc->installPhase, listsAndMainPackageStart); // the installation goes on either way
        EXPECT_EQ (mc->installPremium, c.premium);
        dismissDialogs();
    }
    // The message counts in units of 2^30 although it says GB: 129 * gib is shown as 129, where
    // units of 10^9 would give 138.
    EXPECT_EQ (freeSpaceWarningMessage (129 * gib), "Found 129GB. \nNevertheless continuing....");
}

//==============================================================================
namespace
{
/** A fake sudo: records its arguments, compares the first line of its input with the good password,
    then runs the command, so that the removals really happen below a folder of the test's own. */
struct FakeSudo
{
    explicit FakeSudo (const juce::String& goodPassword)
    {
        script = folder.file.getChildFile ("sudo");
        // The good password is kept in a file rather than in the script's text, so quotes and
        // dollar signs in it need no escaping. The newline added here is dropped again by the
        // shell's $(cat ...).
        writeText (folder.file.getChildFile ("password"), goodPassword + "\n");
        // The script appends its arguments to the log, one per line, before any check, so failed
        // attempts are recorded too. It then requires -S as the first argument (exit 2 otherwise),
        // reads one line of input with spaces and backslashes kept, and exits 1 if that isn't the
        // password. Called as "-S true" with the good password, it logs "-S" and "true" and ends
        // by running true.
        writeText (script, "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" >> '"
                               + arguments().getFullPathName() + "'\n"
                                                                 "[ \"$1\" = -S ] || exit 2\nshift\n"
                                                                 "IFS= read -r line\n"
                                                                 "[ \"$line\" = \"$(cat '"
                               + folder.file.getChildFile ("password").getFullPathName() + "')\" ] || exit 1\n"
                                                                                           "exec \"$@\"\n");
        script.setExecutePermission (true);
        // Takes the place of "/" through settings.systemRoot. Because the script really executes
        // the commands it is given, the tests that use it must set this root as well as
        // sudoProgram.
        systemRoot = folder.file.getChildFile ("root");
        systemRoot.getChildFile ("Library/Application Support").createDirectory();
    }

    // The file comes into being with the script's first call, so its absence shows that no command
    // was run.
    juce::File arguments() const { return folder.file.getChildFile ("arguments.txt"); }

    TempFolder folder;
    juce::File script, systemRoot;
};

// Five items below the system root. Together with the three state files below they make the 8 that
// the password tests count; a change to either list changes that number.
const char* const systemItems[] = { "Library/Audio/Plug-Ins/Components/Sonator.component", "Library/Audio/Plug-Ins/Components/Sonator32bit.component",
                                    "Library/Audio/Plug-Ins/VST/Sonator.vst", "Library/Audio/Plug-Ins/VST/Sonator32bit.vst",
                                    "Library/Audio/Plug-Ins/VST3/Sonator.vst3" };
// Relative to the home folder, not to the system root.
const char* const stateFiles[] = { "Library/Preferences/velmarine_sonator_plugin_current_state_V2.txt",
                                   "Library/Preferences/velmarine_arranger_current_state_V2.txt",
                                   "Library/Preferences/velmarine_sonator_current_state_V2.txt" };

// Each system item becomes a folder with a file inside, like a real plug-in bundle, so removing it
// takes a recursive delete. The state files are plain empty files.
void createOldPlugIns (const juce::File& systemRoot)
{
    for (auto* item : systemItems)
        systemRoot.getChildFile (item).getChildFile ("Contents/x").create();
    for (auto* item : stateFiles)
        home().getChildFile (item).create();
}

// Counts from 8, nothing removed, down to 0, everything removed. Both places are counted, so a
// removal that handles only one of them doesn't reach 0.
int oldPlugInsLeft (const juce::File& systemRoot)
{
    int left = 0;
    for (auto* item : systemItems)
        left += systemRoot.getChildFile (item).exists() ? 1 : 0;
    for (auto* item : stateFiles)
        left += home().getChildFile (item).exists() ? 1 : 0;
    return left;
}

// Fills in the prompt and presses a button without the X server, then runs the message loop until
// the answer has been handled. A failed ASSERT leaves just this function; the calling test goes
// on.
void answerPrompt (MainComponent& mc, const juce::String& password, const char* button)
{
    ASSERT_NE (mc.alertWindow, nullptr);
    // The callback behind the button may delete the window while this function still waits. The
    // safe pointer turns null in that case, where a plain one would dangle.
    juce::Component::SafePointer<juce::AlertWindow> prompt (mc.alertWindow.get());
    prompt->getTextEditor ("password")->setText (password);
    // JUCE delivers a triggered click through the message queue, so nothing has happened yet when
    // this returns; hence the wait that follows.
    prompt->triggerButtonClick (button);
    // the answer is taken once the prompt is hidden or replaced, in the callback the click leads to
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // There are three ways for a prompt to end: it is deleted, another
                                // prompt takes its place as after a wrong password, or it stays as
                                // the member but is hidden.
                                return prompt == nullptr || mc.alertWindow.get() != prompt.getComponent() || ! prompt->isVisible();
                            },
                            10000));
}

/** The password must be in no label of the window. */
void expectPasswordNowhereOnScreen (MainComponent& mc, const juce::String& password)
{
    // Looks at the component's direct children, where the step labels are.
    for (auto* child : mc.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_FALSE (label->getText().contains (password));
        }
    }
}
} // namespace

TEST (Password, WrongThenGoodPasswordRemovesTheOldPlugIns)
{
    // Contains spaces, both kinds of quotes and a variable. If it were put into a shell command
    // line instead of the program's input, it would arrive changed and the comparison in the fake
    // sudo would fail.
    const juce::String password = "se cret \"q' $HOME; rm -rf /";
    FakeSudo sudo (password);
    createOldPlugIns (sudo.systemRoot);

    auto mc = makeIdleComponent();
    mc->settings.sudoProgram = sudo.script.getFullPathName();
    mc->settings.systemRoot = sudo.systemRoot.getFullPathName();

    // Only opens the prompt: the call returns at once, and the removals follow from the button's
    // callback, which answerPrompt waits for.
    askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (
        mc.get(), "velMarineInstaller needs to install files in the system. Allow this by entering your computer's password here:");
    ASSERT_NE (mc->alertWindow, nullptr);
    EXPECT_TRUE (mc->alertWindow->isCurrentlyModal());
    EXPECT_EQ (mc->alertWindow->getTextEditor ("password")->getPasswordCharacter(), (juce::juce_wchar) 0x25cf);

    answerPrompt (*mc, "wrong", "OK");
    ASSERT_NE (mc->alertWindow, nullptr);
    EXPECT_EQ (mc->alertWindow->getName(), "Wrong password: Try again:");
    // After a wrong password nothing is gone, not even the state files in the home folder, which
    // need no administrator rights.
    EXPECT_EQ (oldPlugInsLeft (sudo.systemRoot), 8);

    answerPrompt (*mc, password, "OK");
    // The window object is still there after the good password, so the check is on its modal state
    // and not on a null pointer.
    EXPECT_FALSE (mc->alertWindow->isCurrentlyModal());
    EXPECT_EQ (oldPlugInsLeft (sudo.systemRoot), 0);
    EXPECT_FALSE (sudo.systemRoot.getChildFile ("Library/Application Support/.velMarineInstallerPasswordProbe").exists());
    EXPECT_EQ (mc->adminPassword, password);

    // the password went to the fake sudo's input only: never into an argument, the log or a label
    const auto arguments = sudo.arguments().loadFileAsString();
    // Shows that the log did record the removal commands; without it, the two absence checks below
    // would also pass on an empty log.
    EXPECT_TRUE (arguments.contains ("Sonator.vst3"));
    // Looks for the part of the password before its first quote, which would be found even if the
    // rest had been escaped on the way.
    EXPECT_FALSE (arguments.contains ("se cret"));
    EXPECT_FALSE (arguments.contains ("wrong"));
    expectPasswordNowhereOnScreen (*mc, password);
}

// Cancel is tried with a text in the field and with an empty field. The typed text still ends up
// in adminPassword; what cancelling prevents is its use.
TEST (Password, CancelRemovesNothingAndRunsNoCommand)
{
    for (const juce::String typed : { "typed but cancelled", "" })
    {
        FakeSudo sudo ("good");
        createOldPlugIns (sudo.systemRoot);
        auto mc = makeIdleComponent();
        mc->settings.sudoProgram = sudo.script.getFullPathName();
        mc->settings.systemRoot = sudo.systemRoot.getFullPathName();

        askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (mc.get(), "title");
        answerPrompt (*mc, typed, "Cancel");
        EXPECT_EQ (mc->adminPassword, typed);
        EXPECT_FALSE (sudo.arguments().exists());
        EXPECT_EQ (oldPlugInsLeft (sudo.systemRoot), 8);
        EXPECT_FALSE (mc->alertWindow->isCurrentlyModal());
    }
}

//==============================================================================
TEST (MaintainerMode, MarkerFileAddsTwoFieldsThatOverrideTheServerValues)
{
    // The presence of this file in the home folder is the whole switch. Its content is never
    // written here, so an empty file is enough.
    const auto marker = home().getChildFile ("Pm3xQv9TzR2w.rtf");
    // A marker left by an earlier run would make the first half, which expects no extra fields,
    // fail.
    marker.deleteFile();
    {
        auto mc = makeIdleComponent();
        // No parent means the field exists as a member but was never added to the window.
        EXPECT_EQ (mc->versionNumberEditor.getParentComponent(), nullptr);
        EXPECT_EQ (mc->folderSwitchEditor.getParentComponent(), nullptr);
    }

    ASSERT_TRUE (marker.create());
    DemoServer demo (true);
    // Built after the marker was created, because the fields are added while the component is set
    // up; the one above, built without the marker, has none.
    MainComponent mc (testSettings (demo.server.baseUrl()));
    ASSERT_TRUE (waitForStartup (mc));
    EXPECT_EQ (mc.versionNew, 2.2); // the prompts are not values
    EXPECT_EQ (mc.versionNumberEditor.getParentComponent(), &mc);
    EXPECT_EQ (mc.versionNumberEditor.getText(), "Enter new Version number 2.xx");
    EXPECT_EQ (mc.versionNumberEditor.getBounds(), juce::Rectangle<int> (270, 210, 240, 30));
    EXPECT_EQ (mc.folderSwitchEditor.getText(), "where 0 or 1");
    EXPECT_EQ (mc.folderSwitchEditor.getBounds(), juce::Rectangle<int> (170, 210, 90, 30));
    EXPECT_TRUE (mc.folderSwitchEditor.isEditableOnSingleClick());

    // Synchronous notification runs the label's change handler inside setText, so the next line
    // already sees the new value.
    mc.versionNumberEditor.setText ("2.5", juce::sendNotificationSync);
    EXPECT_EQ (mc.versionNew, 2.5);
    // Text without a leading number isn't rejected but becomes 0, replacing the 2.5 set before.
    mc.versionNumberEditor.setText ("no number", juce::sendNotificationSync);
    EXPECT_EQ (mc.versionNew, 0.0);

    // exactly "1" takes the lists and the main package from the alternative folder
    for (const char* value : { "1", " 1", "0" })
    {
        SCOPED_TRACE (value);
        mc.folderSwitchEditor.setText (value, juce::sendNotificationSync);
        EXPECT_EQ (mc.serverFolderSwitch, value);
        // The count at the end of the round would otherwise include the requests of the startup or
        // of the round before.
        demo.server.clearRequests();
        TempFolder chosen;
        setServerFolders (&mc);
        mc.adminPassword = "asked before";
        startInstallationInFolder (&mc, chosen.file);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    // Compares with >= because the phases are ordered numbers and
                                    // the driver may pass several of them between two checks.
                                    return mc.installPhase >= mainPackageDownload; // the driver may already be past the package
                                },
                                30000));
        // the lists and then the main package, from the chosen folder
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    // Keeps one copy for the whole search, so that begin and end
                                    // belong to the same container while the server goes on
                                    // recording.
                                    const auto requests = demo.server.requests();
                                    return std::any_of (requests.begin(), requests.end(), [] (const velmarine::RequestRecord& r)
                                                        {
                                                            return r.path.find ("velMarine2Arm64") != std::string::npos;
                                                        });
                                },
                                30000));
        // The run is cut off here on purpose. First the timer is stopped so that no new work
        // starts, then the current task is dropped; the worker thread is waited for further down,
        // before the next round begins.
        mc.stopTimer();
        mc.turn.task = nullptr;

        const std::string wanted = juce::String (value) == "1" ? "Rz8pYc5V" : "Wq7Hd4Lm";
        int lists = 0;
        for (const auto& r : demo.server.requests())
        {
            if (r.path.find ("/lists/") != std::string::npos || r.path.find ("velMarine2Arm64") != std::string::npos)
            {
                // rfind with position 0 looks for the text at the very start and nowhere else, so
                // this is a "starts with" test.
                EXPECT_EQ (r.path.rfind ("/files/software/" + wanted + "/", 0), 0u) << r.path;
                ++lists;
            }
        }
        // Counts the list requests and the main package requests together. A list added to a
        // release, or a request made twice, changes the number.
        EXPECT_EQ (lists, 19);
        // Waits without a time limit: the thread works in this round's temporary folder, which
        // goes at the end of the loop body.
        mc.unzipThread->waitForThreadToExit (-1);
        // Puts the phase back to the start so that the next round begins a new installation with
        // the same component.
        mc.installPhase = listsAndMainPackageStart;
        holdTurn (&mc);
    }
    // While the marker exists, each new MainComponent gets the two extra fields, also in tests
    // that come later.
    marker.deleteFile();
}

//==============================================================================
// The whole installer through its real window: clicks and keys go through the X server.
namespace
{
// Runs xdotool while the message loop keeps turning. The window under test lives in this same
// process, so a plain blocking wait would leave its X events unhandled for that time. Returns what
// the tool printed, or an empty string if it couldn't be started; a run longer than 15 seconds is
// killed.
juce::String xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    if (! pumpUntil ([&]
                     {
                         return ! process.isRunning();
                     },
                     15000))
        process.kill();
    return process.readAllProcessOutput();
}

/** Waits for what an input should cause, moving the pointer by a pixel and back every 250 ms. The framework reads
    X events when the connection's descriptor turns readable, but its own XSync calls (painting, moving windows) may
    already have pulled a click or key into Xlib's queue, where it waits unseen until some later event arrives: a
    click was once handled only after the test had given up on it. Each move is such an event. */
bool pumpUntilDelivered (const std::function<bool()>& condition, int timeoutMs)
{
    // The limit is looked at between rounds. A round lasts up to 250 ms plus two xdotool runs, so
    // the wait can go somewhat past the given time.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pumpUntil (condition, 250))
    {
        // One last look at the condition, as it may have come true since the last round's pump
        // ended.
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        // The "--" keeps xdotool from reading the -1 of the second call as an option. The two
        // moves cancel out, so the pointer stays over the component it was on.
        xdotool ({ "mousemove_relative", "--", "1", "0" });
        xdotool ({ "mousemove_relative", "--", "-1", "0" });
    }
    return true;
}

/** Clicks the middle of a component once the pointer is over it. In a full run under load, X has once lost a
    click on a window that had only just appeared, and once kept the pointer off a button whose window was still
    settling: each attempt reads the component's place again, and with an effect, a click without it is made again
    unless the last one's effect has come in the meantime. */
void clickOn (juce::Component& target, std::function<bool()> effect = {})
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // The effect of the previous click may have come late. Clicking again then could hit
        // whatever has since taken the component's place.
        if (attempt > 0 && effect != nullptr && effect())
            return;
        // Two moves: a pointer already resting on that spot (the previous prompt's field) would send no motion.
        const auto centre = target.getScreenBounds().getCentre();
        xdotool ({ "mousemove", juce::String (centre.x + 2), juce::String (centre.y + 2) });
        xdotool ({ "mousemove", juce::String (centre.x), juce::String (centre.y) });
        // The argument true counts child components as well; the pointer over an inner part of a
        // text editor is over the editor.
        if (! pumpUntilDelivered ([&]
                                  {
                                      return target.isMouseOver (true);
                                  },
                                  5000))
            continue;
        xdotool ({ "click", "1" });
        // Without an effect to wait for, one delivered click ends the function, and the caller has
        // to wait for the result itself.
        if (effect == nullptr || pumpUntilDelivered (effect, 5000))
            return;
    }
    ADD_FAILURE() << "three attempts to click " << target.getName() << " (" << target.getScreenBounds().toString() << ") had no effect";
}

/** Types into an editor once it has the keyboard focus, and presses Return once every key has arrived. */
void typeInto (juce::TextEditor& editor, const juce::String& text)
{
    // Keys go to whichever component has the focus, so typing before the click has taken effect
    // would lose the first characters or send them elsewhere.
    EXPECT_TRUE (pumpUntilDelivered ([&]
                                     {
                                         return editor.hasKeyboardFocus (false);
                                     },
                                     10000));
    xdotool ({ "type", "--delay", "15", text });
    EXPECT_TRUE (pumpUntilDelivered ([&]
                                     {
                                         // Compares the end of the text, not the whole, so text
                                         // already in the field before the typing doesn't matter.
                                         return editor.getText().endsWith (text);
                                     },
                                     15000))
        << editor.getText();
    xdotool ({ "key", "Return" }); // the editor may go with this key: nothing touches it after
}

// Searches depth first: a matching child is returned before its own children are looked at, and
// those before the next sibling. Returns null if nothing matches. The pointer isn't owned and is
// valid only as long as the component tree stays.
template <typename Type>
Type* findInside (juce::Component& parent, const std::function<bool (Type&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<Type*> (child))
            if (matches (*c))
                return c;
        if (auto* inner = findInside<Type> (*child, matches))
            return inner;
    }
    return nullptr;
}

// Finds the chooser again on each call, or null when none is showing. Callers can use it after
// running the message loop, when a pointer obtained earlier may be dangling.
juce::FileChooserDialogBox* openChooser()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            if (box->isShowing())
                return box;
    return nullptr;
}

/** Picks a folder in the framework's own chooser as a user would: its path typed into the file box
    (which opens the folder), then the "Open" button. */
void chooseFolder (const juce::File& folder)
{
    ASSERT_TRUE (pumpUntil ([]
                            {
                                return openChooser() != nullptr;
                            },
                            10000));
    auto* box = openChooser();
    // Takes the first editor that is visible and can be typed into; the conditions skip hidden and
    // read-only editors in the dialog.
    auto* fileBox = findInside<juce::TextEditor> (*box, [] (juce::TextEditor& e)
                                                  {
                                                      return e.isShowing() && ! e.isReadOnly();
                                                  });
    ASSERT_NE (fileBox, nullptr);
    auto* browser = findInside<juce::FileBrowserComponent> (*box, [] (juce::FileBrowserComponent&)
                                                            {
                                                                return true;
                                                            });
    ASSERT_NE (browser, nullptr);
    clickOn (*fileBox);
    typeInto (*fileBox, folder.getFullPathName());
    // The browser has to have opened the typed folder before "Open" is pressed, or the button
    // would act on the folder shown before.
    ASSERT_TRUE (pumpUntilDelivered ([&]
                                     {
                                         return browser->getRoot() == folder;
                                     },
                                     10000))
        << browser->getRoot().getFullPathName();

    // Looked up anew, since the message loop has run since the first lookup.
    box = openChooser();
    ASSERT_NE (box, nullptr);
    auto* open = findInside<juce::TextButton> (*box, [] (juce::TextButton& b)
                                               {
                                                   return b.getButtonText() == "Open";
                                               });
    ASSERT_NE (open, nullptr);
    // The effect captures nothing and asks the desktop, so it can be evaluated when the dialog and
    // its button are already gone.
    clickOn (*open, []
             {
                 return openChooser() == nullptr;
             });
    ASSERT_EQ (openChooser(), nullptr);
}

void answerPasswordPrompt (MainComponent& mc, const juce::String& title, const juce::String& password)
{
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // The prompt is recognised by its title, which JUCE keeps as the
                                // window's name. This tells the first prompt from the one that
                                // follows a wrong password.
                                return mc.alertWindow != nullptr && mc.alertWindow->isShowing() && mc.alertWindow->getName() == title;
                            },
                            15000));
    auto* editor = mc.alertWindow->getTextEditor ("password");
    ASSERT_NE (editor, nullptr);
    // This click only gives the field the focus; typeInto waits for that to happen before it sends
    // keys.
    clickOn (*editor);
    typeInto (*editor, password);
    // The prompt goes, or the next one with another title takes its place, once the password is taken.
    EXPECT_TRUE (pumpUntilDelivered ([&]
                                     {
                                         return mc.alertWindow == nullptr || ! mc.alertWindow->isShowing() || mc.alertWindow->getName() != title;
                                     },
                                     15000));
}

// A desktop window around a component it doesn't own. The component must outlive the window, so
// the tests create it first and take it out with clearContentComponent before the window is
// destroyed.
struct InstallerWindow : public juce::DocumentWindow
{
    explicit InstallerWindow (MainComponent& mc) : DocumentWindow ("velMarineInstaller", juce::Colours::darkgrey, allButtons)
    {
        setUsingNativeTitleBar (true);
        // The second argument sizes the window to fit the component.
        setContentNonOwned (&mc, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    // Does nothing, so the window lasts until the test's own block ends.
    void closeButtonPressed() override {}
};

// Waits up to three minutes for the final text in the first label. On a timeout it reports the
// phase and the label's current text, which show where the run stopped; the return value lets the
// caller end its test.
bool reportsSuccess (MainComponent& mc, const juce::String& text)
{
    const bool done = pumpUntil ([&]
                                 {
                                     return mc.stepLabel1.getText() == text;
                                 },
                                 180000);
    if (! done)
        ADD_FAILURE() << "phase " << mc.installPhase << ": " << mc.stepLabel1.getText();
    return done;
}
} // namespace

// Goes the whole way a user would: the install button, the folder chooser, a wrong and then a good
// password, and the download from the demo server. At the end the installed tree must equal the
// expected Standard tree of 2.1.
TEST (RealWindow, NewInstallationWithFolderChooserAndPasswordPrompt)
{
    DemoServer demo;
    // The keys pass through the X server, so this also covers characters that need Shift on a
    // keyboard, as well as the space.
    const juce::String password = "p w\"'$;x";
    FakeSudo sudo (password);
    createOldPlugIns (sudo.systemRoot);
    TempFolder target;

    auto settings = testSettings (demo.server.baseUrl());
    settings.sudoProgram = sudo.script.getFullPathName();
    settings.systemRoot = sudo.systemRoot.getFullPathName();
    MainComponent mc (settings);
    {
        InstallerWindow window (mc);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc.installButton.isShowing();
                                },
                                5000));

        // Both start buttons disappear once one of them is accepted, which makes the button's own
        // visibility a reliable sign that the click arrived.
        clickOn (mc.installButton, [&]
                 {
                     return ! mc.installButton.isVisible();
                 });
        EXPECT_FALSE (mc.updateButton.isVisible());
        chooseFolder (target.file);

        answerPasswordPrompt (mc, "velMarineInstaller needs to install files in the system. Allow this by entering your computer's password here:", "wrong");
        answerPasswordPrompt (mc, "Wrong password: Try again:", password);
        // The prompt closes before the removal commands are necessarily finished, so their result
        // is waited for separately.
        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    return oldPlugInsLeft (sudo.systemRoot) == 0;
                                },
                                10000));

        ASSERT_TRUE (reportsSuccess (mc, "velMarine successfully installed!"));
        window.clearContentComponent();
    }
    expectSameTree (demo.expectedTree ("2.1", false), target.file.getChildFile ("velMarine2 Standard"));
    EXPECT_FALSE (sudo.arguments().loadFileAsString().contains ("p w"));
}

TEST (RealWindow, UpdateOfAnOlderLibrary)
{
    DemoServer demo (true);
    TempFolder target;
    const auto library = target.file.getChildFile ("velMarine2 Standard");
    // The starting point is a complete 2.1 tree, while this demo server offers 2.2.
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));

    MainComponent mc (testSettings (demo.server.baseUrl()));
    {
        InstallerWindow window (mc);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc.updateButton.isShowing();
                                },
                                5000));

        clickOn (mc.updateButton, [&]
                 {
                     return ! mc.updateButton.isVisible();
                 });
        chooseFolder (library);
        EXPECT_EQ (mc.alertWindow, nullptr); // an update asks no password
        ASSERT_TRUE (reportsSuccess (mc, "velMarine successfully updated!"));
        window.clearContentComponent();
    }
    // The updated library is compared at the path it had before: the run moves the folder to a
    // working name in between and has to bring it back.
    expectSameTree (demo.expectedTree ("2.2", false), library);
}

// Nothing newer is published: the server's release stays 2.1. Only the version typed into the
// maintainer field makes the installed library count as old, and the update then has to run
// through with the signed release and leave the same content.
TEST (RealWindow, MaintainerTypesANewerVersionOverASignedReleaseAndUpdates)
{
    // the live release signed, and a library installed from it: up to date by the version file
    DemoServer demo;
    ServedFolder site;
    TempFolder work, target;
    const auto keyFile = work.file.getChildFile ("release.key"), publicKeyFile = work.file.getChildFile ("release.pub");
    ASSERT_TRUE (makeSigningKeyPair (keyFile, publicKeyFile).wasOk());
    const auto published = work.file.getChildFile ("published");
    // Used both as the source of the release and, at the end, as the expected result.
    ASSERT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (published));
    publish::PublishOptions options;
    options.libraryFolder = published;
    options.serverFolder = site.root.file;
    options.version = "2.1";
    options.baseUrl = site.url();
    options.signingKeyFile = keyFile;
    ASSERT_TRUE (publish::publishRelease (options).result.wasOk());
    // Installs the release the normal way first. The marker is created after this, so this
    // installer runs without the maintainer fields.
    ASSERT_NE (runToSuccess (site.url(), target.file, false, true), nullptr);
    const auto library = target.file.getChildFile ("velMarine2 Premium");

    const auto marker = home().getChildFile ("Pm3xQv9TzR2w.rtf");
    ASSERT_TRUE (marker.create());
    auto settings = testSettings (site.url(), true);
    // The public half of the pair that signed the release; the updating installer is given it
    // together with the server's address.
    settings.releasePublicKey = readKeyFile (publicKeyFile);
    MainComponent mc (settings);
    {
        InstallerWindow window (mc);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc.updateButton.isShowing() && mc.versionNumberEditor.isShowing();
                                },
                                5000));
        // One click turns the label into an editor, and the existence of that editor is the effect
        // waited for.
        clickOn (mc.versionNumberEditor, [&]
                 {
                     return mc.versionNumberEditor.getCurrentTextEditor() != nullptr;
                 });
        auto* editor = mc.versionNumberEditor.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        typeInto (*editor, "2.5");
        // The Return sent by typeInto closes the editor and hands the text to the label, so from
        // here on the value is read from the component and the editor pointer is no longer used.
        ASSERT_TRUE (pumpUntilDelivered ([&]
                                         {
                                             return mc.versionNew == 2.5;
                                         },
                                         10000));
        EXPECT_EQ (mc.versionNumberEditor.getText(), "2.5");

        clickOn (mc.updateButton, [&]
                 {
                     return ! mc.updateButton.isVisible();
                 });
        chooseFolder (library);
        ASSERT_TRUE (reportsSuccess (mc, "velMarine successfully updated!"));
        window.clearContentComponent();
    }
    marker.deleteFile();
    // The content is still that of 2.1: the typed 2.5 decided that an update runs, not what it
    // installs.
    EXPECT_EQ (librarySnapshot (library), snapshot (published));
}
