// Odd answers from the server for every kind of download: bodiless statuses, redirects, unasked partial
// content, chunked bodies cut short or without end. None of them may pass for a real, complete file.
#include "OddAnswerTable.h"
#include "TestSupport.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace vmtest;

namespace
{

// These served paths are the keys for setRule and requestCount, and served() turns the same
// strings into files on the server's disk, so one spelling has to fit all three uses.
const std::string versionPath = "/files/software/Version2.txt";
const std::string mainPackagePath = "/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";
const std::string instrumentPath = "/files/software/Wq7Hd4Lm/instruments/hornInF.zip";
const std::string partPath = "/files/software/Wq7Hd4Lm/instruments/Celli Grand.sounds1.zip";
const std::string listPath = "/files/software/Wq7Hd4Lm/lists/all_instruments_web.txt";
const std::string successorName = "velMarineInstallerUpdaterSiliconMacV1.3.zip";

// getSize gives 0 for a file that doesn't exist, and unaskedPartial takes 0 to mean the whole
// file, so a path has to exist on the server before a rule is built from its size.
long long servedSize (DemoServer& demo, const std::string& path)
{
    return served (demo, path).getSize();
}

// The successor test deletes this folder with everything in it before each case, so the tests have
// to run with a home directory whose Downloads folder may be lost.
juce::File downloads()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
}

// Visibility alone isn't enough: isVisible reports the button's own flag even when the button has
// been taken out of the window, so its parent is checked as well.
bool installOffered (MainComponent& mc)
{
    return mc.installButton.getParentComponent() == &mc && mc.installButton.isVisible();
}
} // namespace

// Every driver stage gets a different odd answer in each run, so that a few whole installations cover
// every kind; the tree must come out exact, and each faulted file must have been asked for again.
TEST (OddAnswers, DriverDownloadsAreFetchedAgainUntilComplete)
{
    DemoServer demo;
    const auto chunkPath = firstChunkPath (demo);
    ASSERT_FALSE (chunkPath.empty());
    const auto half = [&demo] (const std::string& path)
    {
        return servedSize (demo, path) / 2;
    };
    // Cut at the full size, a chunked body delivers every byte and lacks just the final chunk, so
    // neither its length nor its content shows that it ended early.
    const auto whole = [&demo] (const std::string& path)
    {
        return servedSize (demo, path);
    };

    struct Run
    {
        const char* name;
        std::vector<std::pair<std::string, velmarine::FaultRule>> faults;
    };
    // The last argument of each rule is how many requests get the odd answer before the real file
    // is served. In the first run the chunk path answers 302 twice and sends the file on the third
    // request.
    const Run runs[] = {
        { "package 304, instrument 206 whole, part chunked half, chunk 302 without location",
          { { mainPackagePath, bodiless (304, 2) },
            { instrumentPath, unaskedPartial (0, 2) },
            { partPath, chunkedCut (half (partPath), 1) },
            { chunkPath, bodiless (302, 2) } } },
        { "package redirect to ftp, instrument chunked half, part 304, chunk 206 half",
          { { mainPackagePath, redirectTo (ftpLocation, 2) },
            { instrumentPath, chunkedCut (half (instrumentPath), 2) },
            { partPath, bodiless (304, 1) },
            { chunkPath, unaskedPartial (half (chunkPath), 2) } } },
        { "package chunked without its end, instrument 302 without location, part redirect to ftp, chunk 304",
          { { mainPackagePath, chunkedCut (whole (mainPackagePath), 1) },
            { instrumentPath, bodiless (302, 1) },
            { partPath, redirectTo (ftpLocation, 2) },
            { chunkPath, bodiless (304, 2) } } },
        { "package gzip, instrument 204, part gzip, chunk 204",
          { { mainPackagePath, gzipped (demo, mainPackagePath, 1) },
            { instrumentPath, bodiless (204, 2) },
            { partPath, gzipped (demo, partPath, 2) },
            { chunkPath, bodiless (204, 2) } } },
        { "package 204, instrument gzip, part 204, chunk gzip",
          { { mainPackagePath, bodiless (204, 1) },
            { instrumentPath, gzipped (demo, instrumentPath, 2) },
            { partPath, bodiless (204, 1) },
            { chunkPath, gzipped (demo, chunkPath, 2) } } },
    };

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.name);
        // Counts left from the run before would satisfy the check for repeated requests further
        // down, so they are dropped before the new faults are set.
        demo.server.clearRequests();
        for (const auto& [path, rule] : run.faults)
            demo.server.setRule (path, rule);

        InstallerRun installer (demo);
        installer.startInstallation();
        if (! installer.finishes())
        {
            demo.server.clearRules();
            continue;
        }

        EXPECT_EQ (installer.mc->stepLabel1.getText(), "velMarine successfully installed!");
        expectSameTree (demo.expectedTree ("2.1", false), installer.target.file.getChildFile ("velMarine2 Standard"));
        // With failFirst at 2 the first two requests got the odd answer, so at least a third must
        // have followed; a count of 2 would mean the file came from a faulted answer.
        for (const auto& [path, rule] : run.faults)
            EXPECT_GT (demo.server.requestCount (path), rule.failFirst) << path;
        const auto requests = demo.server.requests();
        EXPECT_TRUE (std::all_of (requests.begin(), requests.end(),
                                  [] (const velmarine::RequestRecord& r)
                                  {
                                      return r.acceptEncoding == "identity";
                                  }))
            << "every request asks for the file's own bytes";
        demo.server.clearRules();
    }
}

TEST (OddAnswers, VersionFileIsReadOnlyFromACompleteAnswer)
{
    DemoServer demo;
    const std::string movedPath = "/files/software/moved/Version2.txt";
    ASSERT_TRUE (writeText (served (demo, movedPath), "InstallerV1.21\nV2.35\n0\n\n\nupdate allowed\n"));

    struct Case
    {
        const char* name;
        velmarine::FaultRule rule;
        bool offered;
    };
    // The table's rules hold for every request, so asking again can't rescue the start and these
    // cases have to end without an offer.
    std::vector<Case> cases;
    for (const auto& odd : answersThatAreNotTheFile (demo, versionPath))
        cases.push_back ({ odd.name, odd.rule, false });
    // repeats the real version file, so that the first kilobytes read as a good one
    cases.push_back ({ "endless chunked body", endless(), false });
    cases.push_back ({ "redirect to another path of the same server", redirectTo (demo.server.baseUrl() + movedPath), true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        demo.server.clearRequests();
        demo.server.setRule (versionPath, c.rule);

        // Startup itself fetches the version file, so the rule has to be set before the component
        // is built.
        MainComponent mc (testSettings (demo.server.baseUrl()));
        ASSERT_TRUE (waitForStartup (mc));
        // Without this check a component that never asked for the version file would pass the
        // refused cases.
        EXPECT_GE (demo.server.requestCount (versionPath), 1);
        if (c.offered)
        {
            EXPECT_EQ (findAlert ("no Internet connection."), nullptr);
            EXPECT_TRUE (installOffered (mc));
            EXPECT_EQ (mc.versionNew, 2.35); // the values come from where the redirect led
            EXPECT_EQ (demo.server.requestCount (movedPath), 1);
        }
        else
        {
            EXPECT_NE (findAlert ("no Internet connection."), nullptr);
            EXPECT_FALSE (installOffered (mc));
        }
        demo.server.clearRules();
    }
}

// Installer 1.3 in the version file makes startup fetch the archive named by successorName into
// Downloads; after each case the folder's content tells whether the answer was accepted. No case
// ends with an install button, not even the one whose archive lands.
TEST (OddAnswers, SuccessorArchiveLandsOnlyWhenComplete)
{
    DemoServer demo;
    ASSERT_TRUE (writeText (demo.software().getChildFile ("Version2.txt"), "InstallerV1.3\nV2.1\n0\n\n\nupdate allowed\n"));

    // 3 MiB that no shorter or repeated piece of could be mistaken for
    juce::MemoryBlock archive (3 << 20);
    // The fixed seed gives the same bytes in each run. Random bytes hardly compress, so the gzip
    // body is about as long as the archive and size alone can't tell them apart.
    juce::Random random (11);
    for (size_t i = 0; i < archive.getSize(); ++i)
        archive[i] = (char) random.nextInt (256);
    const auto archivePath = "/files/software/" + successorName;
    const auto movedPath = "/files/software/moved/" + successorName;
    ASSERT_TRUE (served (demo, movedPath).getParentDirectory().createDirectory());
    ASSERT_TRUE (served (demo, archivePath).replaceWithData (archive.getData(), archive.getSize()));
    ASSERT_TRUE (served (demo, movedPath).replaceWithData (archive.getData(), archive.getSize()));

    struct Case
    {
        const char* name;
        velmarine::FaultRule rule;
        bool lands;
    };
    std::vector<Case> cases;
    for (const auto& odd : answersThatAreNotTheFile (demo, archivePath))
        cases.push_back ({ odd.name, odd.rule, false });
    cases.push_back ({ "redirect to another path of the same server", redirectTo (demo.server.baseUrl() + movedPath), true });

    const juce::String name = juce::String (successorName).upToLastOccurrenceOf (".zip", false, false);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // deleteRecursively also succeeds when the folder isn't there, so the first case needs
        // none to exist; a file left by an earlier case would spoil the count below.
        ASSERT_TRUE (downloads().deleteRecursively());
        demo.server.clearRequests();
        demo.server.setRule (archivePath, c.rule);
        {
            // The inner block destroys the component before the rules are cleared and before the
            // next case deletes the folder it writes to.
            MainComponent mc (testSettings (demo.server.baseUrl()));
            // the fetch may end after the constructor: wait for its outcome, whichever it is
            ASSERT_TRUE (waitForSuccessor (mc));

            EXPECT_GE (demo.server.requestCount (archivePath), 1);
            EXPECT_EQ (mc.stepLabel1.getText(), "Installation cancelled");
            EXPECT_FALSE (installOffered (mc));
            // The pattern takes in every file name, so a partly written file under a temporary
            // name counts as a leftover too.
            const auto left = downloads().findChildFiles (juce::File::findFiles, false, "*");
            if (c.lands)
            {
                EXPECT_EQ (left.size(), 1);
                EXPECT_TRUE (downloads().getChildFile (successorName).hasIdenticalContentTo (served (demo, archivePath)));
            }
            else
            {
                EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
            }
            dismissDialogs();
        }
        demo.server.clearRules();
    }
}

// A list answered oddly once is fetched again and the run goes on with the whole list, never a short one.
TEST (OddAnswers, ListFileAnsweredOddlyIsFetchedAgainOrRefusedAsShort)
{
    DemoServer demo;
    const auto size = servedSize (demo, listPath);
    juce::MemoryBlock listBytes;
    ASSERT_TRUE (served (demo, listPath).loadFileAsData (listBytes));
    const auto wanted = splitListLines (listBytes);
    ASSERT_GT (wanted.size(), 2);

    // Answers that are not the list are asked again; a list whose body ends early, announced length or
    // not, is a short list: the run stops with "download error." and nothing of it is read.
    struct Case
    {
        const char* name;
        velmarine::FaultRule rule;
        bool shortList;
    };
    // Each rule spoils just the first request and the second would get the whole list. That is why
    // a count of 1 in the short cases below shows that the list wasn't asked for again.
    const Case cases[] = {
        { "304 without a body", bodiless (304, 1), false },
        { "chunked, cut after the first half", chunkedCut (size / 2, 1), true },
        { "chunked, every byte but no final chunk", chunkedCut (size, 1), true },
        { "206 with the first half", unaskedPartial (size / 2, 1), false },
        { "redirect to ftp", redirectTo (ftpLocation, 1), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        demo.server.clearRequests();
        demo.server.setRule (listPath, c.rule);

        InstallerRun run (demo);
        run.startInstallation();
        // The wait ends at the first request for the main package, which means the lists were
        // accepted, or at the error text. Its result isn't asserted, because the branches below
        // check which of the two happened.
        pumpUntil (
            [&]
            {
                return demo.server.requestCount (mainPackagePath) > 0 || run.mc->stepLabel1.getText().startsWith ("download error.");
            },
            60000);

        if (c.shortList)
        {
            EXPECT_TRUE (run.mc->stepLabel1.getText().startsWith ("download error.")) << run.lines();
            // A request for the package or a second one for the list could still come late, so the
            // exact counts are taken after a quiet spell.
            pumpWhileNothingMoreHappens (300);
            EXPECT_EQ (demo.server.requestCount (mainPackagePath), 0);
            EXPECT_EQ (demo.server.requestCount (listPath), 1);
            EXPECT_FALSE (juce::File (run.mc->workingFolder).exists());
        }
        else
        {
            ASSERT_GT (demo.server.requestCount (mainPackagePath), 0) << run.lines();
            EXPECT_GT (demo.server.requestCount (listPath), 1);
            juce::StringArray webNames;
            for (const auto& entry : run.mc->instrumentList)
                webNames.add (entry.webName);
            EXPECT_EQ (webNames.joinIntoString ("|"), wanted.joinIntoString ("|"));
        }
        demo.server.clearRules();
    }
}

TEST (OddAnswers, EndlessListFileStopsTheRunWithADownloadError)
{
    DemoServer demo;
    // far beyond any list, yet small enough that a reader without a bound fails the peak check below
    // instead of taking the machine's memory
    demo.server.setRule (listPath, endless (1LL << 30));
    // A peak left by an earlier test would hide growth: if it were already above this run's, the
    // difference below would be 0 whatever the run used.
    resetPeakResidentBytes();
    const auto peakBefore = peakResidentBytes();
    ASSERT_GT (peakBefore, 0);

    InstallerRun run (demo);
    run.startInstallation();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return run.mc->stepLabel1.getText().startsWith ("download error.");
                            },
                            120000))
        << run.lines();
    pumpWhileNothingMoreHappens (500);

    EXPECT_TRUE (run.mc->stepLabel1.getText().startsWith ("download error.")) << run.lines();
    EXPECT_EQ (demo.server.requestCount (mainPackagePath), 0);
    EXPECT_GE (demo.server.requestCount (listPath), 1);
    // The body can grow to 1 GiB and the limit is half of that, 512 MiB, so a reader that keeps it
    // all goes over while one that stops early stays below.
    EXPECT_LT (peakResidentBytes() - peakBefore, 512LL << 20);
}
