// An installation that takes files from a copy the user already has: a release published by the real publisher
// and served on loopback, a copy of its library with some files spoilt, and the run that takes what matches.
#include "TestSupport.h"

#include <sys/stat.h>

using namespace vmtest;

namespace
{
/** Publishes with "strings/celli grand" as a big instrument, so that the release has parts. */
bool publish (const juce::File& library, ServedFolder& site, const juce::String& version, const juce::File& describe)
{
    return writeText (describe, "big\tstrings/celli grand\n") && publishServed (library, site, version, { "--describe", describe.getFullPathName() });
}

/** The demo's Premium 2.1 library published by the real publisher into a served folder, and a folder to install
    into. */
struct PublishedRelease
{
    PublishedRelease()
    {
        ok = demo.expectedTree ("2.1", true).copyDirectoryTo (release) && publish (release, site, "2.1", work.file.getChildFile ("describe.txt"));
    }

    DemoServer demo;
    TempFolder work, install;
    ServedFolder site;
    juce::File release = work.file.getChildFile ("release");
    bool ok = false;
};

/** The sound chunks of a library, relative paths. */
juce::StringArray chunksOf (const juce::File& library)
{
    juce::StringArray paths;
    for (const auto& file : library.getChildFile ("data/groups").findChildFiles (juce::File::findFiles, true))
        if (file.getParentDirectory().getFileName() == "sounds")
            paths.add (file.getRelativePathFrom (library));
    paths.sort (false);
    return paths;
}

} // namespace

// With the release's library contents every chunk of the copy that matches is taken from it and nothing else is:
// a flipped byte, a cut file, a missing one and a link come from the server; the copy is never changed. Without
// the contents nothing is taken from the copy.
TEST (CopySource, FilesThatMatchTheReleaseComeFromTheCopyTheRestFromTheServer)
{
    for (const bool withContents : { true, false })
    {
        SCOPED_TRACE (withContents ? "with library contents" : "without library contents");
        PublishedRelease published;
        ASSERT_TRUE (published.ok);
        auto& [demo, work, install, site, release, ok] = published;
        if (! withContents)
        {
            ASSERT_TRUE (site.root.file.getChildFile (libraryContentsPath).deleteFile());
            ASSERT_TRUE (site.root.file.getChildFile (releaseManifestPath).deleteFile());
        }

        const auto copy = work.file.getChildFile ("my backup");
        ASSERT_TRUE (release.copyDirectoryTo (copy));
        const auto chunks = chunksOf (copy);
        ASSERT_GT (chunks.size(), 8);
        // spoilt: one byte flipped, one cut short, one gone, one a link to a good chunk of another name
        const auto flipped = chunks[1], cut = chunks[2], gone = chunks[3], linked = chunks[4];
        juce::MemoryBlock bytes;
        ASSERT_TRUE (copy.getChildFile (flipped).loadFileAsData (bytes));
        static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x20;
        replaceFile (copy.getChildFile (flipped), std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
        ASSERT_TRUE (copy.getChildFile (cut).loadFileAsData (bytes));
        replaceFile (copy.getChildFile (cut), std::string (static_cast<const char*> (bytes.getData()), bytes.getSize() / 2));
        ASSERT_TRUE (copy.getChildFile (gone).deleteFile());
        ASSERT_TRUE (copy.getChildFile (linked).deleteFile());
        ASSERT_EQ (::symlink (copy.getChildFile (chunks[5]).getFullPathName().toRawUTF8(), copy.getChildFile (linked).getFullPathName().toRawUTF8()),
                   0);

        // an instrument's file and a part's file spoilt too: those two archives come from the server
        std::vector<file5formats> instruments, parts, chunkEntries;
        ASSERT_TRUE (readCatalogueFolder (site.root.file.getChildFile ("files/software/Wq7Hd4Lm/lists"), instruments, parts, chunkEntries).wasOk());
        ASSERT_FALSE (instruments.empty());
        ASSERT_FALSE (parts.empty());
        const juce::String serverFolders[] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };
        const auto instrumentPath = [&] (const file5formats& e)
        {
            return instrumentUrl ({}, serverFolders[e.where], e.webName).toStdString();
        };
        const auto partPath = [&] (const file5formats& e)
        {
            return partUrl ({}, serverFolders[e.where], e.webName, e.partType, e.partIndex).toStdString();
        };
        // the first file the contents give each kind of archive, and its archive
        juce::MemoryBlock contentsText;
        LibraryContents contents;
        file5formats spoiltInstrument, spoiltPart;
        juce::File instrumentFile, partFile;
        if (withContents)
        {
            ASSERT_TRUE (site.root.file.getChildFile (libraryContentsPath).loadFileAsData (contentsText));
            ASSERT_TRUE (parseLibraryContents (contentsText, contents).wasOk());
        }
        for (const auto& [path, placed] : contents.files)
        {
            for (const auto& e : instruments)
                if (placed.kind == ReleaseItemKind::instrument && "/" + placed.item == juce::String (instrumentPath (e)) && instrumentFile == juce::File())
                    std::tie (spoiltInstrument, instrumentFile) = std::make_pair (e, copy.getChildFile (path));
            for (const auto& e : parts)
                if (placed.kind == ReleaseItemKind::part && "/" + placed.item == juce::String (partPath (e)) && partFile == juce::File())
                    std::tie (spoiltPart, partFile) = std::make_pair (e, copy.getChildFile (path));
        }
        ASSERT_EQ (instrumentFile.existsAsFile() && partFile.existsAsFile(), withContents);
        for (const auto& file : withContents ? std::vector<juce::File> { instrumentFile, partFile } : std::vector<juce::File>())
        {
            ASSERT_TRUE (file.loadFileAsData (bytes));
            ASSERT_GT (bytes.getSize(), 0u);
            static_cast<char*> (bytes.getData())[0] ^= 0x01;
            replaceFile (file, std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
        }
        const auto copyBefore = snapshot (copy);

        auto mc = std::make_unique<MainComponent> (testSettings (site.url(), true));
        useCopySource (mc.get(), copy);
        startTestInstallation (*mc, install.file);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                                },
                                180000))
            << mc->stepLabel1.getText() << " | " << mc->stepLabel3.getText();

        const auto library = install.file.getChildFile ("velMarine2 Premium");
        EXPECT_EQ (librarySnapshot (library), snapshot (release));
        EXPECT_EQ (snapshot (copy), copyBefore) << "the copy is only read";

        // the archives and chunks the server was asked for
        std::set<std::string> fetchedArchives;
        for (const auto& e : instruments)
            if (site.server.requestCount (instrumentPath (e)) > 0)
                fetchedArchives.insert (instrumentPath (e));
        for (const auto& e : parts)
            if (site.server.requestCount (partPath (e)) > 0)
                fetchedArchives.insert (partPath (e));
        std::set<juce::String> fetched;
        for (const auto& e : chunkEntries)
            if (site.server.requestCount (chunkUrl (e.urlBase, serverFolders[e.where], e.webName).fromFirstOccurrenceOf (site.url(), false, false).toStdString())
                > 0)
                fetched.insert ("data/groups/" + e.groupPath + "/sounds/" + e.itemName);
        if (withContents)
        {
            EXPECT_EQ (fetched, (std::set<juce::String> { flipped, cut, gone, linked })) << "only the spoilt chunks come from the server";
            EXPECT_EQ (fetchedArchives, (std::set<std::string> { instrumentPath (spoiltInstrument), partPath (spoiltPart) }))
                << "only the archives of the spoilt files come from the server";
            EXPECT_GT (mc->copyTally.filesFromCopy, chunks.size() - 4);
            EXPECT_TRUE (mc->stepLabel3.getText().contains ("came from your copy")) << mc->stepLabel3.getText();
        }
        else
        {
            EXPECT_EQ ((int) fetched.size(), chunks.size()) << "without the contents every chunk comes from the server";
            EXPECT_EQ (fetchedArchives.size(), instruments.size() + parts.size()) << "and every archive";
            EXPECT_EQ (mc->copyTally.filesFromCopy, 0);
        }
    }
}

// A copy that is the folder the run assembles, or lies inside it, is never used: a library never feeds itself.
TEST (CopySource, ALibraryNeverFeedsItself)
{
    TempFolder parent;
    const auto working = parent.file.getChildFile ("incomplete velMarine do not use");
    ASSERT_TRUE (working.getChildFile ("data/groups").createDirectory());
    const auto elsewhere = parent.file.getChildFile ("backup");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto linkToWorking = parent.file.getChildFile ("link");
    ASSERT_EQ (::symlink (working.getFullPathName().toRawUTF8(), linkToWorking.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (isUsableCopy (working, working));
    EXPECT_FALSE (isUsableCopy (working.getChildFile ("data"), working));
    EXPECT_FALSE (isUsableCopy (linkToWorking, working));
    EXPECT_FALSE (isUsableCopy (parent.file.getChildFile ("missing"), working));
    EXPECT_TRUE (isUsableCopy (elsewhere, working));
}

// A repair takes what it must bring back from the copy too: a deleted group and deleted chunks come from the copy,
// and nothing is fetched but the lists, the manifest and what the release names for the program.
TEST (CopySource, ARepairBringsBackFromTheCopyWhatItHolds)
{
    PublishedRelease published;
    ASSERT_TRUE (published.ok);
    auto& [demo, work, install, site, release, ok] = published;
    runToSuccess (site.url(), install.file, false, true);
    const auto library = install.file.getChildFile ("velMarine2 Premium");
    const auto copy = work.file.getChildFile ("external disk/velMarine2 Premium");
    ASSERT_TRUE (release.copyDirectoryTo (copy));

    // damage: a group's graphics gone, a part's folder gone, chunks of another group gone
    const auto chunks = chunksOf (library);
    ASSERT_GT (chunks.size(), 3);
    for (const auto& path : { chunks[0], chunks[1], chunks[2] })
        ASSERT_TRUE (library.getChildFile (path).deleteFile());
    ASSERT_TRUE (library.getChildFile ("data/groups/brass/horns/horn in f/graphics").deleteRecursively());
    ASSERT_TRUE (library.getChildFile ("data/groups/strings/celli grand/sampler").deleteRecursively());

    auto mc = std::make_unique<MainComponent> (testSettings (site.url(), true));
    ASSERT_TRUE (waitForStartup (*mc));
    setServerFolders (mc.get());
    useCopySource (mc.get(), copy);
    startCheckOfFolder (mc.get(), library, CheckDepth::quick);
    juce::AlertWindow* dialog = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return (dialog = findAlert ("velMarine needs a repair")) != nullptr;
                            },
                            20000))
        << mc->stepLabel1.getText();
    juce::Button* repair = nullptr;
    for (auto* child : dialog->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Repair")
            repair = button;
    ASSERT_NE (repair, nullptr);
    site.server.clearRequests();
    repair->triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc->stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            180000))
        << mc->stepLabel1.getText() << "\nlog tail: " << readLog (juce::File (mc->workingFolder)).getLastCharacters (1500);

    EXPECT_EQ (librarySnapshot (library), snapshot (release));
    EXPECT_EQ (fetchedItems (site.server), std::set<std::string>()) << "the copy held every damaged item";
    EXPECT_TRUE (mc->stepLabel3.getText().contains ("came from your copy")) << mc->stepLabel3.getText();
}
