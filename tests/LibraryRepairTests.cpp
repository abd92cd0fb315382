// Check and repair end to end: a release published by the real publisher and installed from the loopback
// server, then damaged; the window's check finds exactly the damaged items and the repair fetches only those,
// bringing the library back to the release byte for byte and keeping the user's files.
#include "TestSupport.h"

#include <set>
#include <unistd.h>

using namespace vmtest;

namespace
{
using Site = ServedFolder;

LibraryContents publishedContents (const Site& site)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (site.root.file.getChildFile (libraryContentsPath).loadFileAsData (bytes));
    LibraryContents contents;
    const auto read = parseLibraryContents (bytes, contents);
    EXPECT_TRUE (read.wasOk()) << read.getErrorMessage();
    return contents;
}

/** The items whose files lie below a folder of the library (or are that file). */
std::set<juce::String> itemsBelow (const LibraryContents& contents, const juce::String& path)
{
    std::set<juce::String> items;
    for (const auto& [file, placed] : contents.files)
        if (file == path || file.startsWith (path + "/"))
            items.insert (placed.item);
    return items;
}

/** The first file of this kind below the folder that the other damages leave alone. */
juce::String firstFile (const LibraryContents& contents, ReleaseItemKind kind, const juce::String& below, const juce::String& avoid)
{
    for (const auto& [file, placed] : contents.files)
        if (placed.kind == kind && file.startsWith (below) && ! file.startsWith (avoid))
            return file;
    ADD_FAILURE() << "no such file below " << below;
    return {};
}

/** The paths where two trees differ, for a failure that says where rather than printing both. */
std::vector<std::string> differences (const juce::File& expected, const juce::File& actual)
{
    const auto a = snapshot (expected), b = librarySnapshot (actual);
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : a)
        if (b.count (path) == 0 || b.at (path) != bytes)
            paths.push_back (path);
    for (const auto& [path, bytes] : b)
        if (a.count (path) == 0)
            paths.push_back ("extra: " + path);
    return paths;
}

/** A dialog's button by its text, if it has one. */
juce::Button* buttonOf (juce::AlertWindow* dialog, const juce::String& text)
{
    for (auto* child : dialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

/** The check started as the button's chooser starts it, run to its dialog. */
juce::AlertWindow* checkUntilDialog (MainComponent& mc, const juce::File& library, CheckDepth depth, const juce::String& title)
{
    startCheckOfFolder (&mc, library, depth);
    juce::AlertWindow* dialog = nullptr;
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                return (dialog = findAlert (title)) != nullptr;
                            },
                            20000))
        << mc.stepLabel1.getText();
    return dialog;
}
} // namespace

TEST (LibraryRepair, CheckFindsExactlyTheDamageAndRepairFetchesOnlyThoseItemsBackToTheRelease)
{
    DemoServer demo;
    TempFolder work, install;
    Site site;
    const auto release = work.file.getChildFile ("release");
    ASSERT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (release));
    const auto describe = work.file.getChildFile ("describe.txt");
    ASSERT_TRUE (writeText (describe, "big\tstrings/celli grand\npart-bytes\t1\nwhere\tpercussion/timpani\t2\n"));
    ASSERT_TRUE (publishServed (release, site, "2.1", { "--describe", describe.getFullPathName() }));
    const auto contents = publishedContents (site);

    auto mc = std::make_unique<MainComponent> (testSettings (site.server.baseUrl(), true));
    startTestInstallation (*mc, install.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            180000))
        << mc->stepLabel1.getText();
    mc = nullptr;
    const auto library = install.file.getChildFile ("velMarine2 Premium");
    ASSERT_EQ (differences (release, library), std::vector<std::string>());
    // the contents describe what an installation places, every byte of it
    EXPECT_TRUE (checkLibraryFiles (library, contents, CheckDepth::thorough).isComplete());

    mc = std::make_unique<MainComponent> (testSettings (site.server.baseUrl(), true));
    ASSERT_TRUE (waitForStartup (*mc));
    setServerFolders (mc.get());
    auto* dialog = checkUntilDialog (*mc, library, CheckDepth::quick, "velMarine is complete");
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (mc->libraryCheck->result().isComplete());
    EXPECT_TRUE (describeCheckResult (mc->libraryCheck->result(), CheckDepth::quick).startsWith ("velMarine is complete"));
    EXPECT_EQ (buttonOf (dialog, "Repair"), nullptr);
    buttonOf (dialog, "Close")->triggerClick();
    pumpUntil ([&]
               {
                   return findAlert ("velMarine is complete") == nullptr;
               },
               5000);

    // A check the user stops says so, offers nothing to repair, and takes its button away. The stop comes
    // before the job has fetched the release, so the check stops at its first file.
    startCheckOfFolder (mc.get(), library, CheckDepth::thorough);
    ASSERT_TRUE (mc->stopCheckButton.isVisible());
    mc->buttonClicked (&mc->stopCheckButton);
    dialog = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return (dialog = findAlert ("velMarine check stopped")) != nullptr;
                            },
                            20000))
        << mc->stepLabel1.getText();
    EXPECT_TRUE (mc->libraryCheck->result().cancelled);
    EXPECT_EQ (buttonOf (dialog, "Repair"), nullptr);
    EXPECT_FALSE (mc->stopCheckButton.isVisible());
    buttonOf (dialog, "Close")->triggerClick();
    pumpUntil ([&]
               {
                   return findAlert ("velMarine check stopped") == nullptr;
               },
               5000);

    // the user's own files, beside the release's and in a sounds folder the repair fills
    writeBytes (library.getChildFile ("my notes.txt"), "mine");
    writeBytes (library.getChildFile ("data/groups/choir/sopranos/sounds/my take"), "my take");

    // a group gone, a chunk cut, an instrument's placed file changed at the same size...
    const juce::String group = "data/groups/brass/horns/horn in f";
    const auto chunk = firstFile (contents, ReleaseItemKind::chunk, "data/groups/choir/sopranos/", group);
    const auto flipped = firstFile (contents, ReleaseItemKind::instrument, "data/groups/", group);
    ASSERT_TRUE (library.getChildFile (group).deleteRecursively());
    ASSERT_EQ (::truncate (library.getChildFile (chunk).getFullPathName().toRawUTF8(), contents.files.at (chunk).size / 2), 0);
    // ...and a big instrument's part file in a folder of its own below the part's folder
    const juce::String flippedInPart = "data/groups/strings/celli grand/sampler/multis/Celli Grand full.nkm";
    ASSERT_EQ (contents.files.count (flippedInPart), 1u);
    ASSERT_EQ (contents.files.at (flippedInPart).kind, ReleaseItemKind::part);
    for (const auto& path : { flipped, flippedInPart })
    {
        const auto file = library.getChildFile (path);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes) && bytes.getSize() > 0);
        static_cast<char*> (bytes.getData())[0] ^= 0x20;
        file.deleteFile(); // never write through a hard link
        writeBytes (file, std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    }
    // ...and the user's files in the group the flipped file's instrument rebuilds: at its top, in a folder of
    // their own, and beside the release's files in one of its subfolders
    auto subfolder = library.getChildFile (flipped).getParentDirectory();
    while (! juce::StringArray ({ "fotos", "graphics", "html", "mp3", "arranger", "ps", "sampler" }).contains (subfolder.getFileName()))
        subfolder = subfolder.getParentDirectory();
    std::vector<std::pair<juce::File, std::string>> usersFiles { { subfolder.getSiblingFile ("my group notes.txt"), "notes" },
                                                                 { subfolder.getSiblingFile ("my folder/take 2.wav"), "take 2" },
                                                                 { subfolder.getChildFile ("my patch.nki"), "patch" } };
    usersFiles.push_back ({ library.getChildFile ("docs/my docs notes.txt"), "docs notes" });
    usersFiles.push_back ({ library.getChildFile ("data/common_data/my preset.txt"), "preset" });
    for (const auto& [file, text] : usersFiles)
        writeBytes (file, text);
    auto quickItems = itemsBelow (contents, group);
    quickItems.insert (contents.files.at (chunk).item);
    auto allItems = quickItems;
    allItems.insert (contents.files.at (flipped).item);
    allItems.insert (contents.files.at (flippedInPart).item);
    ASSERT_EQ (allItems.size(), quickItems.size() + 2);

    dialog = checkUntilDialog (*mc, library, CheckDepth::quick, "velMarine needs a repair");
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (itemsToFetch (mc->libraryCheck->result()), quickItems);
    EXPECT_TRUE (describeCheckResult (mc->libraryCheck->result(), CheckDepth::quick)
                     .startsWith (juce::String ((int) quickItems.size()) + " items are missing or damaged:"));
    ASSERT_NE (buttonOf (dialog, "Check every file's content"), nullptr);
    buttonOf (dialog, "Check every file's content")->triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->libraryCheck != nullptr && mc->libraryCheck->depth == CheckDepth::thorough && mc->libraryCheck->isDone();
                            },
                            20000));
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return (dialog = findAlert ("velMarine needs a repair")) != nullptr;
                            },
                            20000));
    EXPECT_EQ (itemsToFetch (mc->libraryCheck->result()), allItems);
    EXPECT_EQ (buttonOf (dialog, "Check every file's content"), nullptr);

    site.server.clearRequests();
    buttonOf (dialog, "Repair")->triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            180000))
        << mc->stepLabel1.getText() << "\nlog tail: " << readLog (juce::File (mc->workingFolder)).getLastCharacters (1500);

    // only the damaged items came (besides the lists, the manifest and the main package), and the release is back
    std::set<std::string> expectedRequests;
    for (const auto& item : allItems)
        expectedRequests.insert ("/" + item.toStdString());
    EXPECT_EQ (fetchedItems (site.server), expectedRequests);
    EXPECT_EQ (library.getChildFile ("my notes.txt").loadFileAsString(), "mine");
    EXPECT_EQ (library.getChildFile ("data/groups/choir/sopranos/sounds/my take").loadFileAsString(), "my take");
    for (const auto& [file, text] : usersFiles)
    {
        EXPECT_EQ (file.loadFileAsString(), juce::String (text)) << file.getFullPathName();
        file.deleteFile();
    }
    subfolder.getSiblingFile ("my folder").deleteRecursively();
    ASSERT_TRUE (library.getChildFile ("my notes.txt").deleteFile());
    ASSERT_TRUE (library.getChildFile ("data/groups/choir/sopranos/sounds/my take").deleteFile());
    EXPECT_EQ (differences (release, library), std::vector<std::string>());
    EXPECT_TRUE (checkLibraryFiles (library, contents, CheckDepth::thorough).isComplete());
}
