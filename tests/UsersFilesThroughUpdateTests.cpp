// The user's own files in a group an update rebuilds, end to end: two releases published by the real publisher
// and served on loopback, the first installed, the user's files added, the second installed over it.
#include "TestSupport.h"

using namespace vmtest;

namespace
{
using Site = ServedFolder;

/** An installation into folder, or an update of it, run to its end; the end's report text. */
juce::String runToTheEnd (Site& site, const juce::File& folder, bool update)
{
    return runToSuccess (site.url(), folder, update, true)->stepLabel3.getText();
}

/** The paths where two snapshots differ, for a failure that says where rather than printing both. */
std::vector<std::string> differences (const std::map<std::string, std::string>& expected, const std::map<std::string, std::string>& found)
{
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : expected)
        if (found.count (path) == 0 || found.at (path) != bytes)
            paths.push_back (path);
    for (const auto& [path, bytes] : found)
        if (expected.count (path) == 0)
            paths.push_back ("extra: " + path);
    return paths;
}

const juce::String installedContents = "data/velMarine installed contents.txt";
} // namespace

// With the release's library contents an update tells the user's files from the release's: the user's come back,
// a file the new release dropped goes. Without them it rebuilds the group from its archive alone.
TEST (UsersFilesThroughUpdate, KeptWhereTheContentsTellThemFromTheReleasesElseTheGroupIsRebuilt)
{
    for (const bool withContents : { true, false })
    {
        SCOPED_TRACE (withContents ? "with library contents" : "without library contents");
        DemoServer demo;
        TempFolder work, install;
        Site site;
        const auto releaseA = work.file.getChildFile ("A");
        ASSERT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (releaseA));
        ASSERT_TRUE (publishServed (releaseA, site, "2.1"));
        runToTheEnd (site, install.file, false);
        const auto library = install.file.getChildFile ("velMarine2 Premium");
        ASSERT_TRUE (library.getChildFile (installedContents).existsAsFile());

        // the user's files in the group the next release changes: a preset in a folder of their own, notes at
        // the group's top, a take beside the release's sounds
        const juce::String groupPath = "data/groups/brass/horns/horn in f";
        const auto group = library.getChildFile (groupPath);
        const std::map<std::string, std::string> usersFiles { { (groupPath + "/arranger/my preset.arr").toStdString(), "my preset" },
                                                              { (groupPath + "/my notes.txt").toStdString(), "my notes" },
                                                              { (groupPath + "/sounds/my take.wav").toStdString(), "my take" } };
        for (const auto& [path, bytes] : usersFiles)
            writeBytes (library.getChildFile (path), bytes);
        // and a file under the name of a folder the next release adds
        writeBytes (group.getChildFile ("graphics"), "my graphics notes");

        // the next release changes one of the group's files and drops another, in a folder of its own
        const auto releaseB = work.file.getChildFile ("B");
        ASSERT_TRUE (releaseA.copyDirectoryTo (releaseB));
        const auto rtf = releaseB.getChildFile ("velMarine Version.rtf");
        const auto rtfText = rtf.loadFileAsString();
        ASSERT_TRUE (rtfText.contains ("V2.1\t"));
        replaceFile (rtf, rtfText.replace ("V2.1\t", "V2.2\t").toStdString());
        const auto fotos = releaseB.getChildFile (groupPath + "/fotos").findChildFiles (juce::File::findFiles, false);
        const auto html = releaseB.getChildFile (groupPath + "/html").findChildFiles (juce::File::findFiles, true);
        ASSERT_FALSE (fotos.isEmpty());
        ASSERT_EQ (html.size(), 1);
        replaceFile (fotos[0], "a new photo");
        const auto dropped = groupPath + "/html/" + html[0].getRelativePathFrom (releaseB.getChildFile (groupPath + "/html"));
        ASSERT_TRUE (releaseB.getChildFile (groupPath + "/html").deleteRecursively());
        writeBytes (releaseB.getChildFile (groupPath + "/graphics/horn.png"), "a new graphic");
        ASSERT_TRUE (library.getChildFile (dropped).existsAsFile());
        ASSERT_TRUE (publishServed (releaseB, site, "2.2"));
        if (! withContents)
        {
            for (const auto* path : { releaseManifestPath, libraryContentsPath })
                ASSERT_TRUE (site.root.file.getChildFile (path).deleteFile());
        }

        const auto report = runToTheEnd (site, library, true);
        auto found = snapshot (library);
        auto expected = snapshot (releaseB);
        if (withContents)
        {
            // the release's tree, the user's files beside it, and the new release's contents kept for the next update
            for (const auto& [path, bytes] : usersFiles)
                expected[path] = bytes;
            expected[(groupPath + "/arranger").toStdString()] = "<folder>";
            // the user's file in the way of the new folder stays kept, and the end of the run names it
            const std::string kept = "velMarine kept files";
            for (const auto* folder : { "", "/brass", "/brass/horns", "/brass/horns/horn in f" })
                expected[kept + folder] = "<folder>";
            expected[kept + "/brass/horns/horn in f/graphics"] = "my graphics notes";
            // the report is wrapped to its place in the window
            EXPECT_TRUE (report.replace ("\n", " ").contains ("Your files in the way of the release's stay in \"velMarine kept files\" in the library: "
                                                              "brass/horns/horn in f/graphics."))
                << report;
            EXPECT_EQ (found[installedContents.toStdString()], site.root.file.getChildFile (libraryContentsPath).loadFileAsString().toStdString());
            found.erase (installedContents.toStdString());
        }
        else
        {
            // the group is rebuilt: only the sounds, parked through the rebuild, keep the take; the installed
            // release's contents go, since they no longer describe the library
            const auto take = (groupPath + "/sounds/my take.wav").toStdString();
            expected[take] = usersFiles.at (take);
        }
        EXPECT_EQ (differences (expected, found), std::vector<std::string>());
        EXPECT_FALSE (library.getChildFile (dropped).exists());
        EXPECT_FALSE (install.file.getChildFile ("incomplete velMarine do not use").exists());
    }
}
