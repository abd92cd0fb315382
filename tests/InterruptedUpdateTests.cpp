// Updates cut off part-way, by a process killed in the middle of a download or by a list that fails:
// the user's library is never stranded or lost, and the update button brings it to the newer version.
#include "TestSupport.h"
#include "WorkingFolderNames.h"

#include <algorithm>

using namespace vmtest;
using Kind = velmarine::FaultRule::Kind;

namespace
{
const char* const workingFolderName = "incomplete velMarine do not use";
const char* const serverFolders[] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };
const std::string mainPackagePath = "/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";

juce::StringArray listLines (DemoServer& demo, const char* name)
{
    juce::MemoryBlock block;
    demo.software().getChildFile ("Wq7Hd4Lm/lists").getChildFile (name).loadFileAsData (block);
    return splitListLines (block);
}

/** The first instrument that an update from 2.1 installs anew. */
struct ChangedInstrument
{
    juce::String groupPath;
    std::string serverPath;
    juce::String itemName;
};

/** The instruments that an update from 2.1 installs anew, in list order. */
std::vector<ChangedInstrument> changedInstruments (DemoServer& demo)
{
    const auto web = listLines (demo, "all_instruments_web.txt"), where = listLines (demo, "all_instruments_where.txt"),
               changed = listLines (demo, "all_instruments_last_changed.txt"), groups = listLines (demo, "all_instrument_pathes.txt"),
               items = listLines (demo, "all_instruments.txt");
    std::vector<ChangedInstrument> found;
    for (int i = 0; i < web.size(); ++i)
        if (changed[i].getDoubleValue() > 2.1)
            found.push_back ({ groups[i],
                               (juce::String ("/files/software/") + serverFolders[where[i].getIntValue()] + "/instruments/" + web[i] + ".zip")
                                   .toStdString(),
                               items[i] });
    return found;
}

ChangedInstrument firstChangedInstrument (DemoServer& demo)
{
    const auto found = changedInstruments (demo);
    return found.empty() ? ChangedInstrument() : found.front();
}

/** The server path of the first chunk an update from 2.1 fetches, among the 96 kHz ones or the others. */
std::string firstChangedChunkPath (DemoServer& demo, bool of96kHz)
{
    const auto names = listLines (demo, "all_chunk_files.txt"), web = listLines (demo, "all_chunk_files_web.txt"),
               where = listLines (demo, "all_chunk_files_where.txt"), changed = listLines (demo, "all_chunk_files_last_changed.txt"),
               exist = listLines (demo, "all_chunk_files_exist.txt");
    for (int i = 0; i < names.size(); ++i)
        if (changed[i].getDoubleValue() > 2.1 && exist[i].contains ("true") && names[i].contains ("96kHz") == of96kHz)
            return (juce::String ("/files/software/") + serverFolders[where[i].getIntValue()] + "/sounds/" + splitWebLineTokens (web[i])[1]
                    + ".dat")
                .toStdString();
    return {};
}

/** A chunk an update from 2.1 fetches: where the server has it and where the library keeps it. */
struct ChangedChunk
{
    std::string serverPath;
    juce::String libraryPath; // relative to the library
};

std::vector<ChangedChunk> changedChunks (DemoServer& demo, bool premium)
{
    const auto names = listLines (demo, "all_chunk_files.txt"), web = listLines (demo, "all_chunk_files_web.txt"),
               where = listLines (demo, "all_chunk_files_where.txt"), changed = listLines (demo, "all_chunk_files_last_changed.txt"),
               exist = listLines (demo, "all_chunk_files_exist.txt"), groups = listLines (demo, "all_chunk_pathes.txt");
    std::vector<ChangedChunk> found;
    for (int i = 0; i < names.size(); ++i)
        if (changed[i].getDoubleValue() > 2.1 && exist[i].contains ("true") && (premium || ! names[i].contains ("96kHz")))
            found.push_back ({ (juce::String ("/files/software/") + serverFolders[where[i].getIntValue()] + "/sounds/"
                                + splitWebLineTokens (web[i])[1] + ".dat")
                                   .toStdString(),
                               "data/groups/" + groups[i] + "/sounds/" + names[i] });
    return found;
}

/** An unsigned release manifest naming every file the demo server serves, as a publisher writes it. */
void writeReleaseManifest (DemoServer& demo, double version)
{
    ReleaseManifest manifest;
    manifest.version = version;
    for (const auto& file : demo.software().findChildFiles (juce::File::findFiles, true))
        if (file.getFileName() != "Version2.txt")
            manifest.files[file.getRelativePathFrom (demo.serverRoot())] = { file.getSize(), sha256OfFile (file) };
    EXPECT_TRUE (writeText (demo.serverRoot().getChildFile (releaseManifestPath), releaseManifestText (manifest)));
}

/** A finished 2.1 library in a temporary folder P, holding files of the user's own: notes at the top
    and a take inside the sounds folder of an instrument that the update installs anew, so that the
    take is parked while that instrument is fetched. */
struct UserLibrary
{
    UserLibrary (DemoServer& d, bool isPremium) : demo (d), premium (isPremium)
    {
        const auto group = firstChangedInstrument (demo).groupPath;
        EXPECT_TRUE (group.isNotEmpty());
        userFiles = { { "my notes.txt", "Horns a little softer in bar 12.\n" },
                      { "data/groups/" + group + "/sounds/my own take.wav", "RIFF: a take of my own, not from the library" } };

        EXPECT_TRUE (demo.expectedTree ("2.1", premium).copyDirectoryTo (library()));
        for (const auto& [path, text] : userFiles)
            EXPECT_TRUE (writeText (library().getChildFile (path), text)) << path;
    }

    juce::File library() const { return parent.file.getChildFile (premium ? "velMarine2 Premium" : "velMarine2 Standard"); }
    juce::File working() const { return parent.file.getChildFile (workingFolderName); }

    /** What a finished update must leave: the 2.2 library with the user's files in it. */
    juce::File expectedAfterUpdate()
    {
        const auto tree = expected.file.getChildFile ("2.2");
        if (! tree.exists())
        {
            EXPECT_TRUE (demo.expectedTree ("2.2", premium).copyDirectoryTo (tree));
            for (const auto& [path, text] : userFiles)
                EXPECT_TRUE (writeText (tree.getChildFile (path), text)) << path;
        }
        return tree;
    }

    DemoServer& demo;
    bool premium;
    std::vector<std::pair<juce::String, juce::String>> userFiles; // path in the library, contents
    TempFolder parent, expected;
};

/** The update button choosing a folder, in this process, run to its end. */
void updateToTheEnd (DemoServer& demo, const juce::File& chosen)
{
    auto mc = startTestUpdate (demo, chosen);
    const auto succeeded = [&mc]
    {
        return mc->stepLabel1.getText().startsWith ("velMarine successfully");
    };
    const auto stopped = [&mc]
    {
        return ! mc->isTimerRunning() && (mc->unzipThread == nullptr || ! mc->unzipThread->isThreadRunning());
    };
    pumpUntil ([&]
               {
                   return succeeded() || stopped();
               },
               180000);
    EXPECT_TRUE (succeeded()) << "phase " << mc->installPhase << " entry " << mc->entryIndex << "\nlines: " << mc->stepLabel1.getText()
                              << " | " << mc->stepLabel2.getText() << " | " << mc->stepLabel3.getText() << " | " << mc->stepLabel4.getText()
                              << "\nlog tail: " << readLog (juce::File (mc->workingFolder)).getLastCharacters (1500);
    EXPECT_EQ (mc->stepLabel1.getText(), "velMarine successfully updated!");
}

/** An update in a process of its own (the test program in its helper mode); killed when it goes out of scope. */
struct ChildUpdate : ChildRun
{
    ChildUpdate (DemoServer& demo, const juce::File& library, bool premium)
        : ChildRun ("--child-update", juce::String (demo.server.baseUrl()), library, premium)
    {
    }
};

/** Whether the update's turn has come to the group: its sounds are parked at the top of the working folder and
    the group is gone from its place, to be rebuilt from its archive. */
bool groupTakenApart (const UserLibrary& user, const juce::String& groupPath)
{
    const auto working = user.working().getFullPathName();
    return juce::File (working + workingLayout::sounds).isDirectory() && ! juce::File (workingLayout::groupFolder (working, groupPath)).exists();
}

/** Runs the update in a process of its own and kills it while the download of stalledPath hangs, once
    the paths in alsoRequested have been asked for too and whatever alsoDone looks for is on the disk. */
void killUpdateDuring (DemoServer& demo, const UserLibrary& user, const std::string& stalledPath,
                       const std::vector<std::string>& alsoRequested = {}, const std::function<bool()>& alsoDone = {})
{
    demo.server.clearRequests();
    demo.server.setRule (stalledPath, faultRule (Kind::stall, -1, 4096));

    ChildUpdate child (demo, user.library(), user.premium);
    ASSERT_GT (child.pid, 0) << "the helper process did not start";
    pumpUntil ([&]
               {
                   const auto allAsked = std::all_of (alsoRequested.begin(), alsoRequested.end(), [&demo] (const std::string& path)
                                                      {
                                                          return demo.server.requestCount (path) >= 1;
                                                      });
                   return (demo.server.requestCount (stalledPath) >= 1 && allAsked) || ! child.isRunning();
               },
               120000);
    ASSERT_GE (demo.server.requestCount (stalledPath), 1) << "the update did not fetch " << stalledPath << "; " << child.describe();
    for (const auto& path : alsoRequested)
        ASSERT_GE (demo.server.requestCount (path), 1) << "the update did not fetch " << path << "; " << child.describe();
    // the stalled download's first bytes are out and it hangs
    const bool ready = pumpUntil ([&]
                                  {
                                      return (demo.server.answersHeldBack() >= 1 && (alsoDone == nullptr || alsoDone())) || ! child.isRunning();
                                  },
                                  30000);
    ASSERT_TRUE (ready) << "the update did not get as far as wanted before the kill; " << child.describe();
    ASSERT_TRUE (child.isRunning()) << "the update ended before it could be killed; " << child.describe();
    ASSERT_TRUE (child.killNow()) << child.describe();

    demo.server.clearRules();
}

/** While it lives, the default look, noting the text of every message box made. */
struct MessageBoxRecorder : public juce::LookAndFeel_V4
{
    MessageBoxRecorder() { juce::LookAndFeel::setDefaultLookAndFeel (this); }

    ~MessageBoxRecorder() override
    {
        // The boxes go before the look they were made with.
        dismissDialogs();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType icon,
                                          int numButtons, juce::Component* associated) override
    {
        titles.add ("\"" + title + "\"");
        messages[title] = message;
        return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, icon, numButtons, associated);
    }

    juce::StringArray titles;
    std::map<juce::String, juce::String> messages;
};

/** The install button on the folder of an interrupted update sends the user to the update button,
    and touches nothing. */
void expectInstallationPointsToTheUpdate (const juce::File& parent)
{
    const juce::String title = "An interrupted update is in 'incomplete velMarine do not use'";
    const auto before = readTree (parent);
    MessageBoxRecorder boxes;
    auto mc = makeIdleComponent();
    startInstallationInFolder (mc.get(), parent);

    EXPECT_NE (findAlert (title), nullptr) << "boxes shown: " << boxes.titles.joinIntoString (", ");
    const auto message = boxes.messages[title];
    EXPECT_TRUE (message.contains ("Click here to update an existing velMarine")) << message;
    EXPECT_FALSE (message.containsIgnoreCase ("delete")) << message;
    EXPECT_EQ (mc->stepLabel1.getText(), "Installation cancelled");
    EXPECT_FALSE (mc->isTimerRunning());
    EXPECT_TRUE (readTree (parent) == before) << "the install button changed files below " << parent.getFullPathName();
}
} // namespace

TEST (InterruptedUpdate, KilledDuringADownloadTheUpdateButtonFinishesItWithTheUsersFiles)
{
    DemoServer demo (true);
    struct Case
    {
        const char* name;
        bool premium;
        std::string stalledPath;
        juce::String groupTakenApart; // the group whose turn has come at the kill, if any
        bool tryInstallButton;
    };
    const auto instrument = firstChangedInstrument (demo);
    const Case cases[] = {
        { "main package", false, mainPackagePath, {}, false },
        { "instrument archive, its sounds parked", false, instrument.serverPath, instrument.groupPath, true },
        { "96 kHz chunk of a Premium library", true, firstChangedChunkPath (demo, true), {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_FALSE (c.stalledPath.empty());
        UserLibrary user (demo, c.premium);

        killUpdateDuring (demo, user, c.stalledPath, {},
                          [&]
                          {
                              return c.groupTakenApart.isEmpty() || groupTakenApart (user, c.groupTakenApart);
                          });
        if (testing::Test::HasFatalFailure())
            return;

        EXPECT_FALSE (user.library().exists());
        ASSERT_TRUE (user.working().isDirectory());
        EXPECT_EQ (user.working().getChildFile ("my notes.txt").loadFileAsString(), user.userFiles[0].second);

        if (c.tryInstallButton)
            expectInstallationPointsToTheUpdate (user.parent.file);

        updateToTheEnd (demo, user.working());
        expectSameTree (user.expectedAfterUpdate(), user.library());
        EXPECT_FALSE (user.working().exists());
    }
}

TEST (InterruptedUpdate, AListCutShortLeavesTheLibraryUnderItsNameAsItWas)
{
    DemoServer demo (true);
    UserLibrary user (demo, false);
    TempFolder before;
    ASSERT_TRUE (user.library().copyDirectoryTo (before.file));

    const std::string cutList = "/files/software/Wq7Hd4Lm/lists/all_instruments_web.txt";
    demo.server.setRule (cutList, faultRule (Kind::cutAfter, -1, 10));
    {
        auto mc = startTestUpdate (demo, user.library());
        const bool stopped = pumpUntil (
            [&]
            {
                return demo.server.requestCount (cutList) >= 1 && ! mc->isTimerRunning()
                       && (mc->unzipThread == nullptr || ! mc->unzipThread->isThreadRunning());
            },
            60000);
        ASSERT_TRUE (stopped) << "phase " << mc->installPhase << ", lines: " << mc->stepLabel1.getText();
        deliverPendingMessages(); // reports of the background job arrive on the message thread
    }

    expectSameTree (before.file, user.library());
    EXPECT_TRUE (checkIsVelMarine2Folder (user.library()));
    EXPECT_FALSE (user.working().exists());

    demo.server.clearRules();
    updateToTheEnd (demo, user.library());
    expectSameTree (user.expectedAfterUpdate(), user.library());
    EXPECT_FALSE (user.working().exists());
}

TEST (InterruptedUpdate, AContinuationAgainstAChangedServerNeverLosesTheInstrumentItTookApart)
{
    DemoServer demo (true);
    UserLibrary user (demo, false);
    const auto expected = user.expectedAfterUpdate();
    const auto changed = firstChangedInstrument (demo);
    killUpdateDuring (demo, user, changed.serverPath, {},
                      [&]
                      {
                          return groupTakenApart (user, changed.groupPath);
                      });
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE (isInterruptedUpdateFolder (user.working()));

    // The release was withdrawn: the server is back at 2.1. Nothing is touched, and the folder stays continuable.
    demo.regenerate (false);
    demo.server.clearRequests();
    const auto before = readTree (user.working());
    {
        auto mc = startTestUpdate (demo, user.working());
        EXPECT_TRUE (mc->runEnded);
        EXPECT_TRUE (mc->stepLabel1.getText().contains ("older than")) << mc->stepLabel1.getText();
        EXPECT_FALSE (mc->isTimerRunning());
    }
    EXPECT_TRUE (readTree (user.working()) == before);
    for (const auto& r : demo.server.requests())
        EXPECT_FALSE (juce::String (r.path).contains ("/instruments/")) << r.path;

    // 2.2 is back, but the instrument taken apart now claims to be older than the library: it is fetched all the same.
    demo.regenerate (true);
    const auto listFile = demo.software().getChildFile ("Wq7Hd4Lm/lists/all_instruments_last_changed.txt");
    const auto groups = listLines (demo, "all_instrument_pathes.txt");
    auto versions = listLines (demo, "all_instruments_last_changed.txt");
    ASSERT_TRUE (groups.contains (changed.groupPath));
    versions.set (groups.indexOf (changed.groupPath), "2.1");
    ASSERT_TRUE (writeText (listFile, versions.joinIntoString ("\n") + "\n"));

    updateToTheEnd (demo, user.working());
    expectSameTree (expected, user.library());
    EXPECT_FALSE (user.working().exists());
}

TEST (InterruptedUpdate, ALinkInsideTheGroupsStopsTheUpdateAndIsNeverGoneThrough)
{
    // The user's own link where the update rebuilds a group: the run stops with a message instead of
    // parking, deleting or writing through it. Until the user has mended it the library is back under its own
    // name, for their music software; then the update button on it goes on where the update stopped.
    DemoServer demo (true);
    UserLibrary user (demo, false);
    const auto group = firstChangedInstrument (demo).groupPath;
    TempFolder elsewhere;
    writeTree (elsewhere.file, { { "sounds/mine.wav", "the user's own sounds" } });
    const auto link = user.library().getChildFile ("data/groups/" + group + "/sounds");
    ASSERT_TRUE (link.deleteRecursively());
    ASSERT_TRUE (elsewhere.file.getChildFile ("sounds").createSymbolicLink (link, false));
    const auto elsewhereBefore = snapshot (elsewhere.file);

    auto mc = startTestUpdate (demo, user.library());
    const bool stopped = pumpUntil (
        [&]
        {
            return ! mc->isTimerRunning() && (mc->unzipThread == nullptr || ! mc->unzipThread->isThreadRunning());
        },
        120000);
    ASSERT_TRUE (stopped) << "phase " << mc->installPhase << ", lines: " << mc->stepLabel1.getText();

    const auto message = mc->stepLabel1.getText().replace ("\n", " ");
    EXPECT_TRUE (message.contains ("is a symbolic link")) << message;
    EXPECT_TRUE (message.contains ("Click here to update an existing velMarine")) << message;
    EXPECT_TRUE (message.contains ("Your library is back in '" + user.library().getFullPathName() + "'")) << message;
    EXPECT_EQ (snapshot (elsewhere.file), elsewhereBefore);
    EXPECT_FALSE (user.working().exists());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getNativeLinkedTarget(), elsewhere.file.getChildFile ("sounds").getFullPathName());
    EXPECT_TRUE (isInterruptedUpdateFolder (user.library())) << "the record that lets the update go on";

    // The user puts what the link led to in its place, and updates the library.
    ASSERT_TRUE (link.deleteFile());
    ASSERT_TRUE (elsewhere.file.getChildFile ("sounds").copyDirectoryTo (link));
    updateToTheEnd (demo, user.library());
    EXPECT_FALSE (user.working().exists());
    EXPECT_FALSE (isInterruptedUpdateFolder (user.library()));
    EXPECT_TRUE (link.getChildFile ("mine.wav").existsAsFile());
    EXPECT_TRUE (user.library().getChildFile ("my notes.txt").existsAsFile());
}

TEST (InterruptedUpdate, ArchivesFetchedAheadNeverStayInTheLibrary)
{
    // Killed while the next instruments' archives download ahead of their turn; the release is then
    // re-published with one of them unchanged, so the continuation never fetches that archive again.
    DemoServer demo (true);
    const auto changed = changedInstruments (demo);
    ASSERT_GE (changed.size(), 2u);
    const auto& ahead = changed[1];
    const juce::String usersZip = "notes.zip", usersZipText = "PK: an archive of the user's own";

    UserLibrary user (demo, false);
    ASSERT_TRUE (writeText (user.library().getChildFile (usersZip), usersZipText));
    killUpdateDuring (demo, user, changed[0].serverPath, { ahead.serverPath },
                      [&]
                      {
                          return ! user.working().findChildFiles (juce::File::findFiles, true, ahead.itemName + ".zip").isEmpty();
                      });
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_FALSE (user.working().findChildFiles (juce::File::findFiles, true, ahead.itemName + ".zip").isEmpty())
        << "no archive of " << ahead.itemName << " was on its way when the update was killed";

    const auto listFile = demo.software().getChildFile ("Wq7Hd4Lm/lists/all_instruments_last_changed.txt");
    const auto groups = listLines (demo, "all_instrument_pathes.txt");
    auto versions = listLines (demo, "all_instruments_last_changed.txt");
    versions.set (groups.indexOf (ahead.groupPath), "2.1");
    ASSERT_TRUE (writeText (listFile, versions.joinIntoString ("\n") + "\n"));

    updateToTheEnd (demo, user.working());
    EXPECT_FALSE (user.working().exists());
    EXPECT_EQ (user.library().getChildFile (usersZip).loadFileAsString(), usersZipText);

    // The same library updated against the same server without a kill.
    UserLibrary reference (demo, false);
    ASSERT_TRUE (writeText (reference.library().getChildFile (usersZip), usersZipText));
    updateToTheEnd (demo, reference.library());
    expectSameTree (reference.library(), user.library());
}

TEST (InterruptedUpdate, AContinuationKeepsTheChunksThatHadArrivedAndFetchesTheDamagedOnesAgain)
{
    // Killed in the sound stage while the last changed chunk hangs: the chunks that had arrived stay in
    // place and are not asked for again; one spoilt in place after the kill and one cut short are.
    DemoServer demo (true);
    writeReleaseManifest (demo, 2.2);
    const auto chunks = changedChunks (demo, true);
    ASSERT_GE (chunks.size(), 4u);
    UserLibrary user (demo, true);
    const auto expected = user.expectedAfterUpdate();

    const auto inPlace = [&]
    {
        std::vector<ChangedChunk> found;
        for (const auto& chunk : chunks)
        {
            juce::MemoryBlock onDisk, wanted;
            if (user.working().getChildFile (chunk.libraryPath).loadFileAsData (onDisk)
                && expected.getChildFile (chunk.libraryPath).loadFileAsData (wanted) && onDisk == wanted)
                found.push_back (chunk);
        }
        return found;
    };
    // killed once every chunk before the hanging one is in place
    killUpdateDuring (demo, user, chunks.back().serverPath, {},
                      [&]
                      {
                          return inPlace().size() + 1 == chunks.size();
                      });
    if (testing::Test::HasFatalFailure())
        return;

    const auto arrived = inPlace();
    ASSERT_GE (arrived.size(), 3u) << "of " << chunks.size() << " changed chunks";
    ASSERT_NE (arrived.back().serverPath, chunks.back().serverPath);

    // the same size with one byte changed, and a file cut short
    const auto flipped = arrived[0], cut = arrived[1];
    juce::MemoryBlock bytes;
    ASSERT_TRUE (user.working().getChildFile (flipped.libraryPath).loadFileAsData (bytes) && bytes.getSize() > 0);
    bytes[bytes.getSize() / 2] ^= 1;
    writeBytes (user.working().getChildFile (flipped.libraryPath), std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    ASSERT_TRUE (user.working().getChildFile (cut.libraryPath).loadFileAsData (bytes) && bytes.getSize() > 1);
    writeBytes (user.working().getChildFile (cut.libraryPath), std::string (static_cast<const char*> (bytes.getData()), bytes.getSize() / 2));

    demo.server.clearRequests();
    updateToTheEnd (demo, user.working());
    expectSameTree (expected, user.library());
    EXPECT_FALSE (user.working().exists());

    EXPECT_GE (demo.server.requestCount (flipped.serverPath), 1) << flipped.serverPath;
    EXPECT_GE (demo.server.requestCount (cut.serverPath), 1) << cut.serverPath;
    EXPECT_GE (demo.server.requestCount (chunks.back().serverPath), 1) << "the chunk that hung when the update was killed";
    for (size_t i = 2; i < arrived.size(); ++i)
        EXPECT_EQ (demo.server.requestCount (arrived[i].serverPath), 0) << arrived[i].serverPath << " had arrived before the kill";
}
