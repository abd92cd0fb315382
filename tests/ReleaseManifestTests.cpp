// The release manifest: its format read back as written and signed, every tampering and every loose line
// refused; releases published and signed by the real publisher and installed with the key, and a hostile
// server's faults refused, fetched again or ending the run, with nothing wrong left behind.
#include "Publish.h"
#include "OddAnswerTable.h"
#include "TestSupport.h"

#include <set>
#include <thread>
#include <sys/stat.h>
#include <tuple>

using namespace vmtest;

namespace
{
// A key pair as files and as text. The publisher takes the private key as a file, while signing
// and parsing inside the tests take the text, so both forms are kept together and must belong to
// the same pair.
struct KeyPair
{
    juce::File privateFile, publicFile;
    juce::String privateKey, publicKey;
};

// Makes a new pair under this name and reads both files back. makeSigningKeyPair refuses a private
// file that is already there, so a name can be used once per folder. A failure is recorded but
// doesn't stop the test: the pair is still returned, with whatever text the files gave.
KeyPair makeKeys (const juce::File& folder, const juce::String& name)
{
    KeyPair pair { folder.getChildFile (name + ".private"), folder.getChildFile (name + ".public"), {}, {} };
    const auto made = makeSigningKeyPair (pair.privateFile, pair.publicFile);
    EXPECT_TRUE (made.wasOk()) << made.getErrorMessage();
    pair.privateKey = readKeyFile (pair.privateFile);
    pair.publicKey = readKeyFile (pair.publicFile);
    return pair;
}

// The size is passed along instead of measured to a terminator, so a text with a NUL inside
// arrives whole. The NUL cases below depend on that.
juce::MemoryBlock blockOf (const std::string& text)
{
    return juce::MemoryBlock (text.data(), text.size());
}

// signReleaseManifest works on the block in place, adding the signature to the text it is given.
// The result comes back through a juce::String, so this suits text without a NUL only.
std::string signedText (const std::string& text, const juce::String& privateKey)
{
    auto block = blockOf (text);
    EXPECT_TRUE (signReleaseManifest (block, privateKey).wasOk());
    return block.toString().toStdString();
}

// The parser's complaint about a text, or an empty string when it was accepted. What was parsed is
// thrown away, so callers compare the message alone; an empty key asks for reading without a
// signature check.
juce::String readProblem (const std::string& text, const juce::String& publicKey)
{
    ReleaseManifest manifest;
    return parseReleaseManifest (blockOf (text), publicKey, manifest).getErrorMessage();
}

// Deleting first makes the write create a new file, so another name for the old data keeps its
// bytes.
void replaceWith (const juce::File& file, const std::string& bytes)
{
    file.deleteFile(); // never write through a hard link
    writeBytes (file, bytes);
}

// Changes the first occurrence only: "a 5 b 5" with "5" to "6" gives "a 6 b 5". An empty
// replacement cuts the piece out.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    // A piece that isn't found fails the test. Otherwise the unchanged text would go on as a
    // supposedly damaged one, and the case would prove nothing about the damage it names.
    EXPECT_NE (at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}
} // namespace

// Works on text alone, without a server. One small manifest is written and compared byte for byte,
// read back in three ways, and then used as the base for two tables: changes the signature has to
// catch, and lines the format itself has to refuse.
TEST (ReleaseManifest, ReadsBackWhatItWroteAndRefusesEveryTampering)
{
    TempFolder keys;
    const auto key = makeKeys (keys.file, "release"), other = makeKeys (keys.file, "other");
    ASSERT_TRUE (isReleaseKeyText (key.publicKey) && isReleaseKeyText (key.privateKey));
    ASSERT_NE (key.publicKey, other.publicKey);
    // The private file exists while the public one would be new, so the refusal has to come from
    // the private file. The next line confirms that its contents weren't touched either.
    EXPECT_TRUE (makeSigningKeyPair (key.privateFile, keys.file.getChildFile ("new.public")).failed()) << "a key file was replaced";
    EXPECT_EQ (readKeyFile (key.privateFile), key.privateKey);

    ReleaseManifest written;
    written.version = 2.15;
    const std::string emptyHash = sha256OfBytes ("", 0).toStdString();
    // Reading a manifest doesn't hash the files it names, so hashA only needs the right shape, 64
    // lower-case hex digits. hashB is the real hash of the five bytes "chunk", which fits the size
    // 5 given to its file.
    const std::string hashA (64, 'a'), hashB = sha256OfBytes ("chunk", 5).toStdString();
    // This entry puts three things into one line: a size beyond 32 bits (123456789012 is more than
    // 4294967295), a blank inside the path and a letter that takes two bytes in UTF-8.
    written.files[juce::String::fromUTF8 ("files/software/Wq7Hd4Lm/instruments/Violine \xc3\x84-0123.zip")] = { 123456789012, hashA };
    written.files["files/software/Wq7Hd4Lm/lists/all_chunk_files.txt"] = { 0, emptyHash };
    written.files["files/software/Wq7Hd4Lm/sounds/x y.dat"] = { 5, hashB };
    const auto unsignedText = releaseManifestText (written).toStdString();
    // Pins the format to the byte: header, version, then one line per file with size, hash and
    // path. The path comes last, so blanks in it cause no doubt about where a field ends. The
    // files stand in path order, instruments before lists before sounds.
    EXPECT_EQ (unsignedText, "velMarine release manifest 1\nversion 2.15\n"
                             "123456789012 "
                                 + hashA + " files/software/Wq7Hd4Lm/instruments/Violine \xc3\x84-0123.zip\n"
                                           "0 "
                                 + emptyHash + " files/software/Wq7Hd4Lm/lists/all_chunk_files.txt\n"
                                               "5 "
                                 + hashB + " files/software/Wq7Hd4Lm/sounds/x y.dat\n");
    const auto signedManifest = signedText (unsignedText, key.privateKey);

    // read back: unsigned without a key, signed with and without one
    for (const auto& [text, publicKey, isSigned] : { std::tuple { unsignedText, juce::String(), false },
                                                     std::tuple { signedManifest, key.publicKey, true },
                                                     std::tuple { signedManifest, juce::String(), false } })
    {
        ReleaseManifest read;
        const auto result = parseReleaseManifest (blockOf (text), publicKey, read);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (read.version, written.version);
        EXPECT_EQ (read.files, written.files);
        // The flag tells whether a signature was checked, not whether one is there: the same
        // signed text gives true with the key and false without it.
        EXPECT_EQ (read.isSigned, isSigned);
    }
    // One matching call, then three that each change a single argument: the size, the hash, the
    // path. A file the manifest doesn't list is a mismatch too, not something to let through.
    EXPECT_TRUE (manifestMismatch (written, "files/software/Wq7Hd4Lm/sounds/x y.dat", 5, hashB.c_str()).wasOk());
    EXPECT_TRUE (manifestMismatch (written, "files/software/Wq7Hd4Lm/sounds/x y.dat", 6, hashB.c_str()).failed());
    EXPECT_TRUE (manifestMismatch (written, "files/software/Wq7Hd4Lm/sounds/x y.dat", 5, emptyHash.c_str()).failed());
    EXPECT_TRUE (manifestMismatch (written, "files/software/Wq7Hd4Lm/sounds/other.dat", 5, hashB.c_str()).failed());

    // Signed, read with the key: any change to what was signed, a cut, another key or no signature.
    auto flipped = signedManifest;
    // Flipping the lowest bit changes one digit and keeps the length, for example '4' (0x34) to
    // '5' (0x35).
    flipped[flipped.find (hashB) + 10] ^= 1;
    auto flippedSignature = signedManifest;
    // "signature " is ten characters long, so adding 10 lands on the first digit after it.
    const auto signatureDigit = flippedSignature.find ("signature ") + 10;
    // Whatever the digit was, the new one differs from it and is still a valid digit. The line
    // keeps its form, so only checking the signature can refuse it.
    flippedSignature[signatureDigit] = flippedSignature[signatureDigit] == '0' ? '1' : '0';
    auto flippedSize = signedManifest;
    // 5 becomes 6: a well-formed size of the same length, which nothing but the signature
    // contradicts.
    flippedSize[flippedSize.find ("5 " + hashB)] = '6';
    // The texts here are read with the right key. Several would be accepted without one, such as
    // the unsigned text, which was read back successfully above. The cut inside the signature gets
    // its line feed back, so that the last line is short rather than unfinished.
    const std::pair<const char*, std::string> tampered[] = {
        { "a byte of a hash", flipped },
        { "a size", flippedSize },
        { "a byte of the signature", flippedSignature },
        { "cut inside the signature", signedManifest.substr (0, signedManifest.size() - 20) + "\n" },
        { "cut before the signature", unsignedText },
        { "cut inside a line", signedManifest.substr (0, signedManifest.size() / 2) },
        { "a file line removed", replaced (signedManifest, "5 " + hashB + " files/software/Wq7Hd4Lm/sounds/x y.dat\n", "") },
        { "another key", signedText (unsignedText, other.privateKey) },
        { "a line added after the signature", signedManifest + "1 " + hashA + " files/software/z\n" },
    };
    for (const auto& [what, text] : tampered)
        EXPECT_NE (readProblem (text, key.publicKey), "") << what;

    // Loose or hostile lines, refused with or without a key.
    const auto line = "5 " + hashB + " files/software/Wq7Hd4Lm/sounds/x y.dat\n";
    // Each entry spoils one thing in the unsigned text. Some are only another spelling of the same
    // value, such as version 2.150, size 05 or an upper-case hash; refusing them leaves one way to
    // write a given manifest. For the order case the last line is taken out and a path ending in
    // "A" added, which sorts before the "Wq7Hd4Lm" paths above it. The NUL string is built with
    // its length 7, since a plain literal would end after "x".
    const std::pair<const char*, std::string> loose[] = {
        { "another header", replaced (unsignedText, "manifest 1", "manifest 2") },
        { "no version", replaced (unsignedText, "version 2.15\n", "") },
        { "a version with a trailing zero", replaced (unsignedText, "version 2.15", "version 2.150") },
        { "a path twice", unsignedText + line },
        { "paths out of order", replaced (unsignedText, line, "") + "1 " + hashA + " files/software/A\n" },
        { "a path with ..", replaced (unsignedText, "Wq7Hd4Lm/sounds/x y", "Wq7Hd4Lm/../../x y") },
        { "an absolute path", replaced (unsignedText, " files/software/Wq7Hd4Lm/sounds", " /files/software/Wq7Hd4Lm/sounds") },
        { "a backslash", replaced (unsignedText, "sounds/x y", "sounds\\x y") },
        { "an empty path", replaced (unsignedText, " files/software/Wq7Hd4Lm/sounds/x y.dat", " ") },
        { "a carriage return", replaced (unsignedText, "x y.dat\n", "x y.dat\r\n") },
        { "a NUL", replaced (unsignedText, "x y.dat", std::string ("x\0y.dat", 7)) },
        { "a control character", replaced (unsignedText, "x y.dat", "x\ty.dat") },
        { "a size with a leading zero", replaced (unsignedText, "5 " + hashB, "05 " + hashB) },
        { "a size too long", replaced (unsignedText, "5 " + hashB, "1234567890123456 " + hashB) },
        { "a negative size", replaced (unsignedText, "5 " + hashB, "-5 " + hashB) },
        { "an upper-case hash", replaced (unsignedText, hashA, std::string (64, 'A')) },
        { "a short hash", replaced (unsignedText, hashA, std::string (63, 'a')) },
        { "two blanks", replaced (unsignedText, "5 " + hashB, "5  " + hashB) },
        { "no final line feed", unsignedText.substr (0, unsignedText.size() - 1) },
        { "not UTF-8", replaced (unsignedText, "\xc3\x84", "\xc3") },
        { "a malformed signature", unsignedText + "signature 1234\n" },
        { "empty", "" },
        { "larger than any manifest", unsignedText + std::string (releaseManifestMaxBytes, 'x') + "\n" },
    };
    for (const auto& [what, text] : loose)
    {
        // Without a key there is no signature to fail, so this refusal must come from the form of
        // the text. With the key, below, the same text must not get through either.
        EXPECT_NE (readProblem (text, {}), "") << what;
        EXPECT_NE (readProblem (text, key.publicKey), "") << what;
    }
}

// Writes a list with one chunk at a plain http address and reads it three times, with no manifest,
// an unsigned one and a signed one. The chunk may stay only in the last case, where its bytes will
// be checked against signed hashes.
TEST (ReleaseManifest, ChunksOverPlainHttpOnlyWhenASignedManifestChecksThem)
{
    file5formats chunk;
    chunk.groupPath = "choir/sopranos";
    chunk.itemName = "chunk_sopranos_01";
    chunk.webName = "chunk_sopranos_01-ab";
    chunk.partType = "true";
    chunk.lastChanged = 2.1;
    chunk.urlBase = "http://downloads.example.com/files/software";

    auto signedManifest = std::make_shared<ReleaseManifest>();
    // The flag is set by hand and the manifest lists no files at all. What decides here is
    // therefore the flag alone, not whether the chunk has an entry.
    signedManifest->isSigned = true;
    const auto unsignedManifest = std::make_shared<ReleaseManifest>();
    for (const auto& [manifest, kept] : { std::pair<std::shared_ptr<const ReleaseManifest>, bool> { nullptr, false },
                                          { unsignedManifest, false },
                                          { signedManifest, true } })
    {
        TempFolder folder;
        // The first character of each name is dropped, because getChildFile takes a name with a
        // leading slash as an absolute path and would leave the temporary folder.
        for (const auto& [name, text] : catalogueListTexts ({}, {}, { chunk }))
            ASSERT_TRUE (writeText (folder.file.getChildFile (name.substring (1)), text));
        auto mc = makeIdleComponent (true);
        mc->workingFolder = folder.path();
        // Has to be set before the lists are read, since reading them is where the chunk is kept
        // or dropped.
        mc->releaseManifest = manifest;
        // Reading succeeds in all three cases: a chunk at an address that isn't allowed is left
        // out of the list and doesn't fail the list as a whole.
        ASSERT_TRUE (readChunkformats (mc.get()));
        EXPECT_EQ (mc->chunkList.size(), kept ? 1u : 0u) << (manifest == nullptr ? "no manifest" : manifest->isSigned ? "signed"
                                                                                                                      : "unsigned");
    }
    // the rest of the address rules stand
    EXPECT_TRUE (checkChunkBaseUrl ("http://downloads.example.com/files", true).wasOk());
    // Allowing plain http relaxes the scheme alone. A query, a user name or another scheme is
    // refused even then, and the last line shows the accepted address refused again once plain
    // http isn't allowed.
    EXPECT_TRUE (checkChunkBaseUrl ("http://downloads.example.com/files?x", true).failed());
    EXPECT_TRUE (checkChunkBaseUrl ("http://user@downloads.example.com/files", true).failed());
    EXPECT_TRUE (checkChunkBaseUrl ("ftp://downloads.example.com/files", true).failed());
    EXPECT_TRUE (checkChunkBaseUrl ("http://downloads.example.com/files", false).failed());
}

// Downloads are hashed on a thread of their own, in pieces queued from the thread that writes them.
TEST (ReleaseManifest, StreamedHashesOfDownloadsSideBySideAreTheirBytes)
{
    // more than the queue holds, so writers wait for the hashing too; pieces of every size, from one byte up
    std::vector<juce::MemoryBlock> bodies;
    // A fixed seed, so the bodies are the same on every run and a failure can be repeated.
    juce::Random random (15);
    for (int i = 0; i < 3; ++i)
    {
        // The lengths are 12582912, 12587011 and 12591110 bytes. The first is a whole number of
        // SHA-256's 64-byte blocks, while the second leaves 3 bytes over, so both ways of ending a
        // hash are covered by the two bodies hashed to the end.
        juce::MemoryBlock body ((size_t) (12 << 20) + (size_t) i * 4099);
        random.fillBitsRandomly (body.getData(), body.getSize());
        bodies.push_back (std::move (body));
    }
    // Hands the bytes from "from" up to "to" to a stream in pieces of random size. It shares
    // nothing between calls, so the two writer threads can run it at the same time.
    auto feed = [] (Sha256Stream& stream, const juce::MemoryBlock& body, size_t from, size_t to)
    {
        juce::Random sizes ((juce::int64) from + 1);
        for (size_t at = from; at < to;)
        {
            // nextInt gives 0 to 716799, so a piece has 1 to 716800 bytes. At least one byte means
            // the loop moves on, and the minimum keeps the last piece inside the range.
            const auto piece = std::min (to - at, (size_t) 1 + (size_t) sizes.nextInt (700 * 1024));
            EXPECT_TRUE (stream.add (static_cast<const char*> (body.getData()) + at, piece));
            at += piece;
        }
    };

    // Sized before the threads start, so that each writes to its own element and nothing is moved
    // under them. The strings are read only after the join.
    std::vector<juce::String> digests (2);
    std::vector<std::thread> writers;
    // i is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them.
    for (size_t i = 0; i < 2; ++i)
        writers.emplace_back ([&, i]
                              {
                                  Sha256Stream stream;
                                  feed (stream, bodies[i], 0, bodies[i].getSize());
                                  digests[i] = stream.finish();
                                  // After finish() a stream takes no more bytes and says so by
                                  // returning false. Asking again gives the same digest, so the
                                  // late byte didn't get in.
                                  EXPECT_FALSE (stream.add ("x", 1)); // ended
                                  EXPECT_EQ (stream.finish(), digests[i]);
                              });
    {
        // a refused answer: its stream goes with pieces still queued, and nobody waits for them
        Sha256Stream dropped;
        // Half a body is queued and the stream goes out of scope without finish(), while the two
        // writers are still at work or just done. Its destructor has to cope with the pieces left
        // over and must not disturb the other streams.
        feed (dropped, bodies[2], 0, bodies[2].getSize() / 2);
    }
    // Must come before the digests are compared, and before the vectors the threads refer to are
    // destroyed.
    for (auto& writer : writers)
        writer.join();
    // The same bytes hashed in a single call are the measure: how they were cut into pieces must
    // not show in the digest.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ (digests[i], sha256OfBytes (bodies[i].getData(), bodies[i].getSize())) << i;

    // No add() at all: finish() still has to give the hash of zero bytes instead of an empty
    // string or a wait that doesn't end.
    Sha256Stream empty;
    EXPECT_EQ (empty.finish(), sha256OfBytes ("", 0));
}

namespace
{
/** The demo's Premium 2.1 library published, signed, into a folder served on loopback. */
struct SignedRelease
{
    // Starts the server and prepares library and keys, but publishes nothing: the served folder
    // stays empty until a test does that. A failed start is reported with ADD_FAILURE, since
    // GoogleTest's fatal assertions can't be used in a constructor.
    SignedRelease()
    {
        if (! server.start (0))
            ADD_FAILURE() << "test server did not start";
        library = work.file.getChildFile ("library");
        // Tests publish from this copy in the work folder and later compare installed libraries
        // with it.
        EXPECT_TRUE (demo.expectedTree ("2.1", true).copyDirectoryTo (library));
        key = makeKeys (work.file, "release");
    }

    // Publishes the library into the served folder as version 2.1, signed with this release's key.
    // The caller has to look at the report's result, as nothing is checked here. The optional file
    // describes more about the release, such as a newer installer.
    publish::PublishReport publishSigned (const juce::File& describe = {})
    {
        publish::PublishOptions options;
        options.libraryFolder = library;
        options.serverFolder = root.file;
        options.version = "2.1";
        // The release is published with the test server's own address, so the server must be
        // running by now.
        options.baseUrl = url();
        options.describeFile = describe;
        options.signingKeyFile = key.privateFile;
        return publish::publishRelease (options);
    }

    juce::String url() const { return server.baseUrl(); }
    // Takes a path as the manifest writes it, without a leading slash. requests() adds the slash
    // itself, so the same path fits both.
    juce::File served (const juce::String& path) const { return root.file.getChildFile (path); }

    /** The first path of the manifest holding this text. */
    juce::String manifestPathWith (const juce::String& part) const
    {
        juce::MemoryBlock bytes;
        ReleaseManifest manifest;
        EXPECT_TRUE (served (releaseManifestPath).loadFileAsData (bytes));
        // Read with this release's own key, so this works for what publishSigned() signed and
        // fails for a manifest signed with another.
        EXPECT_TRUE (parseReleaseManifest (bytes, key.publicKey, manifest).wasOk());
        // The map is in path order, so the same release gives the same file each time. Empty files
        // are passed over, since the tests need one that has a byte to damage. When nothing fits,
        // the failure is recorded and an empty path returned.
        for (const auto& [path, file] : manifest.files)
            if (path.contains (part) && file.size > 0)
                return path;
        ADD_FAILURE() << "no file in the manifest with " << part;
        return {};
    }

    int requests (const juce::String& path) const { return server.requestCount ("/" + path.toStdString()); }

    DemoServer demo;
    // The order matters: members are built from top to bottom, and the server needs the path of
    // root. They are destroyed the other way round, so the server goes before the folder it
    // serves.
    TempFolder work, root;
    velmarine::TestServer server { root.path().toStdString() };
    KeyPair key;
    juce::File library;
};

// The key is put into the settings before the component is built from them. An empty key means an
// installation that doesn't check the signature. The installation has only been started on return;
// the caller pumps messages until it ends.
std::unique_ptr<MainComponent> startInstallWithKey (SignedRelease& release, const juce::File& folder, const juce::String& publicKey)
{
    auto settings = testSettings (release.url(), true);
    settings.releasePublicKey = publicKey;
    auto mc = std::make_unique<MainComponent> (settings);
    startTestInstallation (*mc, folder);
    return mc;
}

// Judged by the message on the label, so a change to the wording of that message has to be made
// here too.
bool finishedInstalling (MainComponent& mc)
{
    return mc.stepLabel1.getText().startsWith ("velMarine successfully");
}

// Line breaks become blanks, so that a phrase can be found wherever the label happens to break it.
juce::String runEndText (MainComponent& mc)
{
    return mc.stepLabel1.getText().replaceCharacters ("\n", " ");
}

// Text for failed assertions: where the run stood, what it showed and the last 1500 characters of
// its log.
std::string describeRun (MainComponent& mc)
{
    return ("phase " + juce::String (mc.installPhase) + " entry " + juce::String (mc.entryIndex) + ": " + runEndText (mc) + "\nlog tail: "
            + readLog (juce::File (mc.workingFolder)).getLastCharacters (1500))
        .toStdString();
}

// Runs the real publisher program and returns what it printed. If it can't be started, exitCode
// keeps the caller's value, which is why the first caller sets it to -1.
juce::String publisherOutput (const juce::StringArray& arguments, int& exitCode)
{
    // Program and arguments stay separate entries, so a path with blanks arrives as one argument.
    juce::StringArray command { VELMARINE_PUBLISH_PATH };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command))
    {
        ADD_FAILURE() << "the publisher did not start";
        return {};
    }
    // Reads until the program closes its output. Waiting for the exit first could hang, as a
    // program with a full pipe doesn't get to its end.
    const auto output = process.readAllProcessOutput();
    // the output ends before the process is reaped: its exit code is only there once it has
    EXPECT_TRUE (process.waitForProcessToFinish (60000));
    exitCode = (int) process.getExitCode();
    return output;
}
} // namespace

// Goes through the publisher as a program: it makes the keys, publishes, and checks the tree with
// the right and a wrong key. The release is then installed twice, and both times the library must
// equal the published one.
TEST (ReleaseManifestRoundTrip, PublishedWithAKeyInstallsExactlyWithThatKey)
{
    SignedRelease release;
    TempFolder keys;
    const auto privateFile = keys.file.getChildFile ("key"), publicFile = keys.file.getChildFile ("key.public");
    int exitCode = -1;
    auto output = publisherOutput ({ "--make-key-pair", privateFile.getFullPathName(), publicFile.getFullPathName() }, exitCode);
    ASSERT_EQ (exitCode, 0) << output;
    const auto publicKey = readKeyFile (publicFile);
    ASSERT_TRUE (isReleaseKeyText (publicKey)) << output;
    struct stat info
    {
    };
    ASSERT_EQ (::stat (privateFile.getFullPathName().toRawUTF8(), &info), 0);
    // The mask keeps the permission bits; 0600 means reading and writing for the owner and nothing
    // for group or others.
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "the private key is readable by others";

    // Signed with the pair the program has just made. release.key plays no part in this release,
    // which makes it the wrong key for the second check below.
    output = publisherOutput ({ release.library.getFullPathName(), release.root.path(), "--version", "2.1", "--base-url", release.url(),
                                "--signing-key", privateFile.getFullPathName() },
                              exitCode);
    ASSERT_EQ (exitCode, 0) << output;
    // the manifest goes just before the version file, which stays last
    EXPECT_TRUE (output.contains ("written: " + juce::String (releaseManifestPath) + "\nwritten: files/software/Version2.txt\npublished")) << output;

    output = publisherOutput ({ "--check", release.root.path(), "--public-key", publicFile.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    output = publisherOutput ({ "--check", release.root.path(), "--public-key", release.key.publicFile.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 1) << "checked with another key: " << output;

    // with the key, and without one (sizes and hashes only)
    for (const auto& key : { publicKey, juce::String() })
    {
        // Requests are counted per run; without this the second run would also see those of the
        // first.
        release.server.clearRequests();
        TempFolder install;
        auto mc = startInstallWithKey (release, install.file, key);
        // the whole run's progress: its size from the manifest, shown under the progress lines while it runs
        juce::int64 shownTotal = 0;
        bool barShown = false;
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    // Looked at on every poll while the run goes on, since total
                                    // and bar belong to the running installation and the bar is
                                    // gone at the end. The largest total seen is kept.
                                    shownTotal = juce::jmax (shownTotal, mc->runProgress.totalBytes());
                                    barShown = barShown || (mc->runProgressBar.isVisible() && mc->runProgressLabel.getText().contains ("MB"));
                                    return finishedInstalling (*mc) || mc->runEnded;
                                },
                                180000))
            << describeRun (*mc);
        // The wait above also ends when the run gives up, so that a failure doesn't take the full
        // three minutes. Success has to be asked for separately.
        ASSERT_TRUE (finishedInstalling (*mc)) << describeRun (*mc);
        EXPECT_EQ (librarySnapshot (install.file.getChildFile ("velMarine2 Premium")), snapshot (release.library));
        EXPECT_EQ (release.requests (releaseManifestPath), 1);

        // A set, so that a file requested more than once counts once, as it does in the total.
        std::set<juce::String> fetched;
        for (const auto& r : release.server.requests())
            if (const juce::String path (r.path); ! path.endsWith (".txt")) // the version file, the manifest and the lists aren't counted
                fetched.insert (path);
        juce::int64 fetchedBytes = 0;
        for (const auto& path : fetched)
            fetchedBytes += release.served (path.substring (1)).getSize();
        EXPECT_EQ (shownTotal, fetchedBytes) << "the total is what the run fetched";
        EXPECT_TRUE (barShown);
        EXPECT_FALSE (mc->runProgressBar.isVisible()) << "a finished run shows its message, not a bar";
    }
}

// Damages answers in several ways and follows the run to its end. A damaged copy must be noticed
// and fetched again; a file that keeps arriving damaged must end the run at the third copy.
TEST (ReleaseManifestRoundTrip, HostileServerIsRefusedFetchedAgainOrEndsTheRun)
{
    SignedRelease release;
    const auto published = release.publishSigned();
    ASSERT_TRUE (published.result.wasOk()) << published.result.getErrorMessage();
    // An untouched copy of the served tree, outside the served folder, from which every case
    // starts again.
    const auto pristine = release.work.file.getChildFile ("pristine");
    ASSERT_TRUE (release.root.file.copyDirectoryTo (pristine));

    // One path for each kind of download: a chunk, an archive and a list. They are looked up in
    // the real manifest, so they fit whatever the publisher wrote.
    const auto chunk = release.manifestPathWith ("/sounds/");
    const auto archive = release.manifestPathWith ("/instruments/");
    const auto instrumentList = release.manifestPathWith ("/lists/all_instruments_web.txt");
    // Despite the name, the number of damaged answers is the argument: 1 or 2 leaves the next copy
    // whole, and -1 stands for the chunk that always arrives damaged.
    const auto flipOnce = [] (int times)
    {
        return faultRule (velmarine::FaultRule::Kind::flipByte, times, 0);
    };
    // The first answer cut in the middle, the resumed transfer's rest damaged: only reading the file whole can tell.
    const auto flipInResumedRest = [&release] (const juce::String& path)
    {
        // Two answers are affected: the first stops at half the file, and the second, which
        // carries the rest, is damaged. For a file of 1000 bytes the cut is at 500. The third
        // answer is whole.
        return faultRule (velmarine::FaultRule::Kind::cutThenFlipRest, 2, release.served (path).getSize() / 2);
    };

    enum class Outcome
    {
        fetchedAgain, // the run completes exactly; the damaged file was asked for again
        endsRun       // the third damaged copy in a row ends the run, and no damaged file stays
    };
    struct Case
    {
        const char* what;
        // Run once the old rules are cleared and the tree is restored, or its fault would be wiped
        // out again.
        std::function<void()> harm;
        juce::String watched;
        Outcome outcome;
        int readWhole = 0; // downloads checked by reading the file again: a resumed transfer's; the others by their streamed hash
    };
    const Case cases[] = {
        { "a flipped byte in a chunk", [&]
          {
              release.server.setRule (("/" + chunk).toStdString(), flipOnce (1));
          },
          chunk, Outcome::fetchedAgain },
        { "a flipped byte in an archive", [&]
          {
              release.server.setRule (("/" + archive).toStdString(), flipOnce (2));
          },
          archive, Outcome::fetchedAgain },
        { "a flipped byte in a resumed chunk's rest", [&]
          {
              release.server.setRule (("/" + chunk).toStdString(), flipInResumedRest (chunk));
          },
          chunk, Outcome::fetchedAgain, 1 },
        { "a flipped byte in a resumed archive's rest", [&]
          {
              release.server.setRule (("/" + archive).toStdString(), flipInResumedRest (archive));
          },
          archive, Outcome::fetchedAgain, 1 },
        { "a flipped byte in a list, as in the middle of an upload", [&]
          {
              release.server.setRule (("/" + instrumentList).toStdString(), flipOnce (1));
          },
          instrumentList, Outcome::fetchedAgain },
        { "a chunk that always arrives damaged", [&]
          {
              release.server.setRule (("/" + chunk).toStdString(), flipOnce (-1));
          },
          chunk, Outcome::endsRun },
    };

    // Rules and tree are reset before the harm is done, and the request list is emptied last, just
    // before the installation starts. The counts below therefore belong to this case alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        release.server.clearRules();
        release.root.file.deleteRecursively();
        ASSERT_TRUE (pristine.copyDirectoryTo (release.root.file));
        c.harm();
        release.server.clearRequests();

        TempFolder install;
        auto mc = startInstallWithKey (release, install.file, release.key.publicKey);
        if (c.outcome == Outcome::endsRun)
        {
            // read when a copy is refused, on the message thread this test runs on: in time for the first
            mc->settings.damagedCopyFirstPauseMs = 300;
            mc->settings.damagedCopyNextPauseMs = 900;
        }
        const auto library = install.file.getChildFile ("velMarine2 Premium");
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return finishedInstalling (*mc) || mc->runEnded;
                                },
                                180000))
            << describeRun (*mc);

        if (c.outcome == Outcome::endsRun)
        {
            EXPECT_TRUE (runEndText (*mc).contains ("arrived damaged three times in a row")) << describeRun (*mc);
            EXPECT_TRUE (runEndText (*mc).startsWith ("The sound chunk ")) << "the chunk named as one: " << describeRun (*mc);
            EXPECT_EQ (release.requests (c.watched), 3);
            EXPECT_TRUE (runEndText (*mc).contains ("To continue")) << describeRun (*mc);
            // each next copy only after a pause, longer than the last
            std::vector<long long> times;
            for (const auto& r : release.server.requests())
                if (juce::String (r.path) == "/" + c.watched)
                    times.push_back (r.atMs);
            ASSERT_EQ (times.size(), 3u);
            // With pauses of 300 and 900 ms, a first request at 0 allows the second from 300 and
            // the third from 1200 at the earliest. Only lower bounds are checked, since a slow
            // machine can take longer.
            EXPECT_GE (times[1] - times[0], 300);
            EXPECT_GE (times[2] - times[1], 900);
            EXPECT_FALSE (mc->turn.target.exists()) << "a damaged chunk stayed in the library";
            EXPECT_TRUE (readLog (juce::File (mc->workingFolder)).contains ("chunk refused"));
            // No transfer was resumed here, so each copy was judged by the hash taken while it
            // arrived.
            EXPECT_EQ (mc->downloadsHashedWhole.load(), 0);
            // The checks below are for runs that finish.
            continue;
        }
        ASSERT_TRUE (finishedInstalling (*mc)) << describeRun (*mc);
        EXPECT_EQ (librarySnapshot (library), snapshot (release.library));
        // A lower bound, because the number differs by case: an archive damaged twice needs a
        // third request.
        EXPECT_GE (release.requests (c.watched), 2);
        // A damaged file isn't a lost connection and must not leave that message standing.
        EXPECT_FALSE (mc->noInternetLabel.isVisible());
        EXPECT_EQ (mc->downloadsHashedWhole.load(), c.readWhole);
        if (c.readWhole > 0)
        {
            // cut, resumed and refused, then fetched again from zero
            std::vector<std::string> ranges;
            for (const auto& r : release.server.requests())
                if (juce::String (r.path) == "/" + c.watched)
                    ranges.push_back (r.range);
            // An ASSERT, because the three elements are read right after. An empty range is a
            // request for the file from its start; the middle one must have a range, as it
            // continues the cut copy.
            ASSERT_EQ (ranges.size(), 3u);
            EXPECT_EQ (ranges[0], "");
            EXPECT_NE (ranges[1], "");
            EXPECT_EQ (ranges[2], "");
        }
    }
}

// A release the installer can't verify ends the run naming the file and why, after a few rounds (a release in
// the middle of its upload is waited for), never behind the no-Internet overlay; the publisher's check
// refuses the same tree in the same words.
TEST (ReleaseManifestRoundTrip, UnverifiableReleaseEndsTheRunNamingWhyAsThePublishersCheckDoes)
{
    SignedRelease release;
    const auto published = release.publishSigned();
    ASSERT_TRUE (published.result.wasOk()) << published.result.getErrorMessage();
    const auto pristine = release.work.file.getChildFile ("pristine");
    ASSERT_TRUE (release.root.file.copyDirectoryTo (pristine));
    // A second valid pair, so that a manifest can carry a perfectly good signature by the wrong
    // key.
    const auto other = makeKeys (release.work.file, "other");

    const auto chunkList = release.manifestPathWith ("/lists/all_chunk_files_web.txt");
    // Stands for what comes after the lists: a request for it would mean that the run went on with
    // a release it couldn't verify.
    const auto mainPackage = release.manifestPathWith ("velMarine2Arm64FromV1.20.zip");
    const juce::String manifest = releaseManifestPath;
    // Reads the file when called, so each case works on the tree just restored and not on a text
    // kept from before.
    const auto manifestText = [&release]
    {
        return release.served (releaseManifestPath).loadFileAsString().toStdString();
    };
    // Everything before the signature line; a text without one comes back whole.
    const auto unsignedPart = [] (const std::string& text)
    {
        return text.substr (0, text.find ("signature "));
    };
    const auto writeManifest = [&release] (const std::string& text)
    {
        replaceWith (release.served (releaseManifestPath), text);
    };
    // a line of the manifest changed and the whole signed again with the release's own key: only the line is wrong
    const auto resignedWith = [&] (const std::string& from, const std::string& to)
    {
        writeManifest (signedText (replaced (unsignedPart (manifestText()), from, to), release.key.privateKey));
    };
    // The blank before the path and the line feed after it make this match a complete path at the
    // end of a line, not part of a longer one.
    const std::string listLine = " " + chunkList.toStdString() + "\n";

    struct Case
    {
        const char* what;
        std::function<void()> harm;
        // The file the message must name and how its reason begins. The file at fault isn't the
        // manifest in every case.
        juce::String file, reason;
        bool servedOnly = false; // a fault of the answer, not of the tree: the publisher's check doesn't see it
    };
    const Case cases[] = {
        { "signed with another key", [&]
          {
              writeManifest (signedText (unsignedPart (manifestText()), other.privateKey));
          },
          manifest, "it is signed with another key" },
        { "cut in the middle of a line", [&]
          {
              const auto text = manifestText();
              // Ends ten characters into the blank and path of the list's line, so the last line
              // has no line feed. The reason expected is the cut, not the lost signature.
              writeManifest (text.substr (0, text.find (listLine) + 10));
          },
          manifest, "it is cut" },
        { "without its signature", [&]
          {
              writeManifest (unsignedPart (manifestText()));
          },
          manifest, "it isn't signed" },
        { "an older release's manifest beside newer lists", [&]
          {
              // The line feeds on both sides make only the whole version line match. Signed again,
              // the manifest is valid in itself; it is the comparison with the lists that gives it
              // away.
              resignedWith ("\nversion 2.1\n", "\nversion 2\n");
          },
          manifest, "it is for version 2, older than the lists of version 2.1" },
        { "one list of another release", [&]
          {
              const auto list = release.served (chunkList);
              // Six more bytes in front change both size and hash. The manifest stays good, so the
              // message has to name the list.
              replaceWith (list, "older-" + list.loadFileAsString().toStdString());
          },
          chunkList, "it is of another release than the manifest, the releases are mixed" },
        { "no manifest", [&]
          {
              release.served (manifest).deleteFile();
          },
          manifest, "it is missing" },
        { "a 70 MB manifest", [&]
          {
              // 70 << 20 is 73400320 bytes added to the real text. The size has to be the reason
              // given, ahead of the overlong line and whatever else is wrong with such a text.
              writeManifest (manifestText() + std::string (70 << 20, 'x') + "\n");
          },
          manifest, "it is too large" },
        { "an endless manifest", [&]
          {
              // A rule for an answer of up to 1 << 30 bytes, about a gigabyte. The manifest on
              // disk stays intact, hence the last value, which leaves out the publisher's check.
              release.server.setRule ("/" + manifest.toStdString(), endless (1LL << 30));
          },
          manifest, "it is too large", true },
        { "a path with ..", [&]
          {
              resignedWith (listLine, " files/software/../../etc/passwd\n");
          },
          manifest, "a path that would leave the server root: files/software/../../etc/passwd" },
        { "an absolute path", [&]
          {
              resignedWith (listLine, " /" + chunkList.toStdString() + "\n");
          },
          manifest, "a path that would leave the server root: /" + chunkList },
        { "a NUL in a path", [&]
          {
              // the body is refused before its signature is looked at (and signing would stop at the NUL)
              writeManifest (replaced (manifestText(), listLine, " " + chunkList.toStdString() + std::string (1, '\0') + "x\n"));
          },
          manifest, "it holds a NUL" },
        { "a path of 5,000 bytes", [&]
          {
              // 5000 characters on top of the path's own length. The exact number depends on that
              // path, so the expected reason stops after its first digit.
              resignedWith (listLine, " " + chunkList.toStdString() + std::string (5000, 'y') + "\n");
          },
          manifest, "a path of 5" },
        { "a path listed twice", [&]
          {
              const auto text = unsignedPart (manifestText());
              // find() gives the blank before the path, and rfind() goes back from there to the
              // line feed that ends the previous line; one further is the start of this line. With
              // a start at 100, the blank at 170 and a listLine of 50 characters, the next
              // statement takes 170 + 50 - 100 = 120 characters.
              const auto lineStart = text.rfind ('\n', text.find (listLine)) + 1;
              const auto line = text.substr (lineStart, text.find (listLine) + listLine.size() - lineStart);
              // The line is put in twice in a row and the text signed again, so the signature
              // holds and only the repetition is wrong.
              writeManifest (signedText (replaced (text, line, line + line), release.key.privateKey));
          },
          manifest, "a path twice or out of order: " + chunkList },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        release.server.clearRules();
        release.root.file.deleteRecursively();
        ASSERT_TRUE (pristine.copyDirectoryTo (release.root.file));
        c.harm();
        release.server.clearRequests();

        TempFolder install;
        // The settings stay in a variable of their own because the bound on the requests is worked
        // out from them: with 3 fault rounds a file may be asked for 4 times, once at first and
        // once per round.
        auto settings = testSettings (release.url(), true);
        settings.releasePublicKey = release.key.publicKey;
        MainComponent mc (settings);
        startTestInstallation (mc, install.file);
        bool overlaySeen = false;
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    // Looked at on every poll, so an overlay that shows up for a
                                    // while and goes away again is noticed too.
                                    overlaySeen = overlaySeen || mc.noInternetLabel.isVisible();
                                    // The end of the run alone isn't enough: the timer must have
                                    // stopped as well before the test looks for further requests.
                                    return mc.runEnded && ! mc.isTimerRunning();
                                },
                                60000))
            << describeRun (mc);

        const auto expected = unverifiedReleaseText (c.file, c.reason);
        // Compared by its beginning, since some of the expected reasons give only the start of the
        // message.
        EXPECT_TRUE (mc.jobOutcome.message.startsWith (expected)) << mc.jobOutcome.message;
        EXPECT_TRUE (runEndText (mc).startsWith ("download error. the release on the server could not be verified: ")) << runEndText (mc);
        EXPECT_FALSE (overlaySeen) << "the server answers: no Internet is no fault of it";
        // asked again a bounded number of times (a body beyond any manifest once), then named
        EXPECT_LE (release.requests (c.file), 1 + settings.serverFaultRounds);
        EXPECT_GE (release.requests (manifest), 1);
        EXPECT_EQ (release.requests (mainPackage), 0) << "the run went past the lists";
        EXPECT_FALSE (install.file.getChildFile ("velMarine2 Premium").exists());
        // Counted before a quiet stretch of 300 ms and again after it; one more request would mean
        // that something still runs after the end.
        const auto requestsAtEnd = release.server.requests().size();
        pumpWhileNothingMoreHappens (300);
        EXPECT_EQ (release.server.requests().size(), requestsAtEnd) << "asked again after the run ended";

        if (! c.servedOnly)
        {
            // Checks the same harmed folder directly, without the server. Comparing the whole
            // message holds installer and publisher to the same words, not just to the same
            // verdict.
            const auto checked = publish::checkServerTree (release.root.file, release.key.publicKey);
            EXPECT_EQ (checked.getErrorMessage(), mc.jobOutcome.message) << "the publisher's check says otherwise";
        }
    }

    // An update that meets such a release leaves the library as it was, under its own name, to be updated again.
    release.root.file.deleteRecursively();
    ASSERT_TRUE (pristine.copyDirectoryTo (release.root.file));
    // The first case again: a complete manifest, signed with the other key.
    cases[0].harm();
    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Premium");
    ASSERT_TRUE (release.library.copyDirectoryTo (library));
    // Written before the snapshot below, so the old version number is part of what must still be
    // there afterwards.
    ASSERT_TRUE (writeText (library.getChildFile ("velMarine Version.txt"), "V2.0\n")); // older than the release: an update
    const auto before = snapshot (library);
    auto settings = testSettings (release.url(), true);
    settings.releasePublicKey = release.key.publicKey;
    MainComponent mc (settings);
    // Startup has to be over before the server folders are set and the update is started by hand.
    ASSERT_TRUE (waitForStartup (mc));
    setServerFolders (&mc);
    mc.isUpdate = true;
    startUpdateOfFolder (&mc, library);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.runEnded && ! mc.isTimerRunning();
                            },
                            60000))
        << describeRun (mc);
    EXPECT_TRUE (mc.jobOutcome.message.startsWith (unverifiedReleaseText (manifest, cases[0].reason))) << mc.jobOutcome.message;
    EXPECT_TRUE (runEndText (mc).contains ("Your library is unchanged in")) << runEndText (mc);
    EXPECT_EQ (snapshot (library), before);
    // One entry, the library itself: no renamed copy or half-made folder may be left beside it.
    EXPECT_EQ (parent.file.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Publishes a release that announces a newer installer and starts the program twice, once with the
// archive altered on the server and once as published. Only the second may leave a file in
// Downloads.
TEST (ReleaseManifestRoundTrip, ANewerInstallersArchiveStaysOnlyWhenItMatches)
{
    SignedRelease release;
    const juce::String name = "velMarineInstallerUpdaterSiliconMacV9.7";
    const auto archivePath = "files/software/" + name + ".zip";
    // Placed in the served folder before publishing, so that the manifest takes in its size and
    // hash; the check after publishing makes sure it did.
    writeBytes (release.served (archivePath), "the newer installer");
    const auto describe = release.work.file.getChildFile ("describe.txt");
    ASSERT_TRUE (writeText (describe, "installer-version\tV9.7\n"));
    const auto published = release.publishSigned (describe);
    ASSERT_TRUE (published.result.wasOk()) << published.result.getErrorMessage();
    EXPECT_EQ (release.manifestPathWith (name), archivePath);

    const auto downloads = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");
    const auto target = downloads.getChildFile (name + ".zip");
    // Finds every file whose name contains the archive's, so a partial download or a copy under a
    // slightly different name shows up as well.
    const auto leftInDownloads = [&]
    {
        juce::StringArray names;
        for (const auto& f : downloads.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (f.getFileName().contains (name))
                names.add (f.getFileName());
        return names;
    };
    for (const bool swapped : { true, false })
    {
        SCOPED_TRACE (swapped ? "swapped" : "as published");
        // Both rounds start without the target, so a file found later must come from this round.
        target.deleteFile();
        // Both texts are 19 characters long and differ in the last letter only. The size fits, so
        // the hash alone can tell them apart.
        replaceWith (release.served (archivePath), swapped ? "the newer installes" : "the newer installer");
        auto settings = testSettings (release.url(), true);
        settings.releasePublicKey = release.key.publicKey;
        // No installation is started here: building the component and pumping messages is enough
        // to set the download going.
        MainComponent mc (settings);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    // Finished covers failure too, so the wait ends in both
                                    // rounds, and the branches below tell how it went.
                                    return mc.successorDownload != nullptr && mc.successorDownload->isFinished();
                                },
                                30000));
        if (swapped)
        {
            EXPECT_TRUE (leftInDownloads().isEmpty()) << leftInDownloads().joinIntoString (", ");
            // The refusal must also be told to the user, not just leave the folder empty.
            EXPECT_NE (findAlert ("couldn't download " + name + "."), nullptr);
        }
        else
        {
            EXPECT_TRUE (target.hasIdenticalContentTo (release.served (archivePath)));
            // Exactly one file under its final name, with nothing left over from the transfer.
            EXPECT_EQ (leftInDownloads(), juce::StringArray (name + ".zip"));
        }
    }
    // This folder isn't a temporary one, so the test removes what it put there.
    target.deleteFile();
}
