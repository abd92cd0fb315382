// The library contents file read back as written and its hostile forms refused; the check of a library
// folder against it: what is missing, cut, changed or a link, by item, and nothing else looked at.
#include "LibraryCheck.h"
#include "TestSupport.h"

#include <unistd.h>

using namespace vmtest;

namespace
{
// Copies the text by its length, not up to a NUL, so a control byte or broken UTF-8 in a test line
// reaches the parser as it stands. An empty text gives an empty block.
juce::MemoryBlock blockOf (const std::string& text)
{
    return juce::MemoryBlock (text.data(), text.size());
}

// Gives the parser's error message alone. A JUCE Result that is ok has an empty message, so an
// accepted text fails each contains() test below, where the expected fragment is never empty.
juce::String readProblem (const std::string& text)
{
    LibraryContents contents;
    return parseLibraryContents (blockOf (text), contents).getErrorMessage();
}

// Takes size and hash from the same bytes, so a record can't disagree with itself: "violin" gives
// size 6 and the SHA-256 of those six bytes. A mismatch in a test comes from changing the disk
// afterwards.
PlacedFile placed (const std::string& bytes, ReleaseItemKind kind, const juce::String& item)
{
    return { (juce::int64) bytes.size(), sha256OfBytes (bytes.data(), bytes.size()), kind, item };
}

// Items are told apart by these strings alone. The tests compare them with what a check reports
// and fetch nothing.
const juce::String packageItem = "files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";
const juce::String hornItem = "files/software/Wq7Hd4Lm/instruments/Horn in F-0123.zip";
const juce::String chunkA = "files/software/Wq7Hd4Lm/sounds/a-01.dat", chunkB = "files/software/Rz8pYc5V/sounds/b-02.dat";

/** A small library as a release places it, and its contents. */
struct SmallLibrary
{
    // Writes each file and records it from the same text, so a fresh library passes a thorough
    // check. Five files make four items, because the horn's patch and its page share one archive;
    // a test can thus tell damage counted by item from damage counted by file.
    SmallLibrary()
    {
        // Each path maps to its bytes, then to the kind and the item that bring it.
        const std::map<std::string, std::pair<std::string, std::pair<ReleaseItemKind, juce::String>>> files {
            { "docs/read me.txt", { "read me", { ReleaseItemKind::mainPackage, packageItem } } },
            { "data/groups/brass/horn in f/sampler/Horn.nki", { "horn patch", { ReleaseItemKind::instrument, hornItem } } },
            { "data/groups/brass/horn in f/html/horn.htm", { "<p>horn</p>", { ReleaseItemKind::instrument, hornItem } } },
            { "data/groups/brass/horn in f/sounds/a", { "chunk a bytes", { ReleaseItemKind::chunk, chunkA } } },
            { "data/groups/brass/horn in f/sounds/b", { "chunk b bytes", { ReleaseItemKind::chunk, chunkB } } },
        };
        contents.version = 2.1;
        for (const auto& [path, file] : files)
        {
            writeBytes (root.file.getChildFile (path), file.first);
            contents.files[path] = placed (file.first, file.second.first, file.second.second);
        }
    }
    juce::File at (const juce::String& path) const { return root.file.getChildFile (path); }

    TempFolder root;
    LibraryContents contents;
};

// Drops the reasons and keeps kind by item, so one comparison covers both which items were
// reported and what kind each was given. An item reported beyond the expected ones fails it too.
std::map<juce::String, ReleaseItemKind> itemsOf (const LibraryCheckResult& result)
{
    std::map<juce::String, ReleaseItemKind> items;
    for (const auto& [item, why] : result.items)
        items[item] = why.kind;
    return items;
}
} // namespace

// The round trip uses awkward but legal entries; the second half gives the parser one broken rule
// at a time and checks that the refusal names that rule.
TEST (LibraryContents, ReadsBackWhatItWroteAndRefusesHostileLines)
{
    LibraryContents written;
    written.version = 2.15;
    // The blanks at the start of the path and at the end of a folder name must survive the round
    // trip, as must the letters outside ASCII. A reader that trimmed its fields would give another
    // key here.
    written.files[juce::String::fromUTF8 (" strings/Kl\xc3\xa4nge neu /sampler/Violine \xc3\x84.nki")] =
        placed ("violin", ReleaseItemKind::instrument, juce::String::fromUTF8 ("files/software/testFiles/instruments/Violine \xc3\x84-01.zip"));
    // An empty file is a legal entry: size 0 with the hash of no bytes.
    written.files["data/groups/x/sounds/empty"] = placed ("", ReleaseItemKind::chunk, "files/software/Wq7Hd4Lm/sounds/e.dat");
    written.files["docs/a b.txt"] = placed ("docs", ReleaseItemKind::mainPackage, packageItem);
    written.files["data/groups/c/cello1/x"] = placed ("part", ReleaseItemKind::part, "files/software/Wq7Hd4Lm/instruments/C.cello1.zip");
    const auto text = libraryContentsText (written).toStdString();

    LibraryContents read;
    const auto result = parseLibraryContents (blockOf (text), read);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (read.version, 2.15);
    EXPECT_EQ (read.files, written.files);

    // A valid opening, so that in the cases built on it the refusal comes from the entry line that
    // follows.
    const std::string head = "velMarine library contents 1\nversion 2.1\n";
    const std::string hash (64, 'a');
    // Builds a well-formed entry: size, hash and kind parted by single blanks, then item and path
    // each after a tab. That is why a path may hold blanks, while a further tab makes the line
    // malformed.
    const auto line = [&hash] (const std::string& path, const std::string& item = "files/software/x.zip")
    {
        return "5 " + hash + " chunk\t" + item + "\t" + path + "\n";
    };
    const std::string longPath (libraryPathMaxBytes + 1, 'x');
    // Each case is paired with a part of its message, so a refusal for another reason fails too.
    // Numbers and hashes have one spelling: "05", "-5", a hash in capitals and a doubled blank are
    // all malformed. Paths must strictly ascend, so both b, b and b, a are refused.
    const std::pair<std::string, std::string> hostile[] = {
        { head + line ("data/../../etc/passwd"), "leave its folder" },
        { head + line ("/etc/passwd"), "leave its folder" },
        { head + line ("data\\..\\x"), "leave its folder" },
        { head + line ("data/./x"), "leave its folder" },
        { head + line ("data//x"), "leave its folder" },
        { head + line ("data/x", "../server.zip"), "leave its folder" },
        { head + line (longPath), "leave its folder" },
        { head + line ("b") + line ("b"), "twice or out of order" },
        { head + line ("b") + line ("a"), "twice or out of order" },
        { head + "5 " + hash + " chunk\tfiles/x.zip\tdata/x\textra\n", "malformed" },
        { head + "5 " + hash + " sample\tfiles/x.zip\tdata/x\n", "malformed" },
        { head + "05 " + hash + " chunk\tfiles/x.zip\tdata/x\n", "malformed" },
        { head + "-5 " + hash + " chunk\tfiles/x.zip\tdata/x\n", "malformed" },
        { head + "5 " + std::string (64, 'A') + " chunk\tfiles/x.zip\tdata/x\n", "malformed" },
        { head + "5  " + hash + " chunk\tfiles/x.zip\tdata/x\n", "malformed" },
        { head + line ("data/x").substr (0, line ("data/x").size() - 1), "complete line" },
        { head + line ("data/\x01x"), "leave its folder" },
        { head + "5 " + hash + " chunk\tfiles/x.zip\tdata/x\r\n", "carriage return" },
        { std::string ("velMarine release manifest 1\nversion 2.1\n"), "not a contents file" },
        { "velMarine library contents 1\nversion two\n", "no release version" },
        { "velMarine library contents 1\n", "no release version" },
        { "", "complete line" },
        { head + "\xff\xfe\n", "UTF-8" },
    };
    for (const auto& [bytes, why] : hostile)
        EXPECT_TRUE (readProblem (bytes).contains (why)) << bytes << " -> " << readProblem (bytes);

    LibraryContents refused;
    // One byte over the limit and all zeros. The answer must be about the size, although the bytes
    // are no contents file either.
    juce::MemoryBlock tooLong (libraryContentsMaxBytes + 1, true);
    EXPECT_TRUE (parseLibraryContents (tooLong, refused).getErrorMessage().contains ("larger"));
}

// Runs both depths over the same damage: quick sees a file that is gone or has another size,
// thorough also one whose bytes differ at the same size.
TEST (LibraryCheck, QuickFindsMissingAndCutFilesThoroughAlsoChangedBytesAndUserFilesAreNotLookedAt)
{
    SmallLibrary lib;
    // Both files are put in before the first check, which must still count five files and call the
    // library complete.
    writeBytes (lib.at ("my notes.txt"), "mine");
    writeBytes (lib.at ("data/groups/brass/horn in f/sounds/my take"), "mine too");

    auto quick = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::quick);
    EXPECT_TRUE (quick.isComplete());
    EXPECT_EQ (quick.filesChecked, 5);
    EXPECT_TRUE (describeCheckResult (quick, CheckDepth::quick).startsWith ("velMarine is complete"));

    // a chunk cut, a file of the package gone, the horn's patch changed at the same size
    const auto cut = lib.at ("data/groups/brass/horn in f/sounds/a");
    ASSERT_EQ (::truncate (cut.getFullPathName().toRawUTF8(), 3), 0);
    ASSERT_TRUE (lib.at ("docs/read me.txt").deleteFile());
    const auto patch = lib.at ("data/groups/brass/horn in f/sampler/Horn.nki");
    // The new text has ten bytes like the old one, so only the hash can show the change. That is
    // why the horn's item is absent from the quick result and present in the thorough one.
    patch.deleteFile();
    writeBytes (patch, "HORN PATCH");

    quick = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::quick);
    EXPECT_EQ (itemsOf (quick), (std::map<juce::String, ReleaseItemKind> { { packageItem, ReleaseItemKind::mainPackage },
                                                                           { chunkA, ReleaseItemKind::chunk } }));
    EXPECT_EQ (quick.items[chunkA].reasons, juce::StringArray ("data/groups/brass/horn in f/sounds/a: has 3 bytes, the release has 13"));
    EXPECT_TRUE (describeCheckResult (quick, CheckDepth::quick).startsWith ("2 items are missing or damaged:"));

    // the bytes counted for the window are the release's sizes of every file, damaged or not
    std::atomic<juce::int64> counted { 0 };
    // The sizes recorded are 11, 10, 13, 13 and 7 bytes, so the count must reach 54, although one
    // chunk now has 3 bytes on the disk and the read me has none.
    const auto thorough = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::thorough, {}, &counted);
    EXPECT_EQ (counted.load(), bytesToCheck (lib.contents));
    EXPECT_GT (counted.load(), 0);
    EXPECT_EQ (itemsOf (thorough), (std::map<juce::String, ReleaseItemKind> { { packageItem, ReleaseItemKind::mainPackage },
                                                                              { hornItem, ReleaseItemKind::instrument },
                                                                              { chunkA, ReleaseItemKind::chunk } }));
    EXPECT_EQ (itemsToFetch (thorough), (std::set<juce::String> { packageItem, hornItem, chunkA }));

    // the user's files are where they were, unread and unchanged
    EXPECT_EQ (lib.at ("my notes.txt").loadFileAsString(), "mine");
    EXPECT_EQ (lib.at ("data/groups/brass/horn in f/sounds/my take").loadFileAsString(), "mine too");

    // a stop asked for ends the check, and says so
    int asked = 0;
    // The callback answers true on its third call. With two files checked by then, it must be
    // asked once before each file.
    const auto stopped = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::thorough, [&asked]
                                            {
                                                return ++asked > 2;
                                            });
    EXPECT_TRUE (stopped.cancelled);
    EXPECT_FALSE (stopped.isComplete());
    EXPECT_EQ (stopped.filesChecked, 2);
    // The library is still damaged here, yet the text tells only of the stop: a partial result is
    // reported neither as complete nor as a list of damage.
    EXPECT_EQ (describeCheckResult (stopped, CheckDepth::thorough), "The check was stopped before its end.");
}

// A link counts as damage even where the bytes behind it are right, both for a folder above the
// files and for a file itself.
TEST (LibraryCheck, AGroupGoneOrALinkOnTheWayNamesEveryItemBelowAndNothingIsFollowed)
{
    SmallLibrary lib;
    // the sounds folder replaced by a link to a copy that holds the right chunks: it is never gone through
    TempFolder elsewhere;
    const auto sounds = lib.at ("data/groups/brass/horn in f/sounds");
    // In JUCE the file that createSymbolicLink is called on is the target, and its argument is the
    // link to be made. The folder must be moved away first to free its place.
    ASSERT_TRUE (sounds.moveFileTo (elsewhere.file.getChildFile ("sounds")));
    ASSERT_TRUE (elsewhere.file.getChildFile ("sounds").createSymbolicLink (sounds, true));
    // the package's file replaced by a link to a right copy
    const auto readMe = lib.at ("docs/read me.txt");
    ASSERT_TRUE (readMe.moveFileTo (elsewhere.file.getChildFile ("read me.txt")));
    ASSERT_TRUE (elsewhere.file.getChildFile ("read me.txt").createSymbolicLink (readMe, true));

    auto result = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::thorough);
    // The horn's own item isn't expected: its patch and page lie beside the linked folder, not
    // below it.
    EXPECT_EQ (itemsToFetch (result), (std::set<juce::String> { packageItem, chunkA, chunkB }));
    EXPECT_TRUE (result.items[chunkB].reasons[0].contains ("symbolic link is on the way")) << result.items[chunkB].reasons[0];
    EXPECT_TRUE (result.items[packageItem].reasons[0].contains ("symbolic link stands in its place"));

    ASSERT_TRUE (lib.at ("data/groups/brass").deleteRecursively());
    result = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::quick);
    // The package is still listed because its link was left in place; the other three items went
    // with the group.
    EXPECT_EQ (itemsToFetch (result), (std::set<juce::String> { packageItem, hornItem, chunkA, chunkB }));
    // The item has two files in the group, so two reasons. They name the highest folder that is
    // gone, not the file's own parent.
    EXPECT_EQ (result.items[hornItem].reasons.size(), 2);
    EXPECT_TRUE (result.items[hornItem].reasons[0].contains ("data/groups/brass is missing"));
}

// Whether a library is Premium is read from what is on the disk, and that decides if absent
// Premium chunks are damage.
TEST (LibraryCheck, PremiumChunksCountOnlyInAPremiumLibraryWhateverGroupIsGone)
{
    SmallLibrary lib;
    // The two chunks lie in different groups, so that one can outlast the loss of the other's.
    // Both are only recorded here; neither is on the disk yet.
    const juce::String premiumA = "data/groups/brass/horn in f/sounds/a_96kHz", premiumB = "data/groups/choir/altos/sounds/b_96kHz";
    lib.contents.files[premiumA] = placed ("premium a", ReleaseItemKind::chunk, "files/software/Wq7Hd4Lm/sounds/a96.dat");
    lib.contents.files[premiumB] = placed ("premium b", ReleaseItemKind::chunk, "files/software/Wq7Hd4Lm/sounds/b96.dat");

    // a Standard library has none of them: they are left out of its check, and only they
    ASSERT_FALSE (holdsPremiumContent (lib.root.file, lib.contents));
    // leaveOutPremiumChunks changes the contents it is given, so it works on a copy; the full
    // contents are needed again below.
    auto standard = lib.contents;
    leaveOutPremiumChunks (standard);
    EXPECT_EQ (standard.files.size(), lib.contents.files.size() - 2);
    EXPECT_TRUE (checkLibraryFiles (lib.root.file, standard, CheckDepth::quick).isComplete());

    // one Premium chunk left after the horn's group went is enough to keep the library Premium
    writeBytes (lib.at (premiumB), "premium b");
    ASSERT_TRUE (lib.at ("data/groups/brass").deleteRecursively());
    EXPECT_TRUE (holdsPremiumContent (lib.root.file, lib.contents));
    const auto premium = checkLibraryFiles (lib.root.file, lib.contents, CheckDepth::quick);
    // Of the two Premium chunks the absent one is reported, and the one just written with its
    // recorded size is not.
    EXPECT_EQ (premium.items.count ("files/software/Wq7Hd4Lm/sounds/a96.dat"), 1u);
    EXPECT_EQ (premium.items.count ("files/software/Wq7Hd4Lm/sounds/b96.dat"), 0u);
}
