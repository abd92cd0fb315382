// A hostile catalogue through a whole update or installation: entries whose values would reach outside
// their own folder, overflow a number or name no version, or whose folders would hold or meet another
// entry's, are left out and the end says so; lists missing or uploaded in part end the run untouched.
#include "TestSupport.h"

using namespace vmtest;

namespace
{
// Line n of one list and line n of its sister lists describe the same entry, so a caller has to
// append equally many lines to each list of a family. A list without a newline at its end gets one
// first: otherwise appending "c" to a list that ends in "b" would produce the single entry "bc".
// The ASSERT ends this helper alone; the calling test goes on.
void appendLines (const juce::File& lists, const char* name, const juce::StringArray& lines)
{
    const auto file = lists.getChildFile (name);
    auto text = file.loadFileAsString();
    if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
        text << "\n";
    text << lines.joinIntoString ("\n") << "\n";
    ASSERT_TRUE (writeText (file, text));
}
} // namespace

TEST (OddCatalogue, EntriesThatLeaveTheirFolderAreLeftOutAndTheUpdateEndsExact)
{
    DemoServer demo (true);
    const auto lists = demo.software().getChildFile ("Wq7Hd4Lm/lists");

    // One row is one entry of the catalogue and each member goes to a list file of its own. The
    // values stay text so that bad numbers arrive as written: 4294967297 is 2^32 + 1, which would
    // wrap to a plausible 1 in 32 bits, and 1e999 is beyond what a double can hold.
    struct Instrument
    {
        const char *group, *name, *web, *where, *lastChanged;
    };
    // each would have been fetched by the update (newer than 2.1) and most would have deleted or written
    // outside its group: "." is all of "data/groups", "brass/." a whole family
    const Instrument instruments[] = {
        { ".", "dot", "oddWeb1", "0", "2.5" },
        { "brass/.", "brass dot", "oddWeb2", "0", "2.5" },
        { "./", "dot slash", "oddWeb3", "0", "2.5" },
        { "strings//violins", "double slash", "oddWeb4", "0", "2.5" },
        { "woodwinds\\..\\..", "backslashes", "oddWeb5", "0", "2.5" },
        { "brass/new horn", "new/horn", "oddWeb6", "0", "2.5" },
        { "brass/new horn 2", "overflowing where", "oddWeb7", "4294967297", "2.5" },
        { "brass/new horn 3", "nan version", "oddWeb8", "1", "nan" },
        { "brass/new horn 4", "climbing web name", "..", "0", "2.5" },
        { "brass/new horn 5", "infinite version", "oddWeb9", "0", "1e999" },
    };
    juce::StringArray groups, names, webs, wheres, versions;
    for (const auto& i : instruments)
    {
        groups.add (i.group);
        names.add (i.name);
        webs.add (i.web);
        wheres.add (i.where);
        versions.add (i.lastChanged);
    }
    appendLines (lists, "all_instrument_pathes.txt", groups);
    appendLines (lists, "all_instruments.txt", names);
    appendLines (lists, "all_instruments_web.txt", webs);
    appendLines (lists, "all_instruments_where.txt", wheres);
    appendLines (lists, "all_instruments_last_changed.txt", versions);

    juce::MemoryBlock webList;
    lists.getChildFile ("all_chunk_files_web.txt").loadFileAsData (webList);
    // A web line holds an address and a file name with a space between them. Taking the address
    // from a real line keeps the odd chunks below ordinary except for the value each one tests. An
    // empty list would give an empty string here, which the next check catches.
    const auto base = splitWebLineTokens (splitListLines (webList)[0])[0];
    ASSERT_TRUE (base.startsWith ("http://127.0.0.1:"));

    struct Chunk
    {
        juce::String group, name, webLine;
    };
    // Each row spoils one value: the name, the scheme, the host, a climb inside the address, the
    // group or the web name. The rest is ordinary, so a row is left out for that value alone.
    const Chunk chunks[] = {
        { "brass/horns/horn in f", "./", base + " oddChunk1" },
        { "brass/horns/horn in f", ".", base + " oddChunk2" },
        { "brass/horns/horn in f", "odd3.dat", "ftp://127.0.0.1:21/files oddChunk3" },
        { "brass/horns/horn in f", "odd4.dat", "http://velmarine.invalid/files oddChunk4" },
        { "brass/horns/horn in f", "odd5.dat", base + "/.. oddChunk5" },
        { "..", "odd6.dat", base + " oddChunk6" },
        { "brass/horns/horn in f", "odd7.dat", base + " ../oddChunk7" },
    };
    juce::StringArray chunkGroups, chunkNames, chunkWebs, exists, chunkWheres, chunkVersions;
    for (const auto& c : chunks)
    {
        chunkGroups.add (c.group);
        chunkNames.add (c.name);
        chunkWebs.add (c.webLine);
        // Marked present here and, two lines on, newer than the library's 2.1, so that the update
        // would want each chunk; entries it would pass over anyway aren't counted at the end.
        exists.add ("true");
        chunkWheres.add ("0");
        chunkVersions.add ("2.5");
    }
    appendLines (lists, "all_chunk_pathes.txt", chunkGroups);
    appendLines (lists, "all_chunk_files.txt", chunkNames);
    appendLines (lists, "all_chunk_files_web.txt", chunkWebs);
    appendLines (lists, "all_chunk_files_exist.txt", exists);
    appendLines (lists, "all_chunk_files_where.txt", chunkWheres);
    appendLines (lists, "all_chunk_files_last_changed.txt", chunkVersions);

    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));

    auto update = startTestUpdate (demo, library);
    auto& mc = *update;
    // The wait is for the closing text, which begins with "velMarine "; a run stopped by "download
    // error." doesn't match and fails at the time limit with its last text and phase.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine ");
                            },
                            180000))
        << mc.stepLabel1.getText() << " | phase " << mc.installPhase;

    // the end says that the library lacks entries, and the log that says which stays in it
    EXPECT_EQ (mc.stepLabel1.getText(), "velMarine updated, but not completely.");
    // Sixteen is nine of the ten instruments plus all seven chunks; the instrument with version
    // "nan" isn't left out.
    EXPECT_TRUE (mc.stepLabel3.getText().startsWith ("16 catalogue entries were left out")) << mc.stepLabel3.getText();
    const auto log = library.getChildFile ("InstallationLogFile.txt");
    EXPECT_TRUE (log.loadFileAsString().contains ("list entry left out: instruments line")) << log.loadFileAsString();
    // The expected tree holds no log, so the log is read first and then deleted before the exact
    // comparison.
    ASSERT_TRUE (log.deleteFile());
    expectSameTree (demo.expectedTree ("2.2", false), library);
    EXPECT_TRUE (parent.file.getChildFile ("velMarine2 Standard").isDirectory());
    EXPECT_EQ (parent.file.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // Every odd web name but the ".." contains "odd", as "oddWeb1" and "oddChunk1" do, so a search
    // for that word finds a request for any of them. This covers the "nan" entry too, which stays
    // in the list yet is never fetched.
    for (const auto& r : demo.server.requests())
        EXPECT_FALSE (juce::String (r.path).containsIgnoreCase ("odd")) << r.path;
    // nine are left out; "nan" is no leading number and reads as version 0, which nothing fetches
    juce::MemoryBlock paths;
    lists.getChildFile ("all_instrument_pathes.txt").loadFileAsData (paths);
    // The list on disk already contains the ten added lines: with N real instruments it has N +
    // 10, and N + 1 remain after nine are left out.
    EXPECT_EQ (mc.instrumentList.size(), (size_t) splitListLines (paths).size() - 9);
    for (const auto& e : mc.instrumentList)
        if (e.itemName == "nan version")
        {
            EXPECT_EQ (e.lastChanged, 0.0);
        }
}

namespace
{
const std::string listsPath = "/files/software/Wq7Hd4Lm/lists/";

// The flag alone isn't enough: while the timer still runs, another tick could change the labels or
// send a request, so the run counts as over once both hold.
bool runHasEnded (MainComponent& mc)
{
    return mc.runEnded && ! mc.isTimerRunning();
}
} // namespace

// Here no single value is malformed: the conflict shows up when the groups are compared with each
// other. The test wants the new entry and the string groups it holds skipped together, while the
// rest of the update goes through.
TEST (OddCatalogue, GroupHoldingOtherGroupsIsLeftOutWithThemAndNothingIsDeleted)
{
    DemoServer demo (true);
    const auto lists = demo.software().getChildFile ("Wq7Hd4Lm/lists");
    // one new instrument whose group is the folder of every string group: rebuilding it would delete them
    appendLines (lists, "all_instrument_pathes.txt", { "strings" });
    appendLines (lists, "all_instruments.txt", { "all strings" });
    appendLines (lists, "all_instruments_web.txt", { "allStrings" });
    appendLines (lists, "all_instruments_where.txt", { "0" });
    appendLines (lists, "all_instruments_last_changed.txt", { "2.5" });

    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
    // This file is in neither of the server's trees, so it survives only if the group's folder
    // isn't rebuilt. The umlaut is spelled as its UTF-8 bytes and wrapped in CharPointer_UTF8,
    // because a plain char literal would be taken as ASCII.
    const auto ownSample = library.getChildFile (juce::CharPointer_UTF8 ("data/groups/strings/Kl\xc3\xa4nge neu/sounds/my own sample.wav"));
    ASSERT_TRUE (ownSample.getParentDirectory().isDirectory());
    ASSERT_TRUE (writeText (ownSample, "the user's own"));

    auto update = startTestUpdate (demo, library);
    auto& mc = *update;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine ");
                            },
                            180000))
        << mc.stepLabel1.getText() << " | phase " << mc.installPhase;

    EXPECT_EQ (mc.stepLabel1.getText(), "velMarine updated, but not completely.");
    EXPECT_TRUE (mc.stepLabel3.getText().replace ("\n", " ").contains ("would have shared, held or replaced another entry's folder"))
        << mc.stepLabel3.getText();
    const auto log = library.getChildFile ("InstallationLogFile.txt");
    EXPECT_TRUE (log.loadFileAsString().contains ("group \"strings\" holds group")) << log.loadFileAsString();
    ASSERT_TRUE (log.deleteFile());
    for (const auto& r : demo.server.requests())
        EXPECT_FALSE (juce::String (r.path).contains ("allStrings")) << r.path;

    // the string groups stay as they were, the user's sample with them; everything else is updated
    TempFolder expected;
    const auto tree = expected.file.getChildFile ("tree");
    ASSERT_TRUE (demo.expectedTree ("2.2", false).copyDirectoryTo (tree));
    // The 2.2 string groups are deleted before the 2.1 ones are copied in; copying over them would
    // keep files that 2.2 alone has. All of it happens in a copy, which leaves the server's own
    // trees unchanged for other comparisons.
    ASSERT_TRUE (tree.getChildFile ("data/groups/strings").deleteRecursively());
    ASSERT_TRUE (demo.expectedTree ("2.1", false).getChildFile ("data/groups/strings").copyDirectoryTo (tree.getChildFile ("data/groups/strings")));
    ASSERT_TRUE (writeText (tree.getChildFile (juce::CharPointer_UTF8 ("data/groups/strings/Kl\xc3\xa4nge neu/sounds/my own sample.wav")), "the user's own"));
    expectSameTree (tree, library);
}

TEST (OddCatalogue, ListMissingOnTheServerEndsTheRunNamingIt)
{
    DemoServer demo;
    const auto wherePath = listsPath + "all_instruments_where.txt";
    demo.server.setRule (wherePath, faultRule (velmarine::FaultRule::Kind::status, -1, 0, 404));

    TempFolder target;
    MainComponent mc (testSettings (juce::String (demo.server.baseUrl())));
    startTestInstallation (mc, target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return runHasEnded (mc);
                            },
                            60000))
        << mc.stepLabel1.getText();

    const auto message = mc.stepLabel1.getText().replace ("\n", " ");
    EXPECT_TRUE (message.startsWith ("download error.")) << message;
    EXPECT_TRUE (message.contains ("all_instruments_where.txt") && message.contains ("404")) << message;
    // An answer such as 404 is asked again a fixed number of times, and the count has to match
    // exactly; a busy answer gets more patience, as the back-off test below checks.
    EXPECT_EQ (demo.server.requestCount (wherePath), listErrorAnswerAttempts);
    EXPECT_EQ (demo.server.requestCount ("/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip"), 0);

    // the message stays, and nothing more is asked for
    const auto requestsAtEnd = demo.server.requests().size();
    // A retry still pending could show up within this pause, as the total over all paths is
    // compared before and after it.
    pumpWhileNothingMoreHappens (1500);
    EXPECT_EQ (demo.server.requests().size(), requestsAtEnd);
    EXPECT_TRUE (mc.stepLabel1.getText().replace ("\n", " ").contains ("all_instruments_where.txt"));
}

TEST (OddCatalogue, ListUploadedInPartEndsTheUpdateWithTheLibraryUntouched)
{
    DemoServer demo (true);
    // the names list lacks its last line: the last instrument would get the wrong name or none
    const auto names = demo.software().getChildFile ("Wq7Hd4Lm/lists/all_instruments.txt");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (names.loadFileAsData (bytes));
    auto lines = splitListLines (bytes);
    ASSERT_GT (lines.size(), 1);
    // The shortened file still ends in a newline and each of its lines is whole, so nothing in it
    // shows the loss; it comes out when its line count is compared with that of the other lists.
    lines.remove (lines.size() - 1);
    ASSERT_TRUE (writeText (names, lines.joinIntoString ("\n") + "\n"));

    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));

    auto update = startTestUpdate (demo, library);
    auto& mc = *update;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return runHasEnded (mc);
                            },
                            60000))
        << mc.stepLabel1.getText();

    const auto message = mc.stepLabel1.getText().replace ("\n", " ");
    EXPECT_TRUE (message.contains ("all_instruments.txt has " + juce::String (lines.size()) + " lines")) << message;
    EXPECT_TRUE (message.contains ("Your library is unchanged")) << message;
    // Unlike after a finished update, no log is deleted first: the library has to match the old
    // tree exactly, without even a log file added.
    expectSameTree (demo.expectedTree ("2.1", false), library);
    EXPECT_EQ (parent.file.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    for (const auto& r : demo.server.requests())
        EXPECT_FALSE (juce::String (r.path).endsWith (".zip") || juce::String (r.path).endsWith (".dat")) << r.path;
}

// A CDN's short outage: a list answered busy (5xx, 429) is asked again with pauses that grow, honouring
// Retry-After, and the run goes on once it answers; busy for longer than the retries last, the run ends
// saying the server stayed busy. The window says the server is busy meanwhile, never "no Internet".
TEST (OddCatalogue, BusyServerIsAskedAgainWithBackOffBeforeTheRunEnds)
{
    const auto wherePath = listsPath + "all_instruments_where.txt";
    const auto manifestPath = "/" + std::string (releaseManifestPath);
    struct Case
    {
        const char* what;
        std::string path;
        int status, busyAnswers; // -1: busy for ever
        std::string retryAfter;
    };
    const Case cases[] = {
        { "503 twice, Retry-After 1", wherePath, 503, 2, "1" },
        { "429 twice, Retry-After 1", wherePath, 429, 2, "1" },
        { "500 eight times", wherePath, 500, 8, "" },
        { "502 for ever", wherePath, 502, -1, "" },
        // a server without a manifest answers 404 for it in the end: busy, it is asked again first
        { "the manifest 503 twice", manifestPath, 503, 2, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DemoServer demo;
        auto rule = faultRule (velmarine::FaultRule::Kind::status, c.busyAnswers, 0, c.status);
        rule.retryAfter = c.retryAfter;
        demo.server.setRule (c.path, rule);

        TempFolder target;
        auto settings = testSettings (juce::String (demo.server.baseUrl()));
        // This bounds how long busy answers are retried. With 2 seconds the endless case ends
        // quickly, and its check expects at least 1000 * 2 - 250 = 1750 ms between the first and
        // last request.
        settings.busyServerSeconds = 2;
        MainComponent mc (settings);
        startTestInstallation (mc, target.file);
        // Both flags latch: a text that shows for a moment between two requests is remembered
        // after the label has changed again.
        bool overlaySeen = false, busyShown = false;
        double firstAsked = 0.0, lastAsked = 0.0;
        int seen = 0;
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    overlaySeen = overlaySeen || mc.noInternetLabel.isVisible();
                                    busyShown = busyShown || mc.stepLabel1.getText().contains ("the server is busy");
                                    // The times are taken when the poll notices a new request, a
                                    // little after the request itself, so the checks below need
                                    // their 250 ms of slack.
                                    if (const auto asked = demo.server.requestCount (c.path); asked > seen)
                                    {
                                        seen = asked;
                                        (asked == 1 ? firstAsked : lastAsked) = juce::Time::getMillisecondCounterHiRes();
                                    }
                                    return runHasEnded (mc) || mc.stepLabel1.getText().startsWith ("velMarine successfully");
                                },
                                120000))
            << mc.stepLabel1.getText();
        EXPECT_FALSE (overlaySeen);
        EXPECT_TRUE (busyShown);

        if (c.busyAnswers < 0)
        {
            const auto message = mc.stepLabel1.getText().replace ("\n", " ");
            EXPECT_TRUE (message.contains ("The server stayed busy: it answered 502 for the list all_instruments_where.txt")) << message;
            EXPECT_GT (demo.server.requestCount (c.path), listErrorAnswerAttempts);
            EXPECT_GE (lastAsked - firstAsked, 1000.0 * settings.busyServerSeconds - 250.0) << "the retries ended before their time";
            continue;
        }
        EXPECT_EQ (mc.stepLabel1.getText(), "velMarine successfully installed!");
        // Two busy answers and then the good one make three requests; a fourth would mean that a
        // good answer was asked for again.
        EXPECT_EQ (demo.server.requestCount (c.path), c.busyAnswers + 1);
        if (! c.retryAfter.empty())
        {
            // Retry-After 1 after each of two busy answers means two pauses of a second, so the
            // last request comes at least 2000 - 250 = 1750 ms after the first.
            EXPECT_GE (lastAsked - firstAsked, 1000.0 * c.busyAnswers - 250.0) << "Retry-After wasn't waited for";
        }
    }
}

// What a run would have passed over anyway (not newer than the library, Premium sounds in a Standard run)
// is missing from nothing it installs: left out, it is logged but not counted at the end.
TEST (OddCatalogue, EntriesTheRunWouldPassOverAreNotCountedAsLeftOut)
{
    DemoServer demo (true);
    const auto lists = demo.software().getChildFile ("Wq7Hd4Lm/lists");
    // two unsafe instruments: one older than the library (2.1), one the update would fetch
    appendLines (lists, "all_instrument_pathes.txt", { "brass/.", "brass/." });
    appendLines (lists, "all_instruments.txt", { "old unsafe", "new unsafe" });
    appendLines (lists, "all_instruments_web.txt", { "oddOld", "oddNew" });
    appendLines (lists, "all_instruments_where.txt", { "0", "0" });
    appendLines (lists, "all_instruments_last_changed.txt", { "2.0", "2.5" });
    // a Premium chunk with an unsafe name, new, in a Standard run; and one marked absent on the server
    appendLines (lists, "all_chunk_pathes.txt", { "brass/horns/horn in f", "brass/horns/horn in f" });
    // Both names climb out of their folder. The "96kHz" is what marks the first as Premium, since
    // its other values look like those of an ordinary chunk; the second is ruled out by its
    // "false" in the exist list.
    appendLines (lists, "all_chunk_files.txt", { "../odd 96kHz.dat", "../odd absent.dat" });
    juce::MemoryBlock webList;
    lists.getChildFile ("all_chunk_files_web.txt").loadFileAsData (webList);
    const auto base = splitWebLineTokens (splitListLines (webList)[0])[0];
    appendLines (lists, "all_chunk_files_web.txt", { base + " oddChunk1", base + " oddChunk2" });
    appendLines (lists, "all_chunk_files_exist.txt", { "true", "false" });
    appendLines (lists, "all_chunk_files_where.txt", { "0", "0" });
    appendLines (lists, "all_chunk_files_last_changed.txt", { "2.5", "2.5" });

    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
    auto update = startTestUpdate (demo, library);
    auto& mc = *update;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine ");
                            },
                            180000))
        << mc.stepLabel1.getText() << " | phase " << mc.installPhase;

    EXPECT_EQ (mc.stepLabel1.getText(), "velMarine updated, but not completely.");
    // Of the four unsafe entries just "new unsafe" counts: its 2.5 is newer than the library's
    // 2.1, so the update would have fetched it.
    EXPECT_TRUE (mc.stepLabel3.getText().startsWith ("1 catalogue entry was left out: 1 had a value that was unsafe")) << mc.stepLabel3.getText();
    const auto log = library.getChildFile ("InstallationLogFile.txt").loadFileAsString();
    EXPECT_TRUE (log.contains ("list entry left out: instruments line")) << log;
    int notNeeded = 0;
    for (const auto& line : juce::StringArray::fromLines (log))
        notNeeded += line.contains ("not needed by this run") ? 1 : 0;
    // Three are logged as not needed: "old unsafe" with 2.0 against 2.1, the Premium chunk and the
    // absent one.
    EXPECT_EQ (notNeeded, 3) << log;
}
