// velMarinePublish: its shared list and version-file writers read back by the installer's readers, its
// refusals and notes, the server-tree check, and whole releases published, installed and updated
// through the real installer from the loopback server.
#include "Publish.h"
#include "TestSupport.h"

#include <future>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vmtest;

namespace
{
using Site = ServedFolder;

// Calls the publisher's code in this process and returns its report, where runPublisher starts the
// real program. previous names the folder with the release to compare against; left empty, the
// release already in serverFolder is the one that counts, which is how the tests publish several
// versions into one site.
publish::PublishReport publishFolder (const juce::File& library, const juce::File& serverFolder, const juce::String& version,
                                      const juce::String& url, const juce::File& previous = {}, const juce::File& describe = {})
{
    publish::PublishOptions options;
    options.libraryFolder = library;
    options.serverFolder = serverFolder;
    options.version = version;
    options.baseUrl = url;
    options.previousFolder = previous;
    options.describeFile = describe;
    return publish::publishRelease (options);
}

/** The demo's finished Premium 2.1 library, copied so that it can be changed. */
juce::File copyOfDemoLibrary (DemoServer& demo, const juce::File& parent, const juce::String& name)
{
    const auto library = parent.getChildFile (name);
    EXPECT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (library));
    return library;
}

/** An installation (or an update of `library`) against the site, run to its end; the library's folder. */
juce::File runInstaller (Site& site, const juce::File& folder, bool update)
{
    runToSuccess (site.url(), folder, update, true);
    return update ? folder : folder.getChildFile ("velMarine2 Premium");
}

// The publisher reports paths without a leading slash and the server records requests with one:
// "files/x" becomes "/files/x". As a set the result doesn't depend on the order of the downloads.
std::set<std::string> asServerPaths (const juce::StringArray& paths)
{
    std::set<std::string> result;
    for (const auto& p : paths)
        result.insert ("/" + p.toStdString());
    return result;
}
} // namespace

// Writes the three lists and the version file with the shared writers and reads them back in two
// ways, through the publisher's reader and through the installer's own functions on a component.
// Both must give exactly the values that were written.
TEST (Publish, ListsAndVersionFileReadBackAsWritten)
{
    const auto entry = [] (juce::String group, juce::String name, juce::String web, int where, double changed)
    {
        file5formats e;
        e.groupPath = group;
        e.itemName = name;
        e.webName = web;
        e.where = where;
        e.lastChanged = changed;
        return e;
    };
    // The second entry has blanks at both ends of its group path and umlauts in its names. They
    // must come back unchanged, so a reader that trims lines or a writer with another encoding
    // would fail here.
    std::vector<file5formats> instruments = { entry ("brass/horns/horn in f", "Horn in F", "Horn_in_F-0123456789abcdef", 0, 2.1),
                                              entry (" strings/Klänge neu ", "Violine Ä", "v", 2, 2.15) };
    // 3.0000001 needs eight digits and the chunk below has 1e-3. Written with fewer digits, or in
    // a form the reader doesn't understand, these times would no longer equal the originals.
    auto part = entry ("strings/celli grand", "Celli Grand", "Celli_Grand-aa", 1, 3.0000001);
    part.partType = "sampler";
    part.partIndex = "12";
    auto chunk = entry ("choir/sopranos", "chunk_sopranos_Chor Süd_101_96kHz_24bit-0", "c-ff", 1, 1e-3);
    // The chunk has a base address of its own while the other entries leave it empty, so both
    // forms of that field are covered.
    chunk.urlBase = "http://127.0.0.1:8080/files/software";
    chunk.partType = "true";
    std::vector<file5formats> parts = { part }, chunks = { chunk };

    TempFolder folder;
    // Each name begins with a separator, which substring (1) removes to get a name relative to the
    // folder.
    for (const auto& [name, text] : catalogueListTexts (instruments, parts, chunks))
        ASSERT_TRUE (writeText (folder.file.getChildFile (name.substring (1)), text));

    // The installer's own readers, on a component, and the reader the publisher uses.
    auto mc = makeIdleComponent();
    mc->workingFolder = folder.path();
    // In the order that readCatalogueFolder fills them: instruments, big instrument parts, chunks.
    std::vector<file5formats> readBack[3];
    const auto readResult = readCatalogueFolder (folder.file, readBack[0], readBack[1], readBack[2]);
    ASSERT_TRUE (readResult.wasOk()) << readResult.getErrorMessage();
    ASSERT_TRUE (readFile5formats (mc.get()));
    ASSERT_TRUE (readChunkformats (mc.get()));

    // The sizes are asserted first because the loop uses one index for both vectors. Such a
    // failure leaves this lambda alone, so the remaining lists are still compared.
    const auto same = [] (const std::vector<file5formats>& a, const std::vector<file5formats>& b)
    {
        ASSERT_EQ (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
        {
            EXPECT_EQ (a[i].urlBase, b[i].urlBase);
            EXPECT_EQ (a[i].groupPath, b[i].groupPath);
            EXPECT_EQ (a[i].itemName, b[i].itemName);
            EXPECT_EQ (a[i].webName, b[i].webName);
            EXPECT_EQ (a[i].partIndex, b[i].partIndex);
            EXPECT_EQ (a[i].partType, b[i].partType);
            EXPECT_EQ (a[i].where, b[i].where);
            // Compared exactly and not within a tolerance: a time that changed slightly on its way
            // through the text could make an unchanged item look newer or older.
            EXPECT_EQ (a[i].lastChanged, b[i].lastChanged);
        }
    };
    same (instruments, mc->instrumentList);
    same (parts, mc->bigInstrumentList);
    same (chunks, mc->chunkList);
    same (instruments, readBack[0]);
    same (parts, readBack[1]);
    same (chunks, readBack[2]);

    // The two sets differ in all four values, so a reader that returned a fixed default for one of
    // them would fail in at least one pass.
    for (const VersionFileValues& values : { VersionFileValues { "V1.21", 2.2, "0", "update allowed" },
                                             VersionFileValues { "V1.3", 10.125, "1", "update not allowed" } })
    {
        const auto back = parseVersionFile (versionFileText (values, "free text", ""));
        EXPECT_EQ (back.newestInstallerVersion, values.newestInstallerVersion);
        EXPECT_EQ (back.versionNew, values.versionNew);
        EXPECT_EQ (back.serverFolderSwitch, values.serverFolderSwitch);
        EXPECT_EQ (back.updatePermission, values.updatePermission);
    }
}

// The archive and each source are hashed as they pass through the writer: the figures must be those of the
// bytes on disk, across reads of many blocks, for empty files and folders, stored and deflated alike.
TEST (Publish, AnArchiveIsHashedAsItIsWritten)
{
    TempFolder temp;
    const auto big = temp.file.getChildFile ("big.bin"), empty = temp.file.getChildFile ("empty.txt");
    std::string bytes ((3u << 20) + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char) ((i * 2654435761u) >> 13);
    writeBytes (big, bytes);
    writeBytes (empty, "");
    const std::vector<publish::ArchiveEntry> entries { { "a/", {} }, { "a/big.bin", big }, { "a/empty.txt", empty } };
    for (const bool deflate : { false, true })
    {
        const auto zip = temp.file.getChildFile (deflate ? "deflated.zip" : "stored.zip");
        publish::WrittenArchive written;
        ASSERT_TRUE (publish::writeDeterministicZip (zip, entries, deflate, written).wasOk());
        EXPECT_EQ (written.size, zip.getSize());
        EXPECT_EQ (written.sha256, sha256OfFile (zip));
        EXPECT_EQ (written.sourceHashes, juce::StringArray (juce::String(), sha256OfFile (big), sha256OfFile (empty)));
        juce::StringArray names;
        ASSERT_TRUE (publish::readArchiveEntryNames (zip, names).wasOk());
        EXPECT_EQ (names, juce::StringArray ("a/", "a/big.bin", "a/empty.txt"));
    }
    // a source that is no regular file is refused unopened: a FIFO opened for reading would wait for a writer for ever
    const auto fifo = temp.file.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    auto writing = std::async (std::launch::async, [&]
                               {
                                   publish::WrittenArchive ignored;
                                   return publish::writeDeterministicZip (temp.file.getChildFile ("fifo.zip"), { { "a/", {} }, { "a/pipe", fifo } },
                                                                          false, ignored);
                               });
    const bool ended = writing.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    if (! ended) // a writer lets the reader go, so that the test ends either way
        ::close (::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE (ended) << "the writer waited on the FIFO";
    const auto refused = writing.get();
    EXPECT_TRUE (refused.getErrorMessage().contains ("not a file")) << refused.getErrorMessage();

    // an archive that can't be written is a failure, not a hash of nothing
    publish::WrittenArchive written;
    EXPECT_TRUE (publish::writeDeterministicZip (temp.file.getChildFile ("missing/x.zip"), entries, false, written).failed());
    EXPECT_TRUE (written.sha256.isEmpty());
}

// Goes through refusals first and permitted changes after. A refused release must name its reason
// and leave the site at the last good version, while files that were removed from the library
// don't stop a release but are named in its notes.
TEST (Publish, RefusesWhatAnInstallationCouldNotBuildAndNamesWhatAnUpdateCannotRemove)
{
    DemoServer demo;
    TempFolder work;
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    const auto site = work.file.getChildFile ("site");
    const juce::String url = "http://127.0.0.1:9";

    // the library's own version file must name the release
    EXPECT_TRUE (publishFolder (library, site, "2.2", url).result.failed());
    // The version file is what announces a release, so its absence shows that the refused one
    // wasn't published.
    EXPECT_FALSE (site.getChildFile ("files/software/Version2.txt").exists());
    EXPECT_TRUE (publishFolder (library, site, "2.1", "http://example.com").result.failed()); // plain http off loopback

    const auto first = publishFolder (library, site, "2.1", url);
    ASSERT_TRUE (first.result.wasOk()) << first.result.getErrorMessage();
    EXPECT_TRUE (first.notes.isEmpty());
    // Kept to show that the refused attempts below don't touch what is already announced.
    const auto versionFile = site.getChildFile ("files/software/Version2.txt").loadFileAsString();

    // a version not above the previous release's
    for (const auto version : { "2.1", "2.0", "2.10" })
    {
        // Versions compare as numbers, so "2.10" is 2.1 again and not a later release. The wording
        // is checked because the library still names 2.1: for "2.0" a refusal on account of the
        // library's version file would otherwise pass for this one.
        const auto again = publishFolder (library, site, version, url);
        EXPECT_TRUE (again.result.getErrorMessage().contains ("not above")) << version << ": " << again.result.getErrorMessage();
        EXPECT_TRUE (again.written.isEmpty()) << version;
    }
    EXPECT_EQ (site.getChildFile ("files/software/Version2.txt").loadFileAsString(), versionFile);

    // items an installation never places
    setLibraryVersion (library, "2.1", "2.2");
    // Each pair is a stray file and the text that the refusal has to contain. The item named is
    // the outermost one that doesn't belong: for data/extra/x.txt that is the folder /data/extra,
    // but for a file lying loose in a known folder it is the file itself.
    const std::pair<const char*, const char*> strays[] = { { "extra.txt", "/extra.txt" },
                                                           { "data/extra/x.txt", "/data/extra" },
                                                           { "data/groups/choir/sopranos/x.txt", "/sopranos/x.txt" },
                                                           { "data/groups/loose.txt", "/groups/loose.txt" },
                                                           { "data/groups/choir/sopranos/sounds/sub/x", "/sounds/sub" } };
    for (const auto& [stray, named] : strays)
    {
        const auto file = library.getChildFile (stray);
        writeBytes (file, "x");
        const auto refused = publishFolder (library, site, "2.2", url);
        EXPECT_TRUE (refused.result.getErrorMessage().contains (named)) << stray << ": " << refused.result.getErrorMessage();
        EXPECT_TRUE (refused.written.isEmpty());
        // Cleaned up so that the next pass has one stray item again and its message can't come
        // from this one.
        file.deleteFile();
        // Removes a folder that was created just for the stray file, such as data/extra or
        // sounds/sub, since an empty one left behind could be refused too. Folders that still hold
        // something of the library stay.
        if (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            file.getParentDirectory().deleteFile();
    }

    // A chunk and a whole group removed: published, with a note for each.
    const auto sounds = library.getChildFile ("data/groups/choir/sopranos/sounds");
    // Takes whichever chunk is listed first, as the test needs a name but not a particular one.
    // The sopranos must have at least one chunk for this.
    const auto gone = sounds.findChildFiles (juce::File::findFiles, false)[0];
    ASSERT_TRUE (gone.deleteFile());
    ASSERT_TRUE (library.getChildFile ("data/groups/percussion").deleteRecursively());
    // The same version that was refused for each stray item is accepted now, so a refused attempt
    // doesn't count as a release; otherwise this one would be "not above" it.
    const auto second = publishFolder (library, site, "2.2", url);
    ASSERT_TRUE (second.result.wasOk()) << second.result.getErrorMessage();
    // The removed chunk is named by its file and the removed group by its instrument, so the
    // publisher can tell which leftovers an updated library will have.
    EXPECT_TRUE (second.notes.joinIntoString ("\n").contains (gone.getFileName()));
    EXPECT_TRUE (second.notes.joinIntoString ("\n").contains ("instrument percussion/timpani"));
    EXPECT_TRUE (second.changedItems.isEmpty()); // nothing else changed
    EXPECT_TRUE (publish::checkServerTree (site).wasOk());
}

TEST (Publish, AChangedPartNamesWhatAnUpdateLeavesBehind)
{
    // Parts are moved over what an installed library holds: files are replaced, nothing is removed, and a
    // folder that is there keeps its old content.
    DemoServer demo;
    TempFolder work;
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    const auto describe = work.file.getChildFile ("describe.txt");
    // One line of the describe file, its fields separated by tabs. It makes the celli a big
    // instrument, which is delivered in parts.
    ASSERT_TRUE (writeText (describe, "big\tstrings/celli grand\n"));
    const auto site = work.file.getChildFile ("site");
    const juce::String url = "http://127.0.0.1:9";
    ASSERT_TRUE (publishFolder (library, site, "2.1", url, {}, describe).result.wasOk());

    setLibraryVersion (library, "2.1", "2.2");
    const auto sampler = library.getChildFile ("data/groups/strings/celli grand/sampler");
    // Two changes in the same sampler folder with different effects: the legato patch has new
    // contents and an update replaces it, but the deleted .nkr file stays in an installed library
    // because nothing there removes it.
    replaceFile (sampler.getChildFile ("Celli Grand Legato.nki"), "new legato patch");
    ASSERT_TRUE (sampler.getChildFile ("Celli Grand.nkr").deleteFile());
    const auto b = publishFolder (library, site, "2.2", url, {}, describe);
    ASSERT_TRUE (b.result.wasOk()) << b.result.getErrorMessage();
    // Both changes belong to the same part, so one new server file covers them.
    EXPECT_EQ (b.changedItems.size(), 1) << b.changedItems.joinIntoString ("\n");

    const auto notes = b.notes.joinIntoString ("\n");
    EXPECT_TRUE (notes.contains ("removed from the library folder: strings/celli grand/sampler/Celli Grand.nkr")) << notes;
    EXPECT_TRUE (notes.contains ("can't replace the folder strings/celli grand/sampler/multis/")) << notes;
    // The replaced patch reaches the user properly, so mentioning it would be a false alarm.
    EXPECT_FALSE (notes.contains ("Legato")) << notes;
    EXPECT_EQ (b.notes.size(), 3) << notes; // the removed file, and the two folders of the part
}

// A re-publish archives only what changed: an item whose sources look as before is its old server file,
// as long as that file is still there; --rehash trusts nothing.
// What the installer would refuse or leave out never reaches the server: the publisher stops before it writes
// anything, naming the item, and the release already there stays as it was. The real program runs each case, so
// that one that hangs (a FIFO opened for reading waits for a writer) fails within a bound instead.
TEST (Publish, RefusesALibraryWithNamesOrFilesTheInstallerWouldRefuse)
{
    DemoServer demo;
    TempFolder work;
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    const auto site = work.file.getChildFile ("site");
    const juce::String url = "http://127.0.0.1:9";
    ASSERT_TRUE (publishFolder (library, site, "2.1", url).result.wasOk());
    const auto releasedVersionFile = site.getChildFile ("files/software/Version2.txt").loadFileAsString();
    const auto releasedTree = snapshot (site);
    setLibraryVersion (library, "2.1", "2.2");

    const auto sopranos = juce::String ("data/groups/choir/sopranos/sounds/");
    juce::String deepPath = "data/groups/brass/horns/horn in f/sampler";
    for (int i = 0; i < 4; ++i)
        deepPath += "/" + juce::String::repeatedString ("d", 200);
    const auto deepName = "deep" + juce::String::repeatedString ("e", 190) + ".nki"; // the folders fit, the file doesn't
    const juce::String nfc = juce::CharPointer_UTF8 ("keys/Kl\xc3\xa4nge"), nfd = juce::CharPointer_UTF8 ("keys/Kla\xcc\x88nge");

    struct HostileCase
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        juce::String named; // as the message shows it: control characters escaped
    };
    const std::vector<HostileCase> cases = {
        { "a tab in a chunk's name", [&] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile (sopranos + "take\tone"), "tab");
          },
          sopranos + "take\\tone" },
        { "a newline in a chunk's name", [&] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile (sopranos + "take\ntwo"), "newline");
          },
          sopranos + "take\\ntwo" },
        { "a backslash in a patch's name", [] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile ("data/groups/brass/horns/horn in f/sampler/a\\b.nki"), "backslash");
          },
          "sampler/a\\b.nki" },
        { "a path too long to be placed", [&] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile (deepPath + "/" + deepName), "deep");
          },
          "/" + deepName },
        { "a group in NFD beside its NFC twin", [&] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile ("data/groups/" + nfc + "/sampler/a.nki"), "nfc");
              writeBytes (lib.getChildFile ("data/groups/" + nfd + "/sampler/a.nki"), "nfd");
          },
          "keys/Kl" },
        { "groups that differ only by case", [] (const juce::File& lib)
          {
              ASSERT_TRUE (lib.getChildFile ("data/groups/brass/horns/horn in f")
                               .copyDirectoryTo (lib.getChildFile ("data/groups/brass/horns/Horn In F")));
          },
          "Horn In F" },
        { "chunks that differ only by case", [&] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile (sopranos + "take_a_96kHz"), "lower");
              writeBytes (lib.getChildFile (sopranos + "TAKE_A_96kHz"), "upper");
          },
          "TAKE_A_96kHz" },
        { "an empty chunk", [&] (const juce::File& lib)
          {
              writeBytes (lib.getChildFile (sopranos + "chunk_sopranos_empty_96kHz"), "");
          },
          sopranos + "chunk_sopranos_empty_96kHz" },
        { "a FIFO in an instrument", [] (const juce::File& lib)
          {
              const auto fifo = lib.getChildFile ("data/groups/brass/horns/horn in f/sampler/pipe");
              ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
          },
          "sampler/pipe" },
        { "a FIFO among the chunks", [&] (const juce::File& lib)
          {
              ASSERT_EQ (::mkfifo (lib.getChildFile (sopranos + "pipe").getFullPathName().toRawUTF8(), 0644), 0);
          },
          sopranos + "pipe" },
    };
    for (const auto& hostile : cases)
    {
        SCOPED_TRACE (hostile.what);
        // each case against its own copy of the release, so that one published by mistake can't hide the next
        const auto copy = work.file.getChildFile ("hostile"), copySite = work.file.getChildFile ("hostile site");
        ASSERT_TRUE (copy.deleteRecursively() && copySite.deleteRecursively());
        ASSERT_TRUE (library.copyDirectoryTo (copy) && site.copyDirectoryTo (copySite));
        hostile.make (copy);

        juce::ChildProcess publisher;
        ASSERT_TRUE (publisher.start (juce::StringArray { VELMARINE_PUBLISH_PATH, copy.getFullPathName(), copySite.getFullPathName(),
                                                          "--version", "2.2", "--base-url", url }));
        const bool ended = publisher.waitForProcessToFinish (60000);
        EXPECT_TRUE (ended) << "the publisher still ran after a minute";
        if (! ended)
        {
            publisher.kill();
            continue;
        }
        const auto output = publisher.readAllProcessOutput();
        EXPECT_NE (publisher.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("not published: ")) << output;
        EXPECT_TRUE (output.contains (hostile.named)) << output;
        EXPECT_FALSE (output.contains ("written: ")) << output;
        EXPECT_EQ (copySite.getChildFile ("files/software/Version2.txt").loadFileAsString(), releasedVersionFile);
        EXPECT_TRUE (snapshot (copySite) == releasedTree);
    }
}

// Of twins on a Mac's disk, a "keep" line of the description publishes the one it spells; the other is left out
// with a note. A keep line that spells nothing of the library is refused rather than leaving out both.
TEST (Publish, ADescriptionKeepsOneOfTwinsOnAMacsDisk)
{
    DemoServer demo;
    TempFolder work;
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    ASSERT_TRUE (library.getChildFile ("data/groups/brass/horns/horn in f")
                     .copyDirectoryTo (library.getChildFile ("data/groups/brass/horns/Horn In F")));
    writeBytes (library.getChildFile ("data/groups/choir/sopranos/sounds/take_a_96kHz"), "lower");
    writeBytes (library.getChildFile ("data/groups/choir/sopranos/sounds/TAKE_A_96kHz"), "upper");
    const auto describe = work.file.getChildFile ("describe.txt");
    const auto site = work.file.getChildFile ("site");
    const juce::String url = "http://127.0.0.1:9";

    ASSERT_TRUE (writeText (describe, "keep\tbrass/horns/horn in f\nkeep\tchoir/sopranos/sounds/take_A_96kHz\n"));
    const auto misspelt = publishFolder (library, site, "2.1", url, {}, describe);
    EXPECT_TRUE (misspelt.result.getErrorMessage().contains ("take_A_96kHz")) << misspelt.result.getErrorMessage();
    EXPECT_TRUE (misspelt.written.isEmpty());

    ASSERT_TRUE (writeText (describe, "keep\tbrass/horns/horn in f\nkeep\tchoir/sopranos/sounds/TAKE_A_96kHz\n"));
    const auto kept = publishFolder (library, site, "2.1", url, {}, describe);
    ASSERT_TRUE (kept.result.wasOk()) << kept.result.getErrorMessage();
    const auto notes = kept.notes.joinIntoString ("\n");
    EXPECT_TRUE (notes.contains ("left out of the release: group brass/horns/Horn In F")) << notes;
    EXPECT_TRUE (notes.contains ("left out of the release: chunk choir/sopranos/sounds/take_a_96kHz")) << notes;
    EXPECT_EQ (kept.notes.size(), 2) << notes; // the group once, whatever it holds
    EXPECT_TRUE (publish::checkServerTree (site).wasOk()) << publish::checkServerTree (site).getErrorMessage();
    std::vector<file5formats> lists[3];
    ASSERT_TRUE (readCatalogueFolder (site.getChildFile ("files/software/Wq7Hd4Lm/lists"), lists[0], lists[1], lists[2]).wasOk());
    juce::StringArray published;
    for (const auto& list : lists)
        for (const auto& e : list)
            published.add (e.groupPath + "/" + e.itemName);
    EXPECT_TRUE (published.contains ("brass/horns/horn in f/horn in f")) << published.joinIntoString ("\n");
    EXPECT_TRUE (published.contains ("choir/sopranos/TAKE_A_96kHz")) << published.joinIntoString ("\n");
    EXPECT_FALSE (published.contains ("brass/horns/Horn In F/Horn In F"));
    EXPECT_FALSE (published.contains ("choir/sopranos/take_a_96kHz"));
}

// The server check runs on the new tree before the version file is written: a release it refuses never goes live,
// and what the previous release had in place (its lists, main package, manifest) is put back. Two releases that
// pass every name rule but not the check: a first release numbered 1.0 (the installer takes no library version of
// 1.0 or below), and one whose previous version file, edited by hand, names an installer version the installer
// can't read (the publisher carries it over).
TEST (Publish, AReleaseTheServerCheckRefusesNeverGetsItsVersionFile)
{
    DemoServer demo;
    TempFolder work;
    const juce::String url = "http://127.0.0.1:9";
    {
        const auto library = copyOfDemoLibrary (demo, work.file, "first");
        setLibraryVersion (library, "2.1", "1.0");
        const auto site = work.file.getChildFile ("first site");
        const auto refused = publishFolder (library, site, "1.0", url);
        EXPECT_TRUE (refused.result.getErrorMessage().contains ("server check")) << refused.result.getErrorMessage();
        EXPECT_TRUE (refused.result.getErrorMessage().contains ("above 1.0")) << refused.result.getErrorMessage();
        EXPECT_FALSE (refused.written.contains ("files/software/Version2.txt")) << refused.written.joinIntoString ("\n");
        EXPECT_FALSE (site.getChildFile ("files/software/Version2.txt").exists());
    }
    {
        const auto library = copyOfDemoLibrary (demo, work.file, "next");
        const auto site = work.file.getChildFile ("next site");
        ASSERT_TRUE (publishFolder (library, site, "2.1", url).result.wasOk());
        const auto versionFile = site.getChildFile ("files/software/Version2.txt");
        ASSERT_TRUE (writeText (versionFile, versionFile.loadFileAsString().replace ("V1.21", "V1.21 beta")));
        const auto before = snapshot (site);
        setLibraryVersion (library, "2.1", "2.2");
        replaceFile (library.getChildFile ("docs/shortcuts.txt"), "changed, so the main package is replaced\n");
        const auto refused = publishFolder (library, site, "2.2", url);
        EXPECT_TRUE (refused.result.getErrorMessage().contains ("server check")) << refused.result.getErrorMessage();
        EXPECT_TRUE (refused.result.getErrorMessage().contains ("V1.21 beta")) << refused.result.getErrorMessage();
        EXPECT_FALSE (refused.written.contains ("files/software/Version2.txt")) << refused.written.joinIntoString ("\n");
        EXPECT_TRUE (refused.written.contains (releaseManifestPath)) << refused.written.joinIntoString ("\n");
        // every file of the previous release as it was; only the new release's items stand beside them
        const auto after = snapshot (site);
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE (after.count (path) == 1 && after.at (path) == bytes) << path;
    }
}

// A re-publish archives only what changed: an item whose sources look as before is its old server file,
// as long as that file is still there; --rehash trusts nothing.
TEST (Publish, ARepublishReusesOnlyItemsWhoseSourcesAndServerFilesAreUnchanged)
{
    DemoServer demo;
    TempFolder work;
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    const auto site = work.file.getChildFile ("site");
    const juce::String url = "http://127.0.0.1:9";
    // The first release archives everything and leaves the cache file that the later ones rely on.
    const auto a = publishFolder (library, site, "2.1", url);
    ASSERT_TRUE (a.result.wasOk()) << a.result.getErrorMessage();
    ASSERT_TRUE (site.getChildFile (".velMarinePublish cache.txt").existsAsFile());

    // Works on the first release's report, in which every item is new and so has its path listed.
    // The slash before the name and the dash after it make it match a whole name and not a part of
    // a longer one.
    const auto serverFileOf = [&] (const juce::String& readableName)
    {
        for (const auto& path : a.changedItems)
            if (path.contains ("/" + readableName + "-"))
                return path;
        ADD_FAILURE() << "no server file for " << readableName;
        return juce::String();
    };
    const auto hornArchive = serverFileOf ("horn_in_f"), timpaniArchive = serverFileOf ("timpani");

    // The horn's patch gets other bytes of the same size and time: the cache can't see that, and says so in the README.
    const auto patch = library.getChildFile ("data/groups/brass/horns/horn in f/sampler/Horn in F.nki");
    // The folder's time is recorded too, because replaceFile deletes and creates the file and that
    // changes the time of the folder around it.
    const auto time = patch.getLastModificationTime(), folderTime = patch.getParentDirectory().getLastModificationTime();
    const auto size = patch.getSize();
    // An empty patch couldn't get different contents of the same size, and the rest of the test
    // would then show nothing.
    ASSERT_GT (size, 0);
    replaceFile (patch, std::string ((size_t) size, 'x'));
    ASSERT_TRUE (patch.setLastModificationTime (time));
    // Set after the file has been written, as writing it would change the folder's time again.
    // Changing the file's own time, as the line before does, leaves the folder's alone.
    ASSERT_TRUE (patch.getParentDirectory().setLastModificationTime (folderTime));
    // The timpani's archive went missing from the server: it is archived and placed again.
    ASSERT_TRUE (site.getChildFile (timpaniArchive).deleteFile());

    setLibraryVersion (library, "2.1", "2.2");
    const auto b = publishFolder (library, site, "2.2", url);
    ASSERT_TRUE (b.result.wasOk()) << b.result.getErrorMessage();
    // The changed patch goes unnoticed, which is the price of judging by size and time. This check
    // fixes that behaviour, so a stricter cache would have to change it here.
    EXPECT_FALSE (b.changedItems.joinIntoString ("\n").contains ("/horn_in_f-")) << b.changedItems.joinIntoString ("\n");
    // The archive returns under the same path as before, since its sources haven't changed.
    EXPECT_TRUE (b.written.contains (timpaniArchive)) << b.written.joinIntoString ("\n");
    EXPECT_TRUE (site.getChildFile (timpaniArchive).existsAsFile());
    EXPECT_TRUE (publish::checkServerTree (site).wasOk()) << publish::checkServerTree (site).getErrorMessage();

    setLibraryVersion (library, "2.2", "2.3");
    // Filled in by hand because publishFolder has no parameter for rehash.
    publish::PublishOptions options;
    options.libraryFolder = library;
    options.serverFolder = site;
    options.version = "2.3";
    options.baseUrl = url;
    options.rehash = true;
    const auto c = publish::publishRelease (options);
    ASSERT_TRUE (c.result.wasOk()) << c.result.getErrorMessage();
    // Reading the sources again finds the horn's new bytes, which the release before had missed.
    EXPECT_TRUE (c.changedItems.joinIntoString ("\n").contains ("/horn_in_f-")) << c.changedItems.joinIntoString ("\n");
    // Changed contents get a new file name on the server; the path from the first release isn't
    // used for them.
    EXPECT_FALSE (c.changedItems.contains (hornArchive));

    // a damaged cache is no cache: everything is archived again, and nothing changes
    ASSERT_TRUE (writeText (site.getChildFile (".velMarinePublish cache.txt"), "velMarinePublish cache 1\nnot\ta line\n"));
    setLibraryVersion (library, "2.3", "2.4");
    // Archiving everything anew gives the same bytes and therefore the same names, so no item
    // counts as changed although none could be taken from the cache.
    const auto d = publishFolder (library, site, "2.4", url);
    ASSERT_TRUE (d.result.wasOk()) << d.result.getErrorMessage();
    EXPECT_TRUE (d.changedItems.isEmpty()) << d.changedItems.joinIntoString ("\n");
}

// Publishes one site, confirms that the check accepts it and then gives the check a fresh copy
// with one kind of damage at a time. As the intact site passes, a failure can be put down to the
// damage.
TEST (Publish, CheckFindsEveryDamageOfAServerTree)
{
    DemoServer demo;
    TempFolder work;
    const auto library = copyOfDemoLibrary (demo, work.file, "A");
    const auto site = work.file.getChildFile ("site");
    const auto published = publishFolder (library, site, "2.1", "http://127.0.0.1:9");
    ASSERT_TRUE (published.result.wasOk()) << published.result.getErrorMessage();
    ASSERT_TRUE (publish::checkServerTree (site).wasOk()) << publish::checkServerTree (site).getErrorMessage();

    juce::String chunk, instrument;
    // Sorts each path into one of two variables by its ending; a later path overwrites an earlier
    // one, so a chunk and an archive of an instrument remain, whichever came last.
    for (const auto& path : published.changedItems)
        (path.endsWith (".dat") ? chunk : instrument) = path;
    const std::vector<std::pair<const char*, std::function<void (const juce::File&)>>> damages = {
        { "a listed chunk missing", [&] (const juce::File& s)
          {
              s.getChildFile (chunk).deleteFile();
          } },
        { "an archive with one byte changed", [&] (const juce::File& s)
          {
              // Flips one bit in the middle of the file and leaves its size as it was, so
              // comparing sizes isn't enough to find it.
              juce::MemoryBlock bytes;
              s.getChildFile (instrument).loadFileAsData (bytes);
              static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 1;
              s.getChildFile (instrument).replaceWithData (bytes.getData(), bytes.getSize());
          } },
        { "a column longer than its paths file", [] (const juce::File& s)
          {
              // One more line than the other columns of this list have, so the lines would no
              // longer belong together entry by entry.
              s.getChildFile ("files/software/Wq7Hd4Lm/lists/all_chunk_files_where.txt").appendText ("0\n");
          } },
        { "a main package cut short", [] (const juce::File& s)
          {
              // Half the file is written back, so it exists under its right name but is too short.
              const auto package = s.getChildFile ("files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip");
              juce::MemoryBlock bytes;
              package.loadFileAsData (bytes);
              package.replaceWithData (bytes.getData(), bytes.getSize() / 2);
          } },
        { "no version file", [] (const juce::File& s)
          {
              s.getChildFile ("files/software/Version2.txt").deleteFile();
          } },
        { "library contents with a path out of the library, in an unsigned manifest that matches them", [] (const juce::File& s)
          {
              // The path is changed from "docs/" to "../docs/", and then the manifest gets the new
              // size and hash of the contents file. With both in agreement no checksum gives the
              // change away, and the check has to object to the path itself.
              const auto contentsFile = s.getChildFile (libraryContentsPath);
              const auto text = contentsFile.loadFileAsString().replace ("\tdocs/", "\t../docs/");
              ASSERT_TRUE (writeText (contentsFile, text));
              juce::MemoryBlock bytes;
              ASSERT_TRUE (s.getChildFile (releaseManifestPath).loadFileAsData (bytes));
              ReleaseManifest manifest;
              ASSERT_TRUE (parseReleaseManifest (bytes, {}, manifest).wasOk());
              // Size and hash are both taken from the UTF-8 bytes, the form in which the text is
              // stored, and not from the number of characters.
              manifest.files[libraryContentsPath] = { (juce::int64) text.getNumBytesAsUTF8(), sha256OfBytes (text.toRawUTF8(), text.getNumBytesAsUTF8()) };
              ASSERT_TRUE (writeText (s.getChildFile (releaseManifestPath), releaseManifestText (manifest)));
          } },
    };
    for (const auto& [what, damage] : damages)
    {
        const auto copy = work.file.getChildFile ("damaged");
        // Removed first so that the damage of the row before doesn't remain in the copy.
        copy.deleteRecursively();
        ASSERT_TRUE (site.copyDirectoryTo (copy));
        damage (copy);
        // An assertion failing inside a damage leaves that lambda but not the loop, so this line
        // is still reached for every row.
        EXPECT_TRUE (publish::checkServerTree (copy).failed()) << what;
    }
}

TEST (PublishRoundTrip, ReleasesInstallUpdateAndRepublishExactly)
{
    DemoServer demo;
    TempFolder work;
    Site site;
    const auto libraryA = copyOfDemoLibrary (demo, work.file, "A");

    // The celli become a big instrument, one part per top-level item; the timpani go to the third folder.
    const auto describe = work.file.getChildFile ("describe.txt");
    ASSERT_TRUE (writeText (describe, "# test release\nbig\tstrings/celli grand\npart-bytes\t1\nwhere\tpercussion/timpani\t2\n"));

    const auto a = runPublisher ({ libraryA.getFullPathName(), site.root.path(), "--version", "2.1", "--base-url", site.url(),
                                   "--describe", describe.getFullPathName() });
    ASSERT_EQ (a.exitCode, 0) << a.output;
    EXPECT_GT (a.lines ("new or changed").size(), 1);
    EXPECT_EQ (a.lines ("written").strings.getLast(), "files/software/Version2.txt");
    const auto check = runPublisher ({ "--check", site.root.path() });
    EXPECT_EQ (check.exitCode, 0) << check.output;
    const auto siteA = work.file.getChildFile ("siteA");
    ASSERT_TRUE (site.root.file.copyDirectoryTo (siteA));

    TempFolder installA;
    const auto installedA = runInstaller (site, installA.file, false);
    EXPECT_EQ (librarySnapshot (installedA), snapshot (libraryA));

    // Release B: an instrument, a big instrument's part, a chunk and the main package changed; a group
    // and a chunk added.
    const auto libraryB = work.file.getChildFile ("B");
    ASSERT_TRUE (libraryA.copyDirectoryTo (libraryB));
    setLibraryVersion (libraryB, "2.1", "2.2");
    const auto groups = libraryB.getChildFile ("data/groups");
    replaceFile (groups.getChildFile ("brass/horns/horn in f/sampler/Horn in F.nki"), "new horn patch");
    replaceFile (groups.getChildFile ("strings/celli grand/sampler/Celli Grand Legato.nki"), "new legato patch");
    replaceFile (groups.getChildFile ("choir/sopranos/sounds").findChildFiles (juce::File::findFiles, false)[0], "new take");
    replaceFile (libraryB.getChildFile ("docs/shortcuts.txt"), "space: play\n");
    writeBytes (groups.getChildFile ("percussion/timpani/sounds/chunk_timpani_Halvorsen Per_150_48kHz_24bit-0"), "new timpani chunk");
    writeBytes (groups.getChildFile ("keys/celesta/sampler/Celesta.nki"), "celesta");
    writeBytes (groups.getChildFile ("keys/celesta/sounds/chunk_celesta_01_96kHz"), "celesta chunk");

    const auto b = runPublisher ({ libraryB.getFullPathName(), site.root.path(), "--version", "2.2", "--base-url", site.url(),
                                   "--describe", describe.getFullPathName() });
    ASSERT_EQ (b.exitCode, 0) << b.output;
    EXPECT_TRUE (b.lines ("note").isEmpty()) << b.output;
    EXPECT_TRUE (publish::checkServerTree (site.root.file).wasOk()) << publish::checkServerTree (site.root.file).getErrorMessage();
    const auto changed = b.lines ("new or changed"), written = b.lines ("written");
    EXPECT_EQ (changed.size(), 6) << b.output;
    // only the changed items' files, the main package, the lists that changed and the version file, that last
    for (const auto& path : written)
        EXPECT_TRUE (changed.contains (path) || path.contains ("/lists/") || path.endsWith ("velMarine2Arm64FromV1.20.zip")
                     || path == "files/software/Version2.txt" || path == releaseManifestPath || path == libraryContentsPath)
            << path;
    EXPECT_EQ (written.strings.getLast(), "files/software/Version2.txt");

    site.server.clearRequests();
    runInstaller (site, installedA, true);
    EXPECT_EQ (librarySnapshot (installedA), snapshot (libraryB));
    EXPECT_EQ (fetchedItems (site.server), asServerPaths (changed));

    TempFolder installB;
    EXPECT_EQ (librarySnapshot (runInstaller (site, installB.file, false)), snapshot (libraryB));

    // The same release published twice against A: byte-identical, and equal to what the site holds.
    const auto once = work.file.getChildFile ("once"), twice = work.file.getChildFile ("twice");
    ASSERT_TRUE (publishFolder (libraryB, once, "2.2", site.url(), siteA, describe).result.wasOk());
    ASSERT_TRUE (publishFolder (libraryB, twice, "2.2", site.url(), siteA, describe).result.wasOk());
    const auto onceFiles = snapshot (once);
    EXPECT_EQ (onceFiles, snapshot (twice));
    const auto live = snapshot (site.root.file);
    for (const auto& [path, bytes] : onceFiles)
        EXPECT_TRUE (live.count (path) == 1 && live.at (path) == bytes) << path;
}
