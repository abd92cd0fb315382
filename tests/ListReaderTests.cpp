// Reading the eighteen catalogue list files into the instrument, big-instrument and chunk lists:
// fields and conversions, line ends, short files, missing files, and entries that are left out.
#include "TestSupport.h"

#include <cstdio>

using namespace vmtest;

namespace
{
const char* const instrumentListFiles[] = { "/all_instrument_pathes.txt", "/all_instruments.txt", "/all_instruments_web.txt",
                                            "/all_instruments_where.txt", "/all_instruments_last_changed.txt",
                                            "/all_instrument_multipathes.txt", "/all_instruments_multi.txt",
                                            "/all_instruments_multi_web.txt", "/all_instruments_multi_index.txt",
                                            "/all_instruments_multi_type.txt", "/all_instruments_multi_where.txt",
                                            "/all_instruments_multi_last_changed.txt" };

const char* const chunkListFiles[] = { "/all_chunk_pathes.txt", "/all_chunk_files.txt", "/all_chunk_files_web.txt",
                                       "/all_chunk_files_exist.txt", "/all_chunk_files_where.txt", "/all_chunk_files_last_changed.txt" };

/** Two instruments, two parts of one big instrument and two chunks, with blanks kept at the ends of a
    name and numbers followed by text. */
std::map<std::string, std::string> standardLists()
{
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
const std::vector<std::string> standardBigInstruments = { "|strings/grand choir|grand choir|grandChoir|1|sounds|0|2.1",
                                                          "|strings/grand choir|grand choir|grandChoir|2|sampler|1|2.12" };
const std::vector<std::string> standardChunks = { "https://cdn.example/files|brass/horns/horn in f|horn 48kHz.chunk|h48||true|2|2.2",
                                                  "https://cdn.example/b|woodwinds/flute|flute 96kHz.chunk|f96||false|0|1" };

std::vector<std::string> describe (const std::vector<file5formats>& list)
{
    std::vector<std::string> lines;
    for (const auto& e : list)
    {
        char number[64];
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
    ListBench() { mc->workingFolder = temp.path(); }

    void write (const std::string& name, const std::string& bytes)
    {
        const juce::File file (mc->workingFolder + juce::String (name));
        // replaceWithData deletes the file for no bytes: an empty file is created instead
        const bool written = bytes.empty() ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size());
        ASSERT_TRUE (written) << name;
    }

    void write (const std::map<std::string, std::string>& lists)
    {
        for (const auto& [name, bytes] : lists)
            write (name, bytes);
    }

    bool exists (const char* name) const { return juce::File (mc->workingFolder + name).exists(); }

    TempFolder temp;
    std::unique_ptr<MainComponent> mc = makeIdleComponent();
};

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}
} // namespace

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

    for (auto* name : instrumentListFiles)
        EXPECT_FALSE (bench.exists (name)) << name;
    for (auto* name : chunkListFiles)
        EXPECT_FALSE (bench.exists (name)) << name;
}

TEST (ListReader, EveryLineEndReadsLikeLineFeed)
{
    const std::pair<const char*, std::string> lineEnds[] = { { "CR LF", "\r\n" }, { "CR", "\r" }, { "NUL", std::string (1, '\0') } };

    for (const auto& [what, lineEnd] : lineEnds)
    {
        SCOPED_TRACE (what);
        ListBench bench;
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
    for (const std::string paths : { "x/one\nx/two", "x/one\nx/two\n", "x/one\r\nx/two\r\n" })
    {
        SCOPED_TRACE (paths);
        ListBench bench;
        auto lists = standardLists();
        lists["/all_instrument_pathes.txt"] = paths;
        lists["/all_instruments.txt"] = "one\ntwo\nthree beyond the paths\n";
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

TEST (ListReader, ShortFilesGiveEmptyValuesAndZeroNumbers)
{
    ListBench bench;
    auto lists = standardLists();
    lists["/all_instruments_where.txt"] = "1\n";
    lists["/all_instruments_last_changed.txt"] = "2.05";
    lists["/all_instruments_multi_where.txt"] = "";
    lists["/all_instruments_multi_type.txt"] = "sounds\n";
    lists["/all_chunk_pathes.txt"] = "g/one\n\ng/three\n";
    lists["/all_chunk_files.txt"] = "a.chunk\nb.chunk\nc.chunk\n";
    bench.write (lists);

    ASSERT_TRUE (readFile5formats (bench.mc.get()));
    ASSERT_TRUE (readChunkformats (bench.mc.get()));

    EXPECT_EQ (describe (bench.mc->instrumentList),
               (std::vector<std::string> { "|brass/horns/horn in f|horn in f|hornInF_v3|||1|2.05", "|woodwinds/flute| flute |flute_v2|||0|0" }));
    // a part without its subfolder would be unpacked into the group folder itself: left out
    EXPECT_EQ (describe (bench.mc->bigInstrumentList),
               (std::vector<std::string> { "|strings/grand choir|grand choir|grandChoir|1|sounds|0|2.1" }));
    // the empty middle path and the missing web line leave those chunks without a place or an address
    EXPECT_EQ (describe (bench.mc->chunkList), (std::vector<std::string> { "https://cdn.example/files|g/one|a.chunk|h48||true|2|2.2" }));
    EXPECT_EQ (bench.mc->pendingLogEntries.size(), 3) << bench.mc->pendingLogEntries.joinIntoString ("");
}

TEST (ListReader, ChunkWebLineTokens)
{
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
        for (const auto& name : c.missing)
            lists.erase (name);
        bench.write (lists);

        EXPECT_FALSE (c.chunks ? readChunkformats (bench.mc.get()) : readFile5formats (bench.mc.get()));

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
    lists["/all_instrument_pathes.txt"] = "ok/one\n../x\n/abs/x\n\nok/five\nok/six\nok/seven\nok/eight\n";
    lists["/all_instruments.txt"] = "one\ntwo\nthree\nfour\nfive\nsix\n../../seven\neight\n";
    lists["/all_instruments_web.txt"] = "w1\nw2\nw3\nw4\nw5\nw6\nw7\nw8\n";
    lists["/all_instruments_where.txt"] = "0\n0\n0\n0\n5\n-1\n1\n2\n";
    lists["/all_instruments_last_changed.txt"] = "2\n2\n2\n2\n2\n2\n2\n2\n";
    lists["/all_instrument_multipathes.txt"] = "big/a\nbig/b\nbig/c\n";
    lists["/all_instruments_multi.txt"] = "a\nb\nc\n";
    lists["/all_instruments_multi_web.txt"] = "wa\nwb\nwc\n";
    lists["/all_instruments_multi_index.txt"] = "1\n/1\n3\n";
    lists["/all_instruments_multi_type.txt"] = "../sounds\nsounds\nsounds\n";
    lists["/all_instruments_multi_where.txt"] = "0\n0\n0\n";
    lists["/all_instruments_multi_last_changed.txt"] = "2\n2\n2\n";
    lists["/all_chunk_pathes.txt"] = "../x\nok/two\nok/three\nok/four\n";
    lists["/all_chunk_files.txt"] = "one.chunk\n../../evil.chunk\nthree.chunk\nfour.chunk\n";
    lists["/all_chunk_files_where.txt"] = "0\n0\n3\n1\n";
    lists["/all_chunk_files_web.txt"] = "https://cdn.example/files h1\nhttps://cdn.example/files h2\nhttps://cdn.example/files h3\nhttps://cdn.example/files h4\n";
    bench.write (lists);

    ASSERT_TRUE (readFile5formats (bench.mc.get()));
    ASSERT_TRUE (readChunkformats (bench.mc.get()));

    std::vector<std::string> kept;
    for (const auto* list : { &bench.mc->instrumentList, &bench.mc->bigInstrumentList, &bench.mc->chunkList })
        for (const auto& e : *list)
            kept.push_back ((e.groupPath + "|" + e.itemName).toStdString());
    EXPECT_EQ (kept, (std::vector<std::string> { "ok/one|one", "ok/eight|eight", "big/c|c", "ok/four|four.chunk" }));

    const auto notes = bench.mc->pendingLogEntries.joinIntoString ("");
    EXPECT_EQ (bench.mc->pendingLogEntries.size(), 11) << notes;
    for (auto* value : { "../x", "/abs/x", "../../seven", "../sounds", "/1", "../../evil.chunk" })
        EXPECT_TRUE (notes.contains (value)) << value << " in " << notes;
}
