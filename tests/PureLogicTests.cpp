// Tests of the installer's self-contained rules: the server version file, the library version on disk,
// server addresses, the settings check, list-file lines and entries, free-space texts and the log.
#include "TestSupport.h"

#include <limits>

#include <atomic>
#include <string>
#include <thread>

using namespace std::string_literals;

namespace
{
// The bytes c3 a4 are the UTF-8 form of one letter, so this six-letter word takes seven bytes.
// Turn it into a juce::String with fromUTF8, as the tests below do: the plain const char*
// constructor is meant for ASCII text.
const char* const klaengeUtf8 = "Kl\xc3\xa4"
                                "nge"; // "Klänge" as UTF-8 bytes

// The length comes from s.size() and not from a terminator, so bytes after an embedded NUL reach
// the parser too. The NUL rows of the line-splitting test depend on this.
juce::MemoryBlock bytesOf (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

/** A readable, unambiguous form of a string list for comparisons in failure messages. */
juce::String describe (const juce::StringArray& items)
{
    // Brackets make blanks at the ends of an item and empty items visible, and the leading count
    // tells an empty list from a list with one empty item: {} gives "0: " and { "" } gives "1:
    // []".
    juce::StringArray quoted;
    for (const auto& s : items)
        quoted.add ("[" + s.replace ("\n", "\\n").replace ("\r", "\\r").replace ("\t", "\\t") + "]");
    return juce::String (items.size()) + ": " + quoted.joinIntoString (" ");
}

juce::String versionFile (const juce::String& line1, const juce::String& line2, const juce::String& line3,
                          const juce::String& line6, const juce::String& lineEnd = "\n")
{
    return line1 + lineEnd + line2 + lineEnd + line3 + lineEnd + "any text" + lineEnd + "any text" + lineEnd + line6 + lineEnd;
}

// The order matters: chooseListFolder takes the first entry by default and the second for a switch
// of "1". Tests below compare with these folder names as literals, so changing an entry here means
// changing them too.
const juce::String serverFolders[3] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };
} // namespace

//==============================================================================
// Server version file

TEST (PureLogicVersionFile, ReadsTheSixLinesOfFilesOfEveryShape)
{
    // One file text with the four values expected from parsing it. The name is only a label:
    // SCOPED_TRACE prints it with a failure, which would otherwise not tell which round of the
    // loop it came from.
    struct Case
    {
        const char* name;
        juce::String text;
        const char* token;
        double versionNew;
        const char* folderSwitch;
        const char* permission;
    };

    const Case cases[] = {
        { "complete, LF", "velMarineV1.3\nV2.05\n1\nfour\nfive\nupdate allowed\n", "V1.3", 2.05, "1", "update allowed" },
        { "complete, CR LF", "velMarineV1.3\r\nV2.05\r\n1\r\nfour\r\nfive\r\nupdate allowed\r\n", "V1.3", 2.05, "1", "update allowed" },
        { "no final line end", "velMarineV1.3\nV2.05\n1\nfour\nfive\nupdate allowed", "V1.3", 2.05, "1", "update allowed" },
        { "lines after the sixth are ignored", "velMarineV1.3\nV2.05\n1\nfour\nfive\nno\nupdate allowed\n", "V1.3", 2.05, "1", "no" },
        { "empty file", "", "", 0.0, "", "" },
        { "one line", "velMarineV1.3", "V1.3", 0.0, "", "" },
        { "ends after line 2", "velMarineV1.21\nV2.05\n", "V1.21", 2.05, "", "" },
        { "first line of nine characters", "velMarine\nV2.05\n", "", 2.05, "", "" },
        { "first line shorter than nine characters", "V1.3\nV2.05\n", "", 2.05, "", "" },
        { "blanks around the switch are kept", "velMarineV1.3\nV2.05\n 1 \n\n\n update allowed \n", "V1.3", 2.05, " 1 ", " update allowed " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto values = parseVersionFile (c.text);
        EXPECT_EQ (values.newestInstallerVersion, c.token);
        EXPECT_DOUBLE_EQ (values.versionNew, c.versionNew);
        EXPECT_EQ (values.serverFolderSwitch, c.folderSwitch);
        EXPECT_EQ (values.updatePermission, c.permission);
    }
}

TEST (PureLogicVersionFile, SecondLineGivesTheLibraryVersionAfterItsFirstCharacter)
{
    const std::pair<const char*, double> cases[] = {
        { "V2.05", 2.05 },
        { "V2", 2.0 },
        { "V 2.1", 2.1 },       // leading blanks skipped
        { "V2.05 beta", 2.05 }, // reading stops at the first character that can't continue the number
        { "2.05", 0.05 },       // the first character is always dropped
        { "Vnew", 0.0 },
        { "", 0.0 },
    };

    for (const auto& [line2, expected] : cases)
    {
        SCOPED_TRACE (line2);
        EXPECT_DOUBLE_EQ (parseVersionFile (versionFile ("velMarineV1.21", line2, "", "")).versionNew, expected);
    }
}

TEST (PureLogicVersionFile, InstallerIsOutdatedOnlyForANumericallyNewerToken)
{
    const std::pair<const char*, bool> cases[] = {
        { "V1.21", false },
        { "V1.210", false },
        { "V1.3", true },    // 1.3 > 1.21
        { "V1.100", false }, // 1.1 < 1.21: numeric, not textual
        { "V1.22", true },
        { "V1.2", false },
        { "V2", true },
        { "", false },
        { "Vnext", false },
    };

    for (const auto& [token, outdated] : cases)
    {
        SCOPED_TRACE (token);
        EXPECT_EQ (isInstallerOutdated (token), outdated);
        // the same token read from the first line of the file
        EXPECT_EQ (isInstallerOutdated (parseVersionFile (versionFile ("velMarine" + juce::String (token), "V2.0", "", ""))
                                            .newestInstallerVersion),
                   outdated);
    }

    // a short first line leaves no token, whatever follows the ninth character position
    EXPECT_FALSE (isInstallerOutdated (parseVersionFile ("V9.9\nV2.0\n").newestInstallerVersion));
}

// The switch is compared as text, not as a number: "01" and " 1" both have the value one, yet they
// keep the first folder. An unclear switch therefore falls back to the default instead of being
// interpreted.
TEST (PureLogicVersionFile, OnlyASwitchOfExactlyOneSelectsTheAlternativeFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        { "1", "Rz8pYc5V" },
        { "01", "Wq7Hd4Lm" },
        { " 1", "Wq7Hd4Lm" },
        { "1 ", "Wq7Hd4Lm" },
        { "one", "Wq7Hd4Lm" },
        { "2", "Wq7Hd4Lm" },
        { "", "Wq7Hd4Lm" },
    };

    for (const auto& [line3, folder] : cases)
    {
        // Both line ends are tried because a CR left at the end of the line would turn "1" into
        // "1\r", which is no longer an exact match and would select the wrong folder.
        for (const char* lineEnd : { "\n", "\r\n" })
        {
            SCOPED_TRACE (juce::String ("line 3 [") + line3 + "], line end " + (juce::String (lineEnd).length() == 2 ? "CR LF" : "LF"));
            const auto values = parseVersionFile (versionFile ("velMarineV1.21", "V2.05", line3, "", lineEnd));
            EXPECT_EQ (chooseListFolder (serverFolders, values.serverFolderSwitch), folder);
        }
    }

    // a file that ends after line 2 keeps the full-installation folder
    EXPECT_EQ (chooseListFolder (serverFolders, parseVersionFile ("velMarineV1.21\nV2.05\n").serverFolderSwitch), "Wq7Hd4Lm");
}

// Upper and lower case are treated alike, but blanks count: one extra blank before, after or
// between the words refuses the update. Text that merely contains both words, such as "update not
// allowed", is refused as well.
TEST (PureLogicVersionFile, UpdateIsOfferedOnlyForTheExactWordsInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        { "update allowed", true },
        { "UPDATE ALLOWED", true },
        { "Update Allowed", true },
        { "update allowed ", false },
        { " update allowed", false },
        { "update  allowed", false },
        { "update not allowed", false },
        { "", false },
    };

    for (const auto& [line6, allowed] : cases)
    {
        for (const char* lineEnd : { "\n", "\r\n" })
        {
            SCOPED_TRACE (juce::String ("line 6 [") + line6 + "], line end " + (juce::String (lineEnd).length() == 2 ? "CR LF" : "LF"));
            EXPECT_EQ (isUpdateAllowed (parseVersionFile (versionFile ("velMarineV1.21", "V2.05", "", line6, lineEnd)).updatePermission),
                       allowed);
        }
    }

    // With only two lines in the file the permission is empty text, and that counts as a refusal.
    EXPECT_FALSE (isUpdateAllowed (parseVersionFile ("velMarineV1.21\nV2.05\n").updatePermission));
}

//==============================================================================
// Library version on disk

TEST (PureLogicLibraryVersion, TextLineNumberRunsFromSecondCharacterToTheTab)
{
    // The number lies between the first character, which is dropped, and the first tab. For "V2.1
    // \t3.0" the text "2.1 " is read and gives 2.1. Where nothing readable lies between them the
    // result is 0.0, and a number after the tab isn't used in its place.
    const std::pair<const char*, double> cases[] = {
        { "V2.05\tmore text", 2.05 },
        { "V\t2.05", 0.0 }, // tab right after the first character: empty text
        { "V2.05", 2.05 },  // no tab: the rest of the line
        { "V2.1 \t3.0", 2.1 },
        { "V2.05\t3.0\t4.0", 2.05 }, // the first tab ends the number
        { "", 0.0 },
        { "Vx\t", 0.0 },
    };

    for (const auto& [line, expected] : cases)
    {
        // The tab is spelled out in the trace because it would look like ordinary blanks in a
        // failure message, and its position is what these rows are about.
        SCOPED_TRACE (juce::String (line).replace ("\t", "<tab>"));
        EXPECT_DOUBLE_EQ (parseVersionTextLine (line), expected);
    }
}

namespace
{
// The bytes serve two tests: one passes them straight to the parser, the other writes them to disk
// and reads the version through the component. Both must give the same number.
struct RtfCase
{
    const char* name;
    std::string bytes;
    double expected;
};

std::vector<RtfCase> rtfCases()
{
    // The header holds digits and, in "Helvetica", a lower-case v, but no capital V. The first
    // capital V in the rows built from it is therefore the version marker. A font name with a
    // capital V would move the start of the number and change the expected values.
    const auto rtfHead = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n\\f0\\fs24 \\cf0 "s;

    // The last two rows pin the limit from both sides. Reading one byte too many turns the last
    // row into 2e37, reading two too many turns the row before it into 2000, and reading one too
    // few loses the last row's exponent digit, so it no longer gives 2000.
    return {
        { "rich text as shipped", rtfHead + "V2.1\tvelMarine library}", 2.1 },
        { "lower-case v is no marker", "vV2.5\t"s, 2.5 },
        { "tab right after the V", "V\t2.0"s, 0.0 },
        { "file ends before a tab", rtfHead + "V2.25", 2.25 },
        // the count starts at the V: bytes 1 to 100 after it are "2." and 98 zeros, an exponent at byte 101 must not count
        { "101st byte ignored", rtfHead + "V2." + std::string (98, '0') + "e3\t", 2.0 },
        // bytes 1 to 100 are "2.", 96 zeros and "e3"; the digit at byte 101 must not extend the exponent
        { "100th byte still read", rtfHead + "V2." + std::string (96, '0') + "e37\t", 2000.0 },
    };
}
} // namespace

TEST (PureLogicLibraryVersion, RtfNumberRunsFromTheFirstVToTheTabAtMostHundredBytes)
{
    for (const auto& c : rtfCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_DOUBLE_EQ (parseVersionRtfBytes (bytesOf (c.bytes)), c.expected);
    }

    // Without a capital V there is no place to start, so the result is 0.0 even though a number
    // follows the tab. An empty block gives the same result.
    EXPECT_DOUBLE_EQ (parseVersionRtfBytes (bytesOf ("{\\rtf1 no marker here}\t2.0")), 0.0);
    EXPECT_DOUBLE_EQ (parseVersionRtfBytes (juce::MemoryBlock()), 0.0);
}

// The order of the steps matters: the folder starts empty, then gets the rich-text file and last
// the text file. The text file takes precedence once it exists, so writing it earlier would hide
// the rich-text results.
TEST (PureLogicLibraryVersion, ReadsTheVersionFileOfALibraryFolder)
{
    vmtest::TempFolder library;
    // ASSERT_TRUE returns only from this lambda, so after a failed write the test goes on and
    // reports the version it then reads too. Each write replaces the former content of the file.
    auto write = [&library] (const char* name, const std::string& bytes)
    {
        ASSERT_TRUE (library.file.getChildFile (name).replaceWithData (bytes.data(), bytes.size()));
    };
    // A new component is made for each reading, so a version found by an earlier call can't be
    // mistaken for the result of this one. The folder has to be set before the version is
    // determined.
    auto versionOnDisk = [&library]
    {
        auto mc = vmtest::makeIdleComponent();
        mc->libraryFolder = library.path();
        determineVelMarineVersionOnDisk (mc.get());
        return mc->versionOnDisk;
    };

    // neither file: the initial 1.0 stays, so the update action refuses the folder as V1.x
    EXPECT_DOUBLE_EQ (versionOnDisk(), 1.0);

    // only the rich-text file, read with the same rules as its bytes
    for (const auto& c : rtfCases())
    {
        SCOPED_TRACE (c.name);
        write ("velMarine Version.rtf", c.bytes);
        EXPECT_DOUBLE_EQ (versionOnDisk(), c.expected);
    }

    // both files: only the text file counts
    write ("velMarine Version.rtf", "V3.5\tnewer\n");
    // Only the first line of the text file counts: the 9.9 on the second line is ignored, and so
    // is the 3.5 in the rich-text file.
    write ("velMarine Version.txt", "V2.05\tvelMarine 2\nV9.9\t\n");
    EXPECT_DOUBLE_EQ (versionOnDisk(), 2.05);

    // CR LF line end, no tab
    write ("velMarine Version.txt", "V2.4\r\nV9.9\r\n");
    // With no tab, the number has to end at the line end. The CR must neither spoil the number nor
    // let the reading run on into the second line.
    EXPECT_DOUBLE_EQ (versionOnDisk(), 2.4);

    // a tab right after the first character gives 0, not the rich-text file's number
    write ("velMarine Version.txt", "V\t2.05\n");
    EXPECT_DOUBLE_EQ (versionOnDisk(), 0.0);
}

//==============================================================================
// Server addresses and sizes

TEST (PureLogicUrls, ServerLayout)
{
    // The base carries no final slash; the functions put "/files/software" after it themselves.
    const juce::String base = "https://dl.velmarine.example";

    EXPECT_EQ (versionFileUrl (base), "https://dl.velmarine.example/files/software/Version2.txt");
    // The list name brings its own leading slash, while the instrument, part and chunk names below
    // come without one.
    EXPECT_EQ (listFileUrl (base, "Rz8pYc5V", "/all_instruments.txt"),
               "https://dl.velmarine.example/files/software/Rz8pYc5V/lists/all_instruments.txt");
    EXPECT_EQ (mainPackageUrl (base, "Wq7Hd4Lm"), "https://dl.velmarine.example/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip");
    // The blanks stay as they are at this stage. Encoding is a separate step, done by
    // encodeUrlForRequest, which the next test covers.
    EXPECT_EQ (instrumentUrl (base, "testFiles", "horn in f"), "https://dl.velmarine.example/files/software/testFiles/instruments/horn in f.zip");
    // Type and index of a part are joined without a separator and follow the name after a dot:
    // "part" and "3" give "Violins.part3.zip".
    EXPECT_EQ (partUrl (base, "Wq7Hd4Lm", "Violins", "part", "3"),
               "https://dl.velmarine.example/files/software/Wq7Hd4Lm/instruments/Violins.part3.zip");
    // A chunk base stands for the whole address up to the folder name. Unlike with the server
    // base, no "/files/software" is inserted, so a chunk base has to contain that path itself
    // where the store uses it.
    EXPECT_EQ (chunkUrl ("https://chunks.example/store", "Rz8pYc5V", "chunk_17"), "https://chunks.example/store/Rz8pYc5V/sounds/chunk_17.dat");
    // This is a bare name, without address or file ending. The token goes into it unchanged, so
    // the form of the token decides what the name can contain.
    EXPECT_EQ (installerArchiveName ("V1.22"), "velMarineInstallerUpdaterSiliconMacV1.22");
}

// The path is taken as a file name and not as URL syntax. In "take#2?.zip" the # and ? would
// otherwise start a fragment and a query and cut the name short; they become %23 and %3F, giving
// "take%232%3F.zip". The port colon and the brackets of [::1] belong to the host and must stay as
// they are.
TEST (PureLogicUrls, RequestEncodingTouchesOnlyThePath)
{
    // Characters outside ASCII are encoded by their UTF-8 bytes: the bytes c3 a4 become %C3%A4.
    // The characters - _ . ~ need no encoding and stay, and so does the slash between folders.
    const std::pair<juce::String, juce::String> cases[] = {
        { "https://host/files/software/a b.zip", "https://host/files/software/a%20b.zip" },
        { juce::String::fromUTF8 ("https://host/groups/") + juce::String::fromUTF8 (klaengeUtf8) + "/x.dat",
          "https://host/groups/Kl%C3%A4nge/x.dat" },
        { "https://host/100%.zip", "https://host/100%25.zip" },
        { "https://host/take#2?.zip", "https://host/take%232%3F.zip" },
        { "https://host/\"quoted\".dat", "https://host/%22quoted%22.dat" },
        { "http://127.0.0.1:8080/a b/c-d_e.f~g", "http://127.0.0.1:8080/a%20b/c-d_e.f~g" },
        { "http://[::1]:9/files/software/Version2.txt", "http://[::1]:9/files/software/Version2.txt" },
        { "https://host", "https://host" },
    };

    for (const auto& [url, expected] : cases)
    {
        SCOPED_TRACE (url);
        EXPECT_EQ (encodeUrlForRequest (url), expected);
    }
}

TEST (PureLogicUrls, MegabytesAreTruncated)
{
    // A megabyte is 1048576 bytes here: 2097151 is one byte short of two and gives 1, and
    // 279172874240 gives 266240, which is 260 times 1024. For -1 the rounding must be that of
    // integer division; an arithmetic right shift would give -1 instead of 0.
    const std::pair<juce::int64, juce::int64> cases[] = {
        { 0, 0 },
        { 1048575, 0 },
        { 1048576, 1 },
        { 2097151, 1 },
        { 279172874240LL, 266240 },
        { -1, 0 }, // unknown length: truncated toward zero
    };

    for (const auto& [bytes, megabytes] : cases)
    {
        SCOPED_TRACE (bytes);
        EXPECT_EQ (toMegabytes (bytes), megabytes);
    }
}

//==============================================================================
// Settings

namespace
{
/** Checks each URL alone and as a setting: a refused URL must refuse the settings, naming the variable. */
void expectServerUrlVerdicts (const std::vector<std::pair<const char*, bool>>& cases)
{
    for (const auto& [url, good] : cases)
    {
        SCOPED_TRACE (url);
        // The check alone and the settings built from the same URL must agree. Testing both
        // catches a check that is right but whose verdict isn't taken over into the settings.
        const auto check = checkServerBaseUrl (url);
        EXPECT_EQ (check.wasOk(), good) << check.getErrorMessage();

        if (juce::String (url).isEmpty())
            continue; // an empty setting takes the build default instead

        // The edition is a valid one on purpose, so an error in the settings can only come from
        // the URL.
        const auto settings = makeInstallerSettings (url, "Standard");
        if (good)
            EXPECT_TRUE (settings.error.isEmpty()) << settings.error;
        else
            EXPECT_TRUE (settings.error.contains ("VELMARINE_SERVER_URL")) << settings.error;
    }
}
} // namespace

// The base must end with the host or the port. The address functions append "/files/..." to it, so
// a final slash, a path or a query would end up in the middle of the finished address. Plain http
// is accepted for the three loopback forms only.
TEST (PureLogicSettings, ServerUrlMustBeHttpsOrLoopbackHttpWithoutPath)
{
    expectServerUrlVerdicts ({
        { "https://dl.velmarine.example", true },
        { "https://dl.velmarine.example:8443", true },
        { "http://127.0.0.1:8080", true },
        { "http://localhost", true },
        { "http://[::1]:9", true },
        { "http://example.com", false },
        { "https://dl.velmarine.example/", false },
        { "https://dl.velmarine.example/files", false },
        { "https://dl.velmarine.example?x=1", false },
        { "https://", false },
        { "", false },
        { "ftp://dl.velmarine.example", false },
        { "dl.velmarine.example", false },
    });
}

TEST (PureLogicSettings, PlainHttpOnlyForTheLoopbackHostItself)
{
    expectServerUrlVerdicts ({
        { "http://localhost:47180", true },
        { "http://localhost.example.com", false },
        { "http://127.0.0.1.example.com", false },
        { "http://127.0.0.1@example.com", false },
        { "http://[::1]x.example.com", false }, // the brackets close, but more host text follows
    });
}

// A port must be digits: "https://host:80a" is neither host nor host and port, and would only fail
// later as an unreachable server.
TEST (PureLogicSettings, PortMustBeDecimalDigits)
{
    // The colon must be followed by at least one digit and by nothing else: "80a" starts with
    // digits and is still refused, and so is a colon with no port after it.
    expectServerUrlVerdicts ({
        { "https://dl.velmarine.example:8443", true },
        { "https://dl.velmarine.example:80a", false },
        { "https://dl.velmarine.example:", false },
        { "http://[::1]:port", false },
    });
}

// The edition is matched exactly, case and blanks included. A value that matches neither word
// gives an error that names the variable, and isPremium stays false instead of being guessed from
// a near miss such as "premium".
TEST (PureLogicSettings, EditionMustBeStandardOrPremiumExactly)
{
    const auto url = "https://dl.velmarine.example";

    const auto premium = makeInstallerSettings (url, "Premium");
    EXPECT_TRUE (premium.error.isEmpty()) << premium.error;
    EXPECT_TRUE (premium.isPremium);
    EXPECT_EQ (premium.downloadServerBaseUrl, url);

    const auto standard = makeInstallerSettings (url, "Standard");
    EXPECT_TRUE (standard.error.isEmpty()) << standard.error;
    EXPECT_FALSE (standard.isPremium);

    for (const char* edition : { "premium", "Gold", "Premium " })
    {
        SCOPED_TRACE (edition);
        const auto settings = makeInstallerSettings (url, edition);
        EXPECT_TRUE (settings.error.contains ("VELMARINE_EDITION") && settings.error.endsWith ("must be Standard or Premium.")) << settings.error;
        EXPECT_FALSE (settings.isPremium);
    }

    // empty settings take the build defaults, which must themselves be good
    const auto defaults = makeInstallerSettings ({}, {});
    EXPECT_TRUE (defaults.error.isEmpty()) << defaults.error;
    EXPECT_TRUE (checkServerBaseUrl (defaults.downloadServerBaseUrl).wasOk()) << defaults.downloadServerBaseUrl;
}

//==============================================================================
// List files

TEST (PureLogicListFiles, SplitsLinesAtEveryTerminator)
{
    // The bytes are a std::string so that a row can contain NUL characters.
    struct Case
    {
        const char* name;
        std::string bytes;
        juce::StringArray lines;
    };

    // Lines end at LF, CR, NUL or the pair CR LF, which counts once. In "a\n\rb" the LF ends "a"
    // and the CR then ends an empty line, so three lines come out. The s suffix is needed for the
    // NUL rows: without it the string would stop at the first NUL and the rest of the row would
    // never be tested.
    const Case cases[] = {
        { "no final terminator", "a\nb"s, { "a", "b" } },
        { "final terminator adds no line", "a\nb\n"s, { "a", "b" } },
        { "empty middle line kept", "a\n\nb\n"s, { "a", "", "b" } },
        { "CR LF", "a\r\nb\r\n"s, { "a", "b" } },
        { "CR LF, empty middle line", "a\r\n\r\nb"s, { "a", "", "b" } },
        { "lone CR", "a\rb\r"s, { "a", "b" } },
        { "two lone CRs", "a\r\rb"s, { "a", "", "b" } },
        { "LF CR is two terminators", "a\n\rb"s, { "a", "", "b" } },
        { "NUL", "a\0b\0"s, { "a", "b" } },
        { "NUL then LF", "a\0\nb"s, { "a", "", "b" } },
        { "blanks kept", "  a  \n\tb \n"s, { "  a  ", "\tb " } },
        { "empty file", ""s, {} },
        { "UTF-8", std::string (klaengeUtf8) + "\r\nx", { juce::String::fromUTF8 (klaengeUtf8), "x" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The lists are compared by their described form, so a failure shows the number of lines
        // and the exact limits of each one.
        EXPECT_EQ (describe (splitListLines (bytesOf (c.bytes))), describe (c.lines));
    }
}

// A blank or a tab separates, and each separator counts by itself, so doubled or leading blanks
// leave empty tokens and shift the later ones. Blanks inside double quotes don't separate, and the
// quotes stay in the token: "x \"my chunk\".dat" gives two tokens, the second with its quotes. An
// empty line gives no token at all.
TEST (PureLogicListFiles, SplitsChunkWebLinesIntoTokens)
{
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "https://h/store chunk_1", { "https://h/store", "chunk_1" } },
        { "a  b", { "a", "", "b" } }, // two blanks: empty second token
        { "word", { "word" } },
        { "", {} },
        { " a", { "", "a" } },
        { "a\tb", { "a", "b" } },
        { "a b c", { "a", "b", "c" } },
        { "\"a b\" c", { "\"a b\"", "c" } },
        { "x \"my chunk\".dat", { "x", "\"my chunk\".dat" } },
    };

    for (const auto& [line, tokens] : cases)
    {
        SCOPED_TRACE (line);
        EXPECT_EQ (describe (splitWebLineTokens (line)), describe (tokens));
    }
}

// A path is judged by its components between slashes: an empty one, "." or ".." refuses it. A
// leading, doubled or final slash counts as an empty component. Only whole components matter, so
// "..a/b.." is accepted although it contains two dots twice. The backslash rows are refused too,
// even though they hold no slash to split at.
TEST (PureLogicListFiles, PathValuesMustStayInsideTheirFolder)
{
    const std::pair<juce::String, bool> cases[] = {
        { "brass/horns/horn in f", true },
        { juce::String::fromUTF8 (klaengeUtf8), true },
        { "..a/b..", true },
        { "a/./b", false },
        { ".", false },
        { "./", false },
        { "brass/.", false },
        { "brass//horns", false },
        { "brass/", false },
        { "", false },
        { "brass\\..\\..\\x", false },
        { "\\Library", false },
        { "/Library/Audio", false },
        { "/", false },
        { "..", false },
        { "../x", false },
        { "a/../b", false },
        { "a/..", false },
    };

    for (const auto& [path, safe] : cases)
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (isSafeRelativePath (path), safe);
    }
}

// Each row starts from an entry that would be accepted and changes at most one field, so a refusal
// can be traced to that field. A new rule needs a row that breaks it and, where possible, a
// neighbouring row that just keeps it.
TEST (PureLogicListFiles, EntryRejection)
{
    struct Case
    {
        const char* name;
        // Alters the good entry in place just before the check. The first two rows change nothing
        // and prove that both starting entries are accepted; without them the refusals in the
        // other rows would show little.
        std::function<void (file5formats&)> change;
        bool isChunk;
        bool rejected;
    };

    const Case cases[] = {
        { "good instrument", [] (file5formats&) {}, false, false },
        { "good chunk", [] (file5formats&) {}, true, false },
        { "where 0", [] (file5formats& e)
          {
              // The accepted values of where run from 0 to 2. The rows for -1 and 3 sit directly
              // outside that range, and the starting entry covers 1.
              e.where = 0;
          },
          false, false },
        { "where 2", [] (file5formats& e)
          {
              e.where = 2;
          },
          false, false },
        { "where -1", [] (file5formats& e)
          {
              e.where = -1;
          },
          false, true },
        { "where 3", [] (file5formats& e)
          {
              e.where = 3;
          },
          false, true },
        { "chunk where 3", [] (file5formats& e)
          {
              e.where = 3;
          },
          true, true },
        { "instrument with empty group path", [] (file5formats& e)
          {
              e.groupPath = {};
          },
          false, true },
        { "chunk with empty group path", [] (file5formats& e)
          {
              e.groupPath = {};
          },
          true, true },
        { "group path \".\" (would delete all groups)", [] (file5formats& e)
          {
              e.groupPath = ".";
          },
          false, true },
        { "group path \"brass/.\" (would delete a family)", [] (file5formats& e)
          {
              e.groupPath = "brass/.";
          },
          false, true },
        { "instrument name with a slash", [] (file5formats& e)
          {
              // An instrument name has to be a single path component. The group path may contain
              // slashes and the name may not, even where the combined path would stay inside its
              // folder.
              e.itemName = "horn/in f";
          },
          false, true },
        { "instrument name \".\"", [] (file5formats& e)
          {
              e.itemName = ".";
          },
          false, true },
        { "empty instrument name", [] (file5formats& e)
          {
              e.itemName = {};
          },
          false, true },
        { "chunk name \"./\" (over its sounds folder)", [] (file5formats& e)
          {
              e.itemName = "./";
          },
          true, true },
        { "chunk name with a backslash", [] (file5formats& e)
          {
              // A backslash isn't a separator on macOS, but the name is refused all the same, as
              // it is by the path check above.
              e.itemName = "..\\x.dat";
          },
          true, true },
        { "web name with ..", [] (file5formats& e)
          {
              e.webName = "../../secret";
          },
          false, true },
        { "empty web name", [] (file5formats& e)
          {
              e.webName = {};
          },
          true, true },
        { "web name in a subfolder", [] (file5formats& e)
          {
              // The web name may contain a folder, unlike the instrument name. It still has to be
              // a relative path without "..", as the rows before this one show.
              e.webName = "horns/hornInF";
          },
          false, false },
        { "part type \".\"", [] (file5formats& e)
          {
              e.partType = ".";
          },
          false, true },
        { "part type with a slash", [] (file5formats& e)
          {
              e.partType = "sounds/x";
          },
          false, true },
        { "chunk base on ftp", [] (file5formats& e)
          {
              e.urlBase = "ftp://cdn.example.com/files";
          },
          true, true },
        { "chunk base on plain http elsewhere", [] (file5formats& e)
          {
              e.urlBase = "http://cdn.example.com/files";
          },
          true, true },
        { "chunk base on http loopback", [] (file5formats& e)
          {
              // A chunk base follows the same scheme rule as the server setting, https or http to
              // a loopback host, but here a path is allowed.
              e.urlBase = "http://127.0.0.1:8080/files/software";
          },
          true, false },
        { "chunk base without path", [] (file5formats& e)
          {
              e.urlBase = "https://cdn.example.com";
          },
          true, false },
        { "chunk base with a trailing slash", [] (file5formats& e)
          {
              // A final slash is accepted here, although the server setting refuses it, because
              // normalisedChunkBase removes it before an address is built.
              e.urlBase = "https://cdn.example.com/files/";
          },
          true, false },
        { "chunk base with an upper-case scheme", [] (file5formats& e)
          {
              // URL schemes don't depend on upper or lower case, so this counts as https. The next
              // row checks that the same tolerance doesn't let plain http through for another
              // host.
              e.urlBase = "HTTPS://cdn.example.com/files";
          },
          true, false },
        { "chunk base on plain http elsewhere than loopback, in any case", [] (file5formats& e)
          {
              e.urlBase = "HTTP://cdn.example.com/files/";
          },
          true, true },
        { "chunk base with an empty component inside", [] (file5formats& e)
          {
              // Only slashes at the end are tolerated. An empty component further inside would
              // stay in the finished address, so it is refused.
              e.urlBase = "https://cdn.example.com//files";
          },
          true, true },
        { "chunk base climbing with ..", [] (file5formats& e)
          {
              e.urlBase = "https://cdn.example.com/files/..";
          },
          true, true },
        { "chunk base with a user part", [] (file5formats& e)
          {
              e.urlBase = "https://user@cdn.example.com/files";
          },
          true, true },
        { "chunk base with a query", [] (file5formats& e)
          {
              // With a query in the base, the folder and chunk name added behind it would become
              // part of the query and no longer name a file.
              e.urlBase = "https://cdn.example.com/files?x=1";
          },
          true, true },
        { "empty chunk base", [] (file5formats& e)
          {
              // A chunk needs a base of its own. For an instrument the same empty field is normal,
              // as the starting entry below shows.
              e.urlBase = {};
          },
          true, true },
        { "absolute group path", [] (file5formats& e)
          {
              e.groupPath = "/Users/x";
          },
          false, true },
        { "chunk group path with ..", [] (file5formats& e)
          {
              // Starting with a harmless folder doesn't help: "brass/../../x" goes down one level
              // and up two, so it ends one level above the folder it is meant to stay in.
              e.groupPath = "brass/../../x";
          },
          true, true },
        { "name with ..", [] (file5formats& e)
          {
              e.itemName = "../horn";
          },
          false, true },
        { "chunk name absolute", [] (file5formats& e)
          {
              e.itemName = "/tmp/chunk";
          },
          true, true },
        { "part type with ..", [] (file5formats& e)
          {
              e.partType = "../../sounds";
          },
          false, true },
        { "absolute part index", [] (file5formats& e)
          {
              e.partIndex = "/1";
          },
          false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every round builds a fresh entry, so the change made for one row can't carry over to the
        // next. Chunks have a base address and no part index; instruments have a part index and
        // type but no base address.
        file5formats entry;
        entry.groupPath = "brass/horns/horn in f";
        entry.itemName = c.isChunk ? "chunk_horn in f_103" : "horn in f";
        entry.webName = "hornInF";
        entry.partIndex = c.isChunk ? "" : "1";
        entry.partType = c.isChunk ? "true" : "sounds";
        entry.urlBase = c.isChunk ? "https://cdn.example.com/files/software" : "";
        entry.where = 1;
        // The change has to come after the good values are set, or they would overwrite it and the
        // row would test an unspoiled entry.
        c.change (entry);

        const auto check = entryRejection (entry, c.isChunk, ! c.isChunk);
        EXPECT_EQ (check.failed(), c.rejected) << check.getErrorMessage();
    }
}

// The same address written with final slashes or with other letter case in the scheme must lead to
// one chunk URL. Otherwise the two forms would look like different downloads to code that compares
// addresses.
TEST (PureLogicListFiles, ChunkBasesInAnyFormOfTheSameAddressGiveTheSameChunkUrl)
{
    const auto expected = chunkUrl ("https://cdn.example.com/files", "Wq7Hd4Lm", "hornInF103");
    for (const auto* base : { "https://cdn.example.com/files", "https://cdn.example.com/files/", "HTTPS://cdn.example.com/files//",
                              "Https://cdn.example.com/files" })
    {
        SCOPED_TRACE (base);
        EXPECT_EQ (chunkUrl (normalisedChunkBase (base), "Wq7Hd4Lm", "hornInF103"), expected);
    }
    EXPECT_EQ (normalisedChunkBase ("https://"), "https://"); // nothing left to take: the check refuses it
    EXPECT_TRUE (checkChunkBaseUrl ("https://").failed());
}

TEST (PureLogicListFiles, NumbersAreReadAsTheListsDefineThem)
{
    struct Case
    {
        // The text of one list line, followed by whether its number fits and the value expected
        // when it does.
        const char* line;
        bool fits;
        int integer;
    };
    // a minus sign, digits, the rest ignored; no leading number reads as 0; an overflow doesn't fit
    const Case integers[] = {
        { "1", true, 1 },
        { "  2 rest", true, 2 },
        { "-1", true, -1 },
        { "+1", true, 0 },
        { "", true, 0 },
        { "one", true, 0 },
        { "2147483647", true, 2147483647 },
        { "-2147483648", true, std::numeric_limits<int>::min() },
        { "2147483648", false, 0 },
        { "4294967297", false, 0 },
        { "99999999999999999999", false, 0 },
    };
    // The limits are tested one step apart: 2147483647 fits and 2147483648 doesn't. 4294967297 is
    // 2 to the power of 32 plus 1, so a conversion that only keeps the low 32 bits would return 1
    // instead of reporting the overflow. A plus sign isn't accepted, so "+1" has no leading number
    // and reads as 0.
    for (const auto& c : integers)
    {
        SCOPED_TRACE (c.line);
        // The start value differs from the expected results, so a call that reports success
        // without storing a number is noticed, above all in the rows that expect 0. After an
        // overflow the value isn't checked, so callers must not rely on it.
        int value = 12345;
        EXPECT_EQ (readListInteger (c.line, value), c.fits);
        if (c.fits)
        {
            EXPECT_EQ (value, c.integer);
        }
    }

    struct NumberCase
    {
        const char* line;
        bool fits;
        double number;
    };
    // Decimal numbers differ from the integers above in that a plus sign is accepted. An exponent
    // without digits is left out, so "3e" gives 3. The words nan and inf count as text without a
    // number and give 0.0, which keeps values that break later comparisons out of the program.
    // Only a number too large for a double doesn't fit.
    const NumberCase numbers[] = {
        { "2.2", true, 2.2 },
        { " 2.05x", true, 2.05 },
        { "+2.5", true, 2.5 },
        { "-1", true, -1.0 },
        { "1e1", true, 10.0 },
        { "2.", true, 2.0 },
        { ".5", true, 0.5 },
        { "3e", true, 3.0 },
        { "nan", true, 0.0 },
        { "inf", true, 0.0 },
        { "-inf", true, 0.0 },
        { "", true, 0.0 },
        { "1e999", false, 0.0 },
        { "-1e400", false, 0.0 },
    };
    for (const auto& c : numbers)
    {
        SCOPED_TRACE (c.line);
        // Here the value is checked in every row: a number that doesn't fit must still replace the
        // start value with 0.0, unlike in the integer loop, where the value is left unchecked.
        double value = 123.0;
        EXPECT_EQ (readListNumber (c.line, value), c.fits);
        EXPECT_DOUBLE_EQ (value, c.number);
    }

    // the version file's library version follows the same rule: "nan" is no version
    EXPECT_EQ (parseVersionFile ("123456789V1.21\nVnan\n").versionNew, 0.0);
    EXPECT_EQ (parseVersionFile ("123456789V1.21\nV1e999\n").versionNew, 0.0);
}

// A token must be one ASCII letter, then digits and, optionally, a dot with more digits, and
// nothing else. Most refused rows would pass a looser reading: "V1.3x" starts with a number above
// 1.21, and "V1.5/../../x" does as well. In the row with the non-ASCII letter the literal is split
// because a 9 directly after \x84 would be read as part of the hex escape.
TEST (PureLogicVersionFile, OnlyALetterAndANumberNameANewerInstaller)
{
    const std::pair<const char*, bool> tokens[] = {
        { "V1.22", true },
        { "V2", true },
        { "X10.5", true },
        { "V1.21", false },
        { "V1.3x", false },
        { "V1..3", false },
        { "V1.", false },
        { "V.5", false },
        { "V", false },
        { "11.5", false },
        { "V/../1.5", false },
        { "V1.5/../../x", false },
        { "V9 ", false },
        { " V9", false },
        { "V-9", false },
        { "\xc3\x84"
          "9",
          false },
        { "V9\\x", false },
    };
    for (const auto& [token, outdated] : tokens)
    {
        SCOPED_TRACE (token);
        // The token is decoded as UTF-8 because one row holds a letter outside ASCII, which must
        // be refused as a letter and not as broken text.
        EXPECT_EQ (isInstallerOutdated (juce::String::fromUTF8 (token)), outdated);
    }
    // The form check and the comparison are separate: V1.21 is a proper token, although
    // isInstallerOutdated returns false for it.
    EXPECT_TRUE (isInstallerVersionToken ("V1.21"));
    EXPECT_FALSE (isInstallerVersionToken ("V1.5/../../Library/x"));
}

TEST (PureLogicUpdateRecord, ReadsBackWhatItWritesAndRefusesValuesThatLeaveTheirFolder)
{
    // The record is filled with values, written as text and read back into a second record. Blanks
    // and a letter outside ASCII are included because folder and library names can contain both.
    UpdateRecord record;
    record.libraryName = juce::String::fromUTF8 ("velMarine2 Kl\xc3\xa4nge");
    record.premium = true;
    record.versionOnDisk = 2.05;
    record.stage = "content";
    record.parkedGroup = "brass/horns/horn in f";
    record.parkedKind = "sounds";
    record.archive = "horn in f.zip";
    record.heldItemsOriginal = false;
    record.versionNew = 2.2;
    record.repair = true;

    UpdateRecord back;
    // An assertion is used because the comparisons after it would mean nothing if the text had
    // been refused.
    ASSERT_TRUE (parseUpdateRecord (formatUpdateRecord (record), back));
    EXPECT_EQ (back.libraryName, record.libraryName);
    EXPECT_TRUE (back.premium);
    EXPECT_DOUBLE_EQ (back.versionOnDisk, 2.05);
    EXPECT_EQ (back.stage, "content");
    EXPECT_EQ (back.parkedGroup, record.parkedGroup);
    EXPECT_EQ (back.parkedKind, "sounds");
    EXPECT_EQ (back.archive, "horn in f.zip");
    EXPECT_FALSE (back.heldItemsOriginal);
    EXPECT_DOUBLE_EQ (back.versionNew, 2.2);
    EXPECT_TRUE (back.repair);

    // The edition is stored by its word, as records already in libraries hold it: either reads back as itself.
    for (const bool premium : { false, true })
    {
        auto edition = record;
        edition.premium = premium;
        // The line ends around the word make sure that the edition is a whole line of its own and
        // not part of another one.
        const auto text = formatUpdateRecord (edition);
        EXPECT_TRUE (text.contains (premium ? "\nedition=Premium\n" : "\nedition=Standard\n")) << text;
        ASSERT_TRUE (parseUpdateRecord (text, back));
        EXPECT_EQ (back.premium, premium);
    }

    // A parked part is only valid together with the kind "subfolders", so both fields change
    // together. The table of spoiled records below shows that the part alone is refused.
    auto part = record;
    part.parkedKind = "subfolders";
    part.parkedPart = "sounds1";
    ASSERT_TRUE (parseUpdateRecord (formatUpdateRecord (part), back));
    EXPECT_EQ (back.parkedPart, "sounds1");

    // A record written before the target version was noted still reads, and compares with no server.
    ASSERT_TRUE (parseUpdateRecord (formatUpdateRecord (record).replace ("versionNew=2.2\n", "").replace ("run=repair\n", ""), back));
    // 0.0 stands for a target version that isn't known. The check then accepts a server at 2.1,
    // which it refuses for a record that names 2.2.
    EXPECT_DOUBLE_EQ (back.versionNew, 0.0);
    EXPECT_FALSE (back.repair);
    EXPECT_TRUE (checkServerForContinuation (back, 2.1).wasOk());

    // Each row replaces one piece of a valid record. The library rows match only the start of the
    // name, so their replacement ends with "\nx=": the rest of the name moves to a line of its own
    // and the library value is exactly "../elsewhere" or "a/b".
    const auto good = formatUpdateRecord (record);
    const std::pair<const char*, const char*> spoiled[] = {
        { "library=velMarine2 Kl", "library=../elsewhere\nx=" },
        { "library=velMarine2 Kl", "library=a/b\nx=" },
        { "edition=Premium", "edition=Gold" },
        { "versionOnDisk=2.05", "versionOnDisk=nan" },
        { "versionOnDisk=2.05", "versionOnDisk=1.5" },
        { "stage=content", "stage=done" },
        { "parkedGroup=brass/horns/horn in f", "parkedGroup=../../x" },
        { "parkedGroup=brass/horns/horn in f", "parkedGroup=." },
        { "archive=horn in f.zip", "archive=../horn.zip" },
        { "archive=horn in f.zip", "archive=notes.txt" },
        { "parkedPart=", "parkedPart=../x" },
        { "parkedPart=", "parkedPart=sounds1" }, // a part only goes with parked subfolders
        { "versionNew=2.2", "versionNew=1e999" },
        { "versionNew=2.2", "versionNew=-1" },
        { "velMarine interrupted update", "something else" },
        { "run=repair", "run=rebuild" },
    };
    for (const auto& [from, to] : spoiled)
    {
        SCOPED_TRACE (to);
        auto text = good.replace (from, to);
        // If the format changed and the text to replace were no longer found, the record would
        // still be the good one. This stops the test with a clear cause instead of a confusing
        // result from the parser.
        ASSERT_NE (text, good);
        UpdateRecord r;
        EXPECT_FALSE (parseUpdateRecord (text, r));
    }
}

// The reader returns null when there is no usable list and a set, possibly empty, when there is
// one. A caller must keep the two apart: null means that nothing is known about the repair, an
// empty set that it has no items.
TEST (PureLogicUpdateRecord, ARepairsItemsReadBackForItsContinuationAndAnythingElseIsNone)
{
    vmtest::TempFolder temp;
    const auto folder = temp.file.getFullPathName();
    EXPECT_EQ (readRepairItems (folder), nullptr);
    const std::set<juce::String> items { "files/software/0/instruments/horn in f-3f2a.zip", juce::String::fromUTF8 ("files/software/1/Kl\xc3\xa4nge/c 1.ncw") };
    ASSERT_TRUE (writeRepairItems (folder, items));
    const auto back = readRepairItems (folder);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (*back, items);
    // Writing an empty set must replace the earlier list and still leave a valid file, so the
    // result is an empty set and not null.
    ASSERT_TRUE (writeRepairItems (folder, {}));
    ASSERT_NE (readRepairItems (folder), nullptr);
    EXPECT_TRUE (readRepairItems (folder)->empty());

    // The constant is put directly behind the folder path, so it has to bring its own separator.
    const juce::File file (folder + workingLayout::repairItems);
    // One bad line refuses the whole file, so no partial set comes back. The rows cover a path
    // that climbs out, an absolute path, a wrong first line, a last line without its line end, as
    // a write cut short would leave it, and an empty file.
    for (const auto* spoiled : { "velMarine repair items\n../../etc/passwd\n", "velMarine repair items\n/etc/passwd\n",
                                 "something else\nfiles/a.zip\n", "velMarine repair items\nfiles/a.zip", "" })
    {
        SCOPED_TRACE (spoiled);
        vmtest::writeBytes (file, spoiled);
        EXPECT_EQ (readRepairItems (folder), nullptr);
    }
}

TEST (PureLogicUpdateRecord, AContinuationNeedsTheReleaseItWasInstallingOrANewerOne)
{
    UpdateRecord record;
    record.versionNew = 2.2;
    EXPECT_TRUE (checkServerForContinuation (record, 2.2).wasOk());
    EXPECT_TRUE (checkServerForContinuation (record, 2.3).wasOk());
    const auto refusal = checkServerForContinuation (record, 2.1).getErrorMessage();
    EXPECT_TRUE (refusal.contains ("2.1") && refusal.contains ("2.2")) << refusal;
}

//==============================================================================
// Free-space messages

TEST (PureLogicFreeSpace, WarningTextsGiveWholeGigabytes)
{
    // 139586437120 bytes are 130 times 1024 to the power of 3, so "GB" in these texts means units
    // of 1024 and not of 1000. With decimal units the title would say 139GB.
    EXPECT_EQ (freeSpaceWarningTitle (juce::File ("/Volumes/Big"), 139586437120LL),
               "Not enough disk space in \n/Volumes/Big.\nMinimum 130GB needed.");
    EXPECT_TRUE (freeSpaceWarningTitle (juce::File ("/Volumes/Big"), 279172874240LL).endsWith ("Minimum 260GB needed."));

    const juce::int64 gib = 1024LL * 1024 * 1024;
    EXPECT_EQ (freeSpaceWarningMessage (129 * gib), "Found 129GB. \nNevertheless continuing....");
    // One byte below 130GB must show as 129GB. Rounding up would let the message claim that the
    // minimum was found while warning that it wasn't.
    EXPECT_EQ (freeSpaceWarningMessage (130 * gib - 1), "Found 129GB. \nNevertheless continuing....");
    EXPECT_EQ (freeSpaceWarningMessage (0), "Found 0GB. \nNevertheless continuing....");
}

//==============================================================================
// Installation log

namespace
{
// Returns the raw bytes of the file without decoding them, so the tests can compare the encoding
// and the line ends exactly as written.
std::string logBytes (const juce::File& workingFolder)
{
    juce::MemoryBlock data;
    workingFolder.getChildFile ("InstallationLogFile.txt").loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}
} // namespace

// Two threads write numbered entries through the same component. The test then checks that each
// entry is whole and that each thread's entries appear in the order it wrote them; how the two
// sequences mix is left open.
TEST (PureLogicLog, EntriesFromTwoThreadsNeverInterleave)
{
    vmtest::TempFolder working;
    auto mc = vmtest::makeIdleComponent();
    // The working folder has to be set before the log is opened, because the log file is created
    // in it.
    mc->workingFolder = working.path();
    openInstallationLog (mc.get());
    ASSERT_TRUE (mc->installationLog.isOpen());

    constexpr int entriesPerThread = 2000;
    // An entry starts with a line end, names its writer and number and ends with 700 copies of the
    // writer's letter. The length gives a torn write room to show, and a foreign letter anywhere
    // makes the comparison below fail.
    const auto entry = [] (char writer, int i)
    {
        return "\n" + juce::String::charToString (writer) + "-" + juce::String (i) + "-"
               + juce::String::repeatedString (juce::String::charToString (writer), 700);
    };

    // Holds both threads back until both exist. Without it the first could be well ahead, or even
    // done, before the second started, and the writes would hardly overlap.
    std::atomic<bool> go { false };
    auto writeAll = [&] (char writer)
    {
        while (! go.load())
            std::this_thread::yield();
        for (int i = 0; i < entriesPerThread; ++i)
            writeStringToDisk (mc.get(), entry (writer, i));
    };
    std::thread a (writeAll, 'A'), b (writeAll, 'B');
    go = true;
    // Both threads must have finished before the file is read and before the component they use
    // goes away.
    a.join();
    b.join();

    const auto text = juce::String::fromUTF8 (logBytes (working.file).c_str());
    ASSERT_TRUE (text.startsWith ("\n"));
    // The first line end is cut off because it would otherwise produce an empty token ahead of the
    // first entry and make the count one too high.
    const auto entries = juce::StringArray::fromTokens (text.substring (1), "\n", {});
    ASSERT_EQ (entries.size(), 2 * entriesPerThread);

    // Holds the number of the entry expected next from each writer. A lost, doubled or swapped
    // entry makes the comparison fail at the first place where the sequence breaks.
    int next[2] = { 0, 0 };
    for (const auto& e : entries)
    {
        const int writer = e.startsWithChar ('A') ? 0 : 1;
        // Checked before the comparison so that an extra entry from one writer is reported as such
        // and not as a mismatch with an entry that was never written.
        ASSERT_LT (next[writer], entriesPerThread);
        ASSERT_EQ ("\n" + e, entry (writer == 0 ? 'A' : 'B', next[writer])) << "entry " << next[writer] << " of writer " << writer;
        ++next[writer];
    }
    EXPECT_EQ (next[0], entriesPerThread);
    EXPECT_EQ (next[1], entriesPerThread);
}

TEST (PureLogicLog, NonAsciiPathIsWrittenByteForByteAndAReopenedLogAppends)
{
    vmtest::TempFolder working;
    auto mc = vmtest::makeIdleComponent();
    mc->workingFolder = working.path();
    openInstallationLog (mc.get());
    ASSERT_TRUE (mc->installationLog.isOpen());

    const auto first = "\nmovetoInstrumentFolder /Volumes/Big/velMarine2 Standard/data/groups/"s + klaengeUtf8 + "/horn in f";
    // The length passed is the number of bytes, not of letters; the name with the non-ASCII letter
    // has one byte more than it has letters.
    writeStringToDisk (mc.get(), juce::String::fromUTF8 (first.data(), (int) first.size()));
    EXPECT_EQ (logBytes (working.file), first); // complete after every entry, no buffering left

    // a later run in the same working folder appends
    mc->installationLog.close();
    // Opening the file again must not truncate it: the comparison below expects the first entry to
    // be still there, directly followed by the new one.
    openInstallationLog (mc.get());
    ASSERT_TRUE (mc->installationLog.isOpen());
    writeStringToDisk (mc.get(), "\nreEstablishDownload");
    EXPECT_EQ (logBytes (working.file), first + "\nreEstablishDownload");
}

// A missing log must not stop the installer: writing without an open log does nothing, and it
// creates neither the file nor a folder.
TEST (PureLogicLog, WithoutALogNothingIsWritten)
{
    vmtest::TempFolder parent;
    auto mc = vmtest::makeIdleComponent();

    // the log was never opened
    mc->workingFolder = parent.path();
    // Makes sure that the case is the intended one. If the component came with an open log, the
    // check below would look in the wrong place.
    ASSERT_FALSE (mc->installationLog.isOpen());
    writeStringToDisk (mc.get(), "\nskip 1/10");
    EXPECT_FALSE (parent.file.getChildFile ("InstallationLogFile.txt").exists());

    // the log can't be opened: its folder doesn't exist
    mc->workingFolder = parent.file.getChildFile ("missing").getFullPathName();
    openInstallationLog (mc.get());
    EXPECT_FALSE (mc->installationLog.isOpen());
    writeStringToDisk (mc.get(), "\nskip 2/10");
    // Neither opening nor writing may create the missing folder as a side effect, so a mistyped or
    // vanished working folder isn't brought into being by the log.
    EXPECT_FALSE (parent.file.getChildFile ("missing").exists());
}
