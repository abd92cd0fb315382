// Reading the eighteen catalogue list files into the instrument, big-instrument and chunk lists:
// fields and conversions, line ends, short files, missing files, and entries that are left out.
#include "TestSupport.h"

#include <cstdio>
#include <iostream>

using namespace vmtest;

namespace
{
// Five columns for the instruments, then seven for the big ones, one value a line. Each name
// starts with a slash because it is appended straight to workingFolder. The order here is not the
// order in which the reader looks for the files: with all twelve absent,
// MissingFileStopsWithItsOwnMessage expects the message about BigInstrumentsFile_where.
const char* const instrumentListFiles[] = { "/all_instrument_pathes.txt", "/all_instruments.txt", "/all_instruments_web.txt",
                                            "/all_instruments_where.txt", "/all_instruments_last_changed.txt",
                                            "/all_instrument_multipathes.txt", "/all_instruments_multi.txt",
                                            "/all_instruments_multi_web.txt", "/all_instruments_multi_index.txt",
                                            "/all_instruments_multi_type.txt", "/all_instruments_multi_where.txt",
                                            "/all_instruments_multi_last_changed.txt" };

// The same order as the six columns of chunkSet(), so index 0 is the group path and index 4 the
// where value in both places. Here the first name is also the one reported when all six are
// absent.
const char* const chunkListFiles[] = { "/all_chunk_pathes.txt", "/all_chunk_files.txt", "/all_chunk_files_web.txt",
                                       "/all_chunk_files_exist.txt", "/all_chunk_files_where.txt", "/all_chunk_files_last_changed.txt" };

/** Two instruments, two parts of one big instrument and two chunks, with blanks kept at the ends of a
    name and numbers followed by text. */
std::map<std::string, std::string> standardLists()
{
    // Line n of each file in a group belongs to entry n, so a test that changes the number of
    // lines in one column must change its sister columns too, unless it wants a refusal. The odd
    // values are deliberate: "2 (testFiles)" must read as 2, "1.5e0 changed twice" as 1.5 and "
    // 1" as 1, while the blanks around " flute " must survive. Callers get a fresh map and may
    // overwrite or erase entries.
    return {
        { "/all_instrument_pathes.txt", "brass/horns/horn in f\nwoodwinds/flute\n" },
        { "/all_instruments.txt", "horn in f\n flute \n" },
        { "/all_instruments_web.txt", "hornInF_v3\nflute_v2\n" },
        { "/all_instruments_where.txt", "1\n2 (testFiles)\n" },
        { "/all_instruments_last_changed.txt", "2.05\n1.5e0 changed twice\n" },
        { "/all_instrument_multipathes.txt", "strings/grand choir\nstrings/grand choir\n" },
        { "/all_instruments_multi.txt", "grand choir\ngrand choir\n" },
        { "/all_instruments_multi_web.txt", "grandChoir\ngrandChoir\n" },
        { "/all_instruments_multi_index.txt", "1\n2\n" },
        { "/all_instruments_multi_type.txt", "sounds\nsampler\n" },
        { "/all_instruments_multi_where.txt", "0\n  1\n" },
        { "/all_instruments_multi_last_changed.txt", "2.1\n2.12\n" },
        { "/all_chunk_pathes.txt", "brass/horns/horn in f\nwoodwinds/flute\n" },
        { "/all_chunk_files.txt", "horn 48kHz.chunk\nflute 96kHz.chunk\n" },
        { "/all_chunk_files_web.txt", "https://cdn.example/files h48\nhttps://cdn.example/b\tf96 extra\n" },
        { "/all_chunk_files_exist.txt", "true\nfalse\n" },
        { "/all_chunk_files_where.txt", "2\n0\n" },
        { "/all_chunk_files_last_changed.txt", "2.2\n1.0\n" },
    };
}

// What standardLists() reads as: urlBase|groupPath|itemName|webName|partIndex|partType|where|lastChanged
const std::vector<std::string> standardInstruments = { "|brass/horns/horn in f|horn in f|hornInF_v3|||1|2.05",
                                                       "|woodwinds/flute| flute |flute_v2|||2|1.5" };
// The two parts share group, name and web name and differ in index and type, so a big instrument
// is one entry per part. The index stays text, while "  1" in the where column has become the
// number 1.
const std::vector<std::string> standardBigInstruments = { "|strings/grand choir|grand choir|grandChoir|1|sounds|0|2.1",
                                                          "|strings/grand choir|grand choir|grandChoir|2|sampler|1|2.12" };
const std::vector<std::string> standardChunks = { "https://cdn.example/files|brass/horns/horn in f|horn 48kHz.chunk|h48||true|2|2.2",
                                                  "https://cdn.example/b|woodwinds/flute|flute 96kHz.chunk|f96||false|0|1" };

// Flattens the entries to text so that a failed comparison prints readable fields. The field order
// must stay the one used by the three expected lists above.
std::vector<std::string> describe (const std::vector<file5formats>& list)
{
    std::vector<std::string> lines;
    for (const auto& e : list)
    {
        char number[64];
        // %g keeps six significant digits and drops trailing zeros, so 2.12 prints as 2.12 without
        // binary rounding noise and 1.0 prints as 1.
        std::snprintf (number, sizeof (number), "%g", e.lastChanged);
        lines.push_back ((e.urlBase + "|" + e.groupPath + "|" + e.itemName + "|" + e.webName + "|" + e.partIndex + "|" + e.partType
                          + "|" + juce::String (e.where) + "|" + juce::String (number))
                             .toStdString());
    }
    return lines;
}

/** A component with a fresh working folder to put list files in. */
struct ListBench
{
    // Both members are already built when this body runs, so the component exists and the
    // temporary folder has a path to hand over. Tests must write their lists after this point, or
    // the files would land elsewhere.
    ListBench() { mc->workingFolder = temp.path(); }

    // Takes the byte count from the string rather than from a terminator, so lists with NUL line
    // ends reach the disk whole.
    void write (const std::string& name, const std::string& bytes)
    {
        const juce::File file (mc->workingFolder + juce::String (name));
        // replaceWithData deletes the file for no bytes: an empty file is created instead
        const bool written = bytes.empty() ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size());
        // A failed ASSERT leaves only this helper; the test that called it is marked as failed but
        // goes on. The macro also needs the function to return void.
        ASSERT_TRUE (written) << name;
    }

    // Writes just the files named in the map. A name erased from the map beforehand is therefore
    // absent from the folder, which is how the tests for absent files are set up.
    void write (const std::map<std::string, std::string>& lists)
    {
        for (const auto& [name, bytes] : lists)
            write (name, bytes);
    }

    bool exists (const char* name) const { return juce::File (mc->workingFolder + name).exists(); }

    // Declared before the component so that it is destroyed after it: the folder is still there
    // while the component shuts down.
    TempFolder temp;
    std::unique_ptr<MainComponent> mc = makeIdleComponent();
};

/** Six chunk list files of entries entries; each line i of a column built by the caller. */
std::map<std::string, std::string> chunkSet (int entries, const std::function<void (int, std::string*)>& line)
{
    // The callback gets the whole array and appends its own line ends, so it has to add one line
    // to each of the six columns per call to keep them equally long.
    std::string columns[6];
    for (int i = 0; i < entries; ++i)
        line (i, columns);
    // Ties each column index to its file name; the lambdas in the memory tests rely on these
    // positions.
    return { { "/all_chunk_pathes.txt", columns[0] }, { "/all_chunk_files.txt", columns[1] }, { "/all_chunk_files_web.txt", columns[2] }, { "/all_chunk_files_exist.txt", columns[3] }, { "/all_chunk_files_where.txt", columns[4] }, { "/all_chunk_files_last_changed.txt", columns[5] } };
}

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text. Replacing "\n" by "\r\n" would otherwise find
    // the same line feed again and never end. For the same reason the text searched for must not
    // be empty.
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}
} // namespace

// The base case for the other tests: both readers run on one component, fill its three lists and
// log nothing.
TEST (ListReader, FieldsAndConversions)
{
    ListBench bench;
    bench.write (standardLists());

    ASSERT_TRUE (readFile5formats (bench.mc.get()));
    ASSERT_TRUE (readChunkformats (bench.mc.get()));

    EXPECT_EQ (describe (bench.mc->instrumentList), standardInstruments);
    EXPECT_EQ (describe (bench.mc->bigInstrumentList), standardBigInstruments);
    EXPECT_EQ (describe (bench.mc->chunkList), standardChunks);
    EXPECT_TRUE (bench.mc->pendingLogEntries.isEmpty()) << bench.mc->pendingLogEntries.joinIntoString ("");

    // A successful read consumes its list files. The refused and failed reads further down must
    // leave them in place instead.
    for (auto* name : instrumentListFiles)
        EXPECT_FALSE (bench.exists (name)) << name;
    for (auto* name : chunkListFiles)
        EXPECT_FALSE (bench.exists (name)) << name;
}

TEST (ListReader, EveryLineEndReadsLikeLineFeed)
{
    // The NUL is built with a count, since the literal "\0" would convert to an empty string and
    // the lines would run together.
    const std::pair<const char*, std::string> lineEnds[] = { { "CR LF", "\r\n" }, { "CR", "\r" }, { "NUL", std::string (1, '\0') } };

    for (const auto& [what, lineEnd] : lineEnds)
    {
        SCOPED_TRACE (what);
        ListBench bench;
        // Only the terminators change; the expected lists are the ones for line feeds. A CR LF
        // counted as two ends would double the lines with blanks in between and show up here.
        for (const auto& [name, bytes] : standardLists())
            bench.write (name, replaceAll (bytes, "\n", lineEnd));

        ASSERT_TRUE (readFile5formats (bench.mc.get()));
        ASSERT_TRUE (readChunkformats (bench.mc.get()));
        EXPECT_EQ (describe (bench.mc->instrumentList), standardInstruments);
        EXPECT_EQ (describe (bench.mc->bigInstrumentList), standardBigInstruments);
        EXPECT_EQ (describe (bench.mc->chunkList), standardChunks);
    }
}

TEST (ListReader, PathsFileDecidesTheCountWithOrWithoutFinalTerminator)
{
    // All three spellings mean two entries: a final terminator closes the last line and does not
    // open a third, empty one.
    for (const std::string paths : { "x/one\nx/two", "x/one\nx/two\n", "x/one\r\nx/two\r\n" })
    {
        SCOPED_TRACE (paths);
        ListBench bench;
        auto lists = standardLists();
        lists["/all_instrument_pathes.txt"] = paths;
        // This column has no final terminator whereas two of the path variants have one, so the
        // columns must be compared by lines and not by terminators.
        lists["/all_instruments.txt"] = "one\ntwo";
        lists["/all_chunk_pathes.txt"] = paths;
        bench.write (lists);

        ASSERT_TRUE (readFile5formats (bench.mc.get()));
        ASSERT_TRUE (readChunkformats (bench.mc.get()));
        ASSERT_EQ (bench.mc->instrumentList.size(), 2u);
        EXPECT_EQ (bench.mc->instrumentList[1].groupPath, "x/two");
        EXPECT_EQ (bench.mc->instrumentList[1].itemName, "two");
        ASSERT_EQ (bench.mc->chunkList.size(), 2u);
        EXPECT_EQ (bench.mc->chunkList[1].groupPath, "x/two");
    }
}

TEST (ListReader, ColumnsOfDifferentLengthsAreRefusedWhole)
{
    // a list uploaded in part would pair one entry's path with another's name, or leave an
    // instrument without its folders: the set is refused before anything of it is read
    struct Case
    {
        // Chooses the reader: true for readChunkformats, false for readFile5formats.
        bool chunks;
        const char* file;
        std::string bytes;
    };
    // Every case sets one column against sisters of two lines. An empty file counts as zero lines,
    // and "g/one\n\ng/three\n" as three, because a blank line in the middle still holds an entry's
    // place. The odd file may also be the paths file itself.
    const Case cases[] = {
        { false, "/all_instruments_where.txt", "1\n" },
        { false, "/all_instruments_last_changed.txt", "2.05\n1.5\n2.0\n" },
        { false, "/all_instruments_multi_type.txt", "sounds\n" },
        { false, "/all_instruments_multi_where.txt", "" },
        { false, "/all_instrument_pathes.txt", "brass/horns/horn in f\n" },
        { true, "/all_chunk_files.txt", "a.chunk\n" },
        { true, "/all_chunk_pathes.txt", "g/one\n\ng/three\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        ListBench bench;
        auto lists = standardLists();
        lists[c.file] = c.bytes;
        bench.write (lists);

        EXPECT_FALSE (c.chunks ? readChunkformats (bench.mc.get()) : readFile5formats (bench.mc.get()));
        // One call reads both the instruments and the big instruments, so a short big-instrument
        // column must leave the plain instruments empty as well, although their own five files
        // agree.
        EXPECT_TRUE (bench.mc->instrumentList.empty());
        EXPECT_TRUE (bench.mc->bigInstrumentList.empty());
        EXPECT_TRUE (bench.mc->chunkList.empty());
        // The message gives the file name without the leading slash that the tables here carry,
        // hence substring (1).
        EXPECT_TRUE (bench.mc->jobOutcome.message.contains (juce::String (c.file).substring (1))) << bench.mc->jobOutcome.message;
        EXPECT_EQ (bench.mc->pendingLogEntries.size(), 1) << bench.mc->pendingLogEntries.joinIntoString ("");
        for (const auto& [name, bytes] : lists)
            EXPECT_TRUE (bench.exists (name.c_str())) << name << " is kept after a refused read";
    }
}

TEST (ListReader, LineReaderReadsLikeTheSplitter)
{
    // With 65535 letters in front, the CR sits at offset 65535 and its LF at 65536, the first byte
    // after 64 KiB. A reader that forgets the CR between two buffers would report an extra empty
    // line there.
    const std::string block (65535, 'x'); // a CR LF across the reader's buffer boundary
    // The splits to get right: CR LF is one end, CR CR and LF CR are two, and a file without bytes
    // is not the same as one with a single line feed. The string with a NUL inside needs its
    // length of 3, or it would stop after the "a". The last two cases end just at, or two bytes
    // past, the 64 KiB mark.
    const std::string cases[] = { "",
                                  "\n",
                                  "a",
                                  "a\n",
                                  "a\r\n\r\nb",
                                  "a\r\rb\r",
                                  std::string ("a\0b", 3),
                                  "\n\nend",
                                  block + "\r\nnext",
                                  block + "\r",
                                  block + "y\n\r" };
    for (const auto& bytes : cases)
    {
        SCOPED_TRACE (bytes.substr (0, 20) + "... of " + std::to_string (bytes.size()) + " bytes");
        TempFolder temp;
        const auto file = temp.file.getChildFile ("list.txt");
        writeBytes (file, bytes);

        // The splitter working on the whole block in memory is the yardstick, so this test shows
        // that the two agree; which line ends count is settled by the tests above.
        const auto expected = splitListLines (juce::MemoryBlock (bytes.data(), bytes.size()));
        ListLineReader reader (file);
        ASSERT_TRUE (reader.openedOk());
        juce::StringArray lines;
        std::string line;
        // next() fills the same string for each line and returns false at the end. The length is
        // passed on explicitly rather than found by a terminator.
        while (reader.next (&line))
            lines.add (juce::String::fromUTF8 (line.data(), (int) line.size()));
        EXPECT_EQ (lines, expected);
        // The counter has to agree with the reader too: columns are compared by their counts
        // before anything is read, so a different idea of a line would refuse good sets or accept
        // uneven ones.
        EXPECT_EQ (countListLines (file), expected.size());
    }
}

TEST (ListReader, SetCostIsBoundByEntriesAndBytesTogether)
{
    // Builds a set of a single list whose files all have the same number of lines and bytes, so
    // that only the cost can lead to a refusal and not a difference between columns.
    auto set = [] (juce::int64 entries, juce::int64 bytesPerFile, int files)
    {
        std::vector<ListFileFacts> list;
        for (int i = 0; i < files; ++i)
            list.push_back ({ "file" + juce::String (i) + ".txt", entries, bytesPerFile });
        return std::vector<std::vector<ListFileFacts>> { list };
    };

    // a real library: 200,000 chunks of about 130 bytes of text each, and one five times as large
    EXPECT_EQ (listSetRefusal (set (200000, 200000 * 130 / 6, 6)), "");
    // The product is 130 million and still fits an int before the division. It gives about 21.7
    // million bytes per file, 130 million for the six.
    EXPECT_EQ (listSetRefusal (set (1000000, 1000000 * 130 / 6, 6)), "");
    // thirty million one-letter lines, and a few entries of very long lines
    EXPECT_TRUE (listSetRefusal (set (30000000, 60000000, 6)).contains ("larger"));
    // Here the entries are next to nothing and the bytes decide: six files of 64 MiB make 384 MiB.
    // A limit on entries alone would let this set through.
    EXPECT_TRUE (listSetRefusal (set (100, 64 << 20, 6)).contains ("larger"));
    // a set of two lists counts both, and each list's columns are compared on their own
    std::vector<std::vector<ListFileFacts>> two { { { "a.txt", 800000, 0 }, { "b.txt", 800000, 0 } },
                                                  { { "c.txt", 800000, 0 }, { "d.txt", 800000, 0 } } };
    // Each list has 800,000 entries, and the two add up to 1.6 million. Their byte counts are
    // zero, so the entries alone cause the refusal.
    EXPECT_TRUE (listSetRefusal (two).contains ("larger"));
    // Three lines in one list and two in the other are fine, as the columns agree within each
    // list. Instruments and big instruments need not be equally many.
    two[0] = { { "a.txt", 3, 0 }, { "b.txt", 3, 0 } };
    two[1] = { { "c.txt", 2, 0 }, { "d.txt", 2, 0 } };
    EXPECT_EQ (listSetRefusal (two), "");
    // the sets of a run count together: one that fits alone can be too much after another
    EXPECT_EQ (listSetRefusal (set (800000, 0, 6)), "");
    // The second argument is the cost already spent by earlier sets. The same 800,000 entries that
    // passed on the line above no longer fit on top of it.
    EXPECT_TRUE (listSetRefusal (set (800000, 0, 6), listSetCost (set (800000, 0, 12))).contains ("larger"));
    // Builds on the small lists set just above: only d.txt changes, from 2 to 3, so it disagrees
    // with c.txt. The message must name both files with their counts.
    two[1][1].lines = 3;
    EXPECT_TRUE (listSetRefusal (two).startsWith ("d.txt has 3 lines, but c.txt has 2")) << listSetRefusal (two);
}

TEST (ListReader, ChunkWebLineTokens)
{
    // One blank or tab ends a token, and a second blank ends an empty one, so "base  name" has no
    // name. Blanks inside quotes do not split, and the quotes stay part of the token. Words after
    // the second are ignored.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        { "base name", { "base", "name" } },
        { "base  name", { "base", "" } },
        { "base", { "base", "" } },
        { "", { "", "" } },
        { " name", { "", "name" } },
        { "\"https://host/a b\" name", { "\"https://host/a b\"", "name" } },
        { "base\tname third", { "base", "name" } },
    };

    for (const auto& [line, expected] : cases)
    {
        SCOPED_TRACE ("web line \"" + line + "\"");
        // Both tokens are looked at even for a line with one word or none; the absent ones must
        // read as empty.
        const auto tokens = splitWebLineTokens (juce::String (line));
        EXPECT_EQ (tokens[0].toStdString(), expected.first);
        EXPECT_EQ (tokens[1].toStdString(), expected.second);
    }
}

TEST (ListReader, MissingFileStopsWithItsOwnMessage)
{
    struct Case
    {
        bool chunks;
        std::vector<std::string> missing;
        const char* message;
    };

    // When several files are absent a single one is named, and the expected text pins which: with
    // both the where and the last-changed file of the chunks gone, it is the where file.
    const Case cases[] = {
        { false,
          { std::begin (instrumentListFiles), std::end (instrumentListFiles) },
          "Couldn't find BigInstrumentsFile_where\nCancelled" },
        { false, { "/all_instruments_web.txt" }, "Couldn't find webInstrumentsFile\nCancelled" },
        { false, { "/all_instruments_multi_type.txt" }, "Couldn't find typeBigInstrumentsFile\nCancelled" },
        { true, { std::begin (chunkListFiles), std::end (chunkListFiles) }, "Couldn't find pathesOfChunk_Files\nCancelled" },
        { true, { "/all_chunk_files_exist.txt" }, "Couldn't find Chunk_Files_exist\nCancelled" },
        { true, { "/all_chunk_files_where.txt", "/all_chunk_files_last_changed.txt" }, "Couldn't find Chunk_Files_where\nCancelled" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        ListBench bench;
        auto lists = standardLists();
        // Erased from the map as well as from the disk, so the loop at the end asks only for files
        // that were really written.
        for (const auto& name : c.missing)
            lists.erase (name);
        bench.write (lists);

        EXPECT_FALSE (c.chunks ? readChunkformats (bench.mc.get()) : readFile5formats (bench.mc.get()));

        // The label may get its text only once messages are handled, so wait up to a second. The
        // result is not used: the comparison that follows fails with the label's actual text.
        pumpUntil ([&]
                   {
                       return bench.mc->stepLabel1.getText() == c.message;
                   },
                   1000);
        EXPECT_EQ (bench.mc->stepLabel1.getText(), c.message);
        EXPECT_TRUE (bench.mc->instrumentList.empty());
        EXPECT_TRUE (bench.mc->bigInstrumentList.empty());
        EXPECT_TRUE (bench.mc->chunkList.empty());
        for (const auto& [name, bytes] : lists)
            EXPECT_TRUE (bench.exists (name.c_str())) << name << " is kept after a failed read";
    }
}

TEST (ListReader, EntriesLeadingOutsideTheLibraryAreLeftOut)
{
    ListBench bench;
    auto lists = standardLists();
    // Entries 1 and 8 survive. Entries 2 to 4 fail on the path (a parent step, an absolute path,
    // an empty one), 5 and 6 on the where values 5 and -1, and 7 on its name. Entry 8 has the
    // where value 2, which is still accepted.
    lists["/all_instrument_pathes.txt"] = "ok/one\n../x\n/abs/x\n\nok/five\nok/six\nok/seven\nok/eight\n";
    lists["/all_instruments.txt"] = "one\ntwo\nthree\nfour\nfive\nsix\n../../seven\neight\n";
    lists["/all_instruments_web.txt"] = "w1\nw2\nw3\nw4\nw5\nw6\nw7\nw8\n";
    lists["/all_instruments_where.txt"] = "0\n0\n0\n0\n5\n-1\n1\n2\n";
    lists["/all_instruments_last_changed.txt"] = "2\n2\n2\n2\n2\n2\n2\n2\n";
    lists["/all_instrument_multipathes.txt"] = "big/a\nbig/b\nbig/c\n";
    lists["/all_instruments_multi.txt"] = "a\nb\nc\n";
    lists["/all_instruments_multi_web.txt"] = "wa\nwb\nwc\n";
    // The index and the type are checked like paths although they are short fields: "/1" removes
    // the second part and "../sounds" the first, so only big/c stays.
    lists["/all_instruments_multi_index.txt"] = "1\n/1\n3\n";
    lists["/all_instruments_multi_type.txt"] = "../sounds\nsounds\nsounds\n";
    lists["/all_instruments_multi_where.txt"] = "0\n0\n0\n";
    lists["/all_instruments_multi_last_changed.txt"] = "2\n2\n2\n";
    lists["/all_chunk_pathes.txt"] = "../x\nok/two\nok/three\nok/four\n";
    lists["/all_chunk_files.txt"] = "one.chunk\n../../evil.chunk\nthree.chunk\nfour.chunk\n";
    // The third chunk falls out by its where value 3 alone; its path and name are fine.
    lists["/all_chunk_files_where.txt"] = "0\n0\n3\n1\n";
    lists["/all_chunk_files_web.txt"] = "https://cdn.example/files h1\nhttps://cdn.example/files h2\nhttps://cdn.example/files h3\nhttps://cdn.example/files h4\n";
    // The two blank lines keep this column at four, or the whole set would be refused. The fourth
    // chunk is kept in spite of its empty value.
    lists["/all_chunk_files_exist.txt"] = "true\nfalse\n\n\n";
    lists["/all_chunk_files_last_changed.txt"] = "2.2\n1.0\n0\n0\n";
    bench.write (lists);

    ASSERT_TRUE (readFile5formats (bench.mc.get()));
    ASSERT_TRUE (readChunkformats (bench.mc.get()));

    std::vector<std::string> kept;
    for (const auto* list : { &bench.mc->instrumentList, &bench.mc->bigInstrumentList, &bench.mc->chunkList })
        for (const auto& e : *list)
            kept.push_back ((e.groupPath + "|" + e.itemName).toStdString());
    // The order is instruments, parts, chunks, as in the loop. The outer parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ (kept, (std::vector<std::string> { "ok/one|one", "ok/eight|eight", "big/c|c", "ok/four|four.chunk" }));

    const auto notes = bench.mc->pendingLogEntries.joinIntoString ("");
    // One line for each entry left out: six instruments, two parts and three chunks.
    EXPECT_EQ (bench.mc->pendingLogEntries.size(), 11) << notes;
    for (auto* value : { "../x", "/abs/x", "../../seven", "../sounds", "/1", "../../evil.chunk" })
        EXPECT_TRUE (notes.contains (value)) << value << " in " << notes;
}

TEST (ListReader, DiskNameKeysMatchAsTheDefaultMacDiskDoes)
{
    const juce::String composedA = juce::CharPointer_UTF8 ("Kl\xc3\xa4nge");    // ä as one letter
    const juce::String decomposedA = juce::CharPointer_UTF8 ("Kla\xcc\x88nge"); // a and a combining diaeresis
    const juce::String composedUpper = juce::CharPointer_UTF8 ("KL\xc3\x84NGE");
    // Pairs that must give one key: case is folded over the whole path, composed and decomposed
    // letters are equal, and a sharp s equals "SS" although the lengths differ. Its literal is cut
    // in two because the "e" would otherwise be read as another digit of the hex escape.
    const std::pair<juce::String, juce::String> same[] = {
        { "Horn2", "horn2" },
        { composedA, decomposedA },
        { decomposedA, composedUpper },
        { "brass/Horns/horn in F", "BRASS/horns/Horn In f" },
        { juce::CharPointer_UTF8 ("Stra\xc3\x9f"
                                  "e"),
          "STRASSE" },
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ (diskNameKey (a), diskNameKey (b)) << a << " | " << b;

    // What the key must not blur: a trailing blank, a slash against a blank, and a letter with its
    // diaeresis against the plain one.
    const std::pair<juce::String, juce::String> different[] = {
        { "horn2", "horn3" }, { "horn", "horn " }, { "a/b", "a b" }, { composedA, "Klange" }
    };
    for (const auto& [a, b] : different)
        EXPECT_NE (diskNameKey (a), diskNameKey (b)) << a << " | " << b;
    // The slash survives in the key, here behind the seven letters of "Strings", so a key can
    // still be cut into its folders.
    EXPECT_EQ (diskNameKey ("Strings/Viola").indexOfChar ('/'), 7);
}

TEST (ListReader, EntriesWhoseFoldersMeetOnTheDiskAreLeftOut)
{
    // Sets only the two fields that these cases vary; "x" stands in as the name where just the
    // folder matters.
    auto entry = [] (const juce::String& group, const juce::String& name = "x")
    {
        file5formats e;
        e.groupPath = group;
        e.itemName = name;
        return e;
    };
    auto groups = [] (const std::vector<file5formats>& list)
    {
        juce::StringArray out;
        for (const auto& e : list)
            out.add (e.groupPath + ":" + e.itemName);
        return out.joinIntoString ("|");
    };
    const juce::String decomposed = juce::CharPointer_UTF8 ("strings/Kla\xcc\x88nge");
    const juce::String composed = juce::CharPointer_UTF8 ("strings/Kl\xc3\xa4nge");

    struct Case
    {
        // The kept strings list "group:name" joined by "|", one string per list, and an empty
        // string means that nothing stays. leftOut counts over all three lists.
        const char* what;
        std::vector<file5formats> instruments, parts, chunks;
        const char *keptInstruments, *keptParts, *keptChunks;
        int leftOut;
    };
    // Nobody wins a clash: every entry involved goes, whichever list it is in. With "strings" as
    // an instrument, the two groups below it and the chunk in strings/viola go too, four in all.
    // Chunks in an instrument's own group are no clash if both spell it alike, as with
    // brass/horn3. "strings2" is not inside "strings", since a folder ends at a slash. Two chunks
    // both spelt a.dat stay, but Horn2.dat and horn2.dat both go.
    const Case cases[] = {
        { "an instrument holding other groups",
          { entry ("strings/viola"), entry ("strings"), entry ("strings/violins") },
          {},
          { entry ("strings/viola", "v.dat") },
          "",
          "",
          "",
          4 },
        { "a group inside another one's subfolder",
          { entry ("strings/viola"), entry ("strings/viola/sounds"), entry ("brass/horn") },
          {},
          {},
          "brass/horn:x",
          "",
          "",
          2 },
        { "a part's group inside an instrument's",
          { entry ("choir") },
          { entry ("choir/big") },
          {},
          "",
          "",
          "",
          2 },
        { "a chunk's group holding an instrument's",
          { entry ("woodwinds/flute") },
          {},
          { entry ("woodwinds", "f.dat") },
          "",
          "",
          "",
          2 },
        { "names that share a beginning but no folder",
          { entry ("strings"), entry ("strings2"), entry ("strings 2/a"), entry ("Strings-b") },
          {},
          {},
          "strings:x|strings2:x|strings 2/a:x|Strings-b:x",
          "",
          "",
          0 },
        { "groups that differ only by case or Unicode form",
          { entry ("brass/Horn2"), entry ("brass/horn2"), entry (composed), entry ("brass/horn3") },
          {},
          { entry (decomposed, "k.dat"), entry ("brass/horn3", "h.dat") },
          "brass/horn3:x",
          "",
          "brass/horn3:h.dat",
          4 },
        { "an ancestor spelt otherwise",
          { entry ("Strings"), entry ("strings/viola") },
          {},
          {},
          "",
          "",
          "",
          2 },
        { "chunk files that differ only by case or form, and a plain duplicate",
          { entry ("brass/horn") },
          { entry ("choir/big", "Big") },
          { entry ("brass/horn", "Horn2.dat"), entry ("brass/horn", "horn2.dat"), entry ("brass/horn", "a.dat"),
            entry ("brass/horn", "a.dat"), entry ("brass/horn", "horn3.dat") },
          "brass/horn:x",
          "choir/big:Big",
          "brass/horn:a.dat|brass/horn:a.dat|brass/horn:horn3.dat",
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Copies, because the call removes entries from the vectors it is given and the cases are
        // const.
        auto instruments = c.instruments, parts = c.parts, chunks = c.chunks;
        juce::StringArray notes;
        // The callback must run once for each entry left out; the number of notes is compared with
        // leftOut.
        leaveOutClashingEntries (instruments, parts, chunks,
                                 [&] (const file5formats&, int, const juce::String& text)
                                 {
                                     notes.add (text);
                                 });
        EXPECT_EQ (groups (instruments), c.keptInstruments);
        EXPECT_EQ (groups (parts), c.keptParts);
        EXPECT_EQ (groups (chunks), c.keptChunks);
        EXPECT_EQ (notes.size(), c.leftOut) << notes.joinIntoString ("\n");
    }
}

TEST (ListReader, LeftOutEntriesAreCountedAndLoggedWithinABound)
{
    ListBench bench;
    auto lists = standardLists();
    // 300 more than the log takes one by one, so that the bound is certain to be reached.
    const int bad = maxLoggedLeftOutEntries + 300;
    std::string paths, names, webs, exists, wheres, versions;
    for (int i = 0; i < bad; ++i)
    {
        paths += "../escape\n";
        names += "n" + std::to_string (i) + ".dat\n";
        webs += "https://cdn.example/files w\n";
        exists += "true\n";
        wheres += "0\n";
        versions += "2.2\n";
    }
    // The two extra paths are harmless one by one and differ only by case, so they must be counted
    // as shared folders and not as unsafe values. "brass/horn" does not touch the standard
    // instrument in "brass/horns", which stays in its list.
    lists["/all_chunk_pathes.txt"] = paths + "brass/horn\nbrass/Horn\n";
    lists["/all_chunk_files.txt"] = names + "a.dat\nb.dat\n";
    lists["/all_chunk_files_web.txt"] = webs + "https://cdn.example/files a\nhttps://cdn.example/files b\n";
    lists["/all_chunk_files_exist.txt"] = exists + "true\ntrue\n";
    lists["/all_chunk_files_where.txt"] = wheres + "0\n0\n";
    lists["/all_chunk_files_last_changed.txt"] = versions + "2.2\n2.2\n";
    bench.write (lists);

    ASSERT_TRUE (readFile5formats (bench.mc.get()));
    ASSERT_TRUE (readChunkformats (bench.mc.get()));
    // Called after both readers, once the three lists are filled.
    // AcceptedListsStayWithinTheirMemory keeps the same order.
    finishCatalogue (bench.mc.get());

    const auto& counts = bench.mc->entriesLeftOut;
    EXPECT_EQ (counts.unsafeValues, bad);
    EXPECT_EQ (counts.sharedFolders, 2);
    EXPECT_EQ (bench.mc->chunkList.size(), 0u);
    EXPECT_EQ (bench.mc->instrumentList.size(), 2u);
    // one line each for the first ones, then one line that counts the rest
    const auto& log = bench.mc->pendingLogEntries;
    // In all, maxLoggedLeftOutEntries + 302 entries were left out: the bound's worth of single
    // lines comes first, and the closing line must end in ": 302". The summary still gives the
    // full number.
    ASSERT_EQ (log.size(), maxLoggedLeftOutEntries + 1);
    EXPECT_TRUE (log[log.size() - 1].endsWith (": " + juce::String (bad + 2 - maxLoggedLeftOutEntries))) << log[log.size() - 1];
    EXPECT_TRUE (counts.summary().startsWith (juce::String (bad + 2) + " catalogue entries were left out")) << counts.summary();
}

namespace
{
// The sanitizers' shadow memory and freed-block quarantine make resident sizes say nothing about the reader:
// their builds check what is read and refused, and the plain build also checks the memory it takes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool residentSizesMeanSomething = false;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature. That test is nested because a preprocessor
// without the macro could not parse the call, even behind a defined() that is false.
constexpr bool residentSizesMeanSomething = false;
 #else
constexpr bool residentSizesMeanSomething = true;
 #endif
#else
// Neither way of asking shows a sanitizer, so the build counts as a plain one and the memory
// limits apply.
constexpr bool residentSizesMeanSomething = true;
#endif
} // namespace

TEST (ListReader, ListsBeyondTheirCostAreRefusedWithOneLogLineAndLittleMemory)
{
    // 1.6 million one-letter lines are a few MB of text but far more as records, and each would be a
    // log line of its own: the lines are counted, never held, and the set is refused in one line
    ListBench bench;
    // Six files of 3.2 million bytes each. The columns agree and the text is small, so the refusal
    // must come from the number of entries.
    bench.write (chunkSet (1600000,
                           [] (int, std::string* c)
                           {
                               for (int f = 0; f < 6; ++f)
                                   c[f] += "a\n";
                           }));
    // Reset only after the files are written, so that the memory spent on building their text does
    // not count as the reader's.
    resetPeakResidentBytes();
    const auto before = peakResidentBytes();
    // Without a usable reading to start from, the difference below would mean nothing, so the test
    // stops here.
    ASSERT_GT (before, 0);

    EXPECT_FALSE (readChunkformats (bench.mc.get()));
    if (residentSizesMeanSomething)
    {
        // 32 MiB for 1.6 million entries leaves about 21 bytes for each, too little to hold them
        // as records.
        EXPECT_LT (peakResidentBytes() - before, 32LL << 20);
    }
    EXPECT_TRUE (bench.mc->chunkList.empty());
    EXPECT_TRUE (bench.mc->jobOutcome.message.contains ("1600000 entries")) << bench.mc->jobOutcome.message;
    EXPECT_EQ (bench.mc->pendingLogEntries.size(), 1);
}

TEST (ListReader, AcceptedListsStayWithinTheirMemory)
{
    struct Case
    {
        const char* what;
        int entries;
        // Appends one line to each of the six columns for entry i, as chunkSet() expects.
        std::function<void (int, std::string*)> line;
        long long boundBytes;
    };
    const Case cases[] = {
        { "a real library: 200,000 chunks in 1,000 groups", 200000,
          [] (int i, std::string* c)
          {
              // Dividing by 200 puts chunks 0 to 199 in section 0 and the last one, 199999, in
              // section 999. The paths repeat and the names do not. The limit of 160 MiB allows
              // about 840 bytes per chunk.
              const auto n = std::to_string (i);
              c[0] += "strings/section " + std::to_string (i / 200) + "/instrument\n";
              c[1] += "Violin sustain p 48kHz " + n + ".dat\n";
              c[2] += "https://cdn.velmarine.example/files vs48_" + n + "abcdef\n";
              c[3] += "true\n";
              c[4] += "0\n";
              c[5] += "2.2\n";
          },
          160LL << 20 },
        { "the largest set accepted: every value new, every chunk a group of its own", 1250000,
          [] (int i, std::string* c)
          {
              // No path, name or web name occurs twice, so sharing equal strings saves nothing on
              // those. "g/1" and "g/10" are neighbours and not nested, so no entry is lost to a
              // clash. The limit of 800 MiB allows about 670 bytes per chunk.
              const auto n = std::to_string (i);
              c[0] += "g/" + n + "\n";
              c[1] += n + ".dat\n";
              c[2] += "https://c.example/f w" + n + "\n";
              c[3] += "true\n";
              c[4] += "0\n";
              c[5] += "2.2\n";
          },
          800LL << 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made anew for each case, so the first case's lists are released before the second one is
        // measured.
        ListBench bench;
        bench.write (chunkSet (c.entries, c.line));
        resetPeakResidentBytes();
        const auto before = peakResidentBytes();
        ASSERT_GT (before, 0);

        ASSERT_TRUE (readChunkformats (bench.mc.get())) << bench.mc->jobOutcome.message;
        // Inside the measured stretch on purpose: the limit covers finishing the catalogue as well
        // as reading it.
        finishCatalogue (bench.mc.get());
        const auto used = peakResidentBytes() - before;
        // Printed in sanitizer builds too, where the number is not checked against the limit.
        std::cout << "[ memory   ] " << c.what << ": " << (used >> 20) << " MiB at the peak" << std::endl;

        // The memory figure counts only if the whole set was really kept, so the size and the zero
        // of entries left out belong to the measurement.
        EXPECT_EQ (bench.mc->chunkList.size(), (size_t) c.entries);
        EXPECT_EQ (bench.mc->entriesLeftOut.total(), 0);
        if (residentSizesMeanSomething)
        {
            EXPECT_LT (used, c.boundBytes);
        }
    }
}
