// A hostile catalogue through a whole update: entries whose values would reach outside their own folder,
// overflow a number or name no version are left out, and the user's library comes out exact.
#include "TestSupport.h"

using namespace vmtest;

namespace
{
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
    const auto base = splitWebLineTokens (splitListLines (webList)[0])[0];
    ASSERT_TRUE (base.startsWith ("http://127.0.0.1:"));

    struct Chunk
    {
        juce::String group, name, webLine;
    };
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
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            180000))
        << mc.stepLabel1.getText() << " | phase " << mc.installPhase;

    expectSameTree (demo.expectedTree ("2.2", false), library);
    EXPECT_TRUE (parent.file.getChildFile ("velMarine2 Standard").isDirectory());
    EXPECT_EQ (parent.file.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    for (const auto& r : demo.server.requests())
        EXPECT_FALSE (juce::String (r.path).containsIgnoreCase ("odd")) << r.path;
    // nine are left out; "nan" is no leading number and reads as version 0, which nothing fetches
    juce::MemoryBlock paths;
    lists.getChildFile ("all_instrument_pathes.txt").loadFileAsData (paths);
    EXPECT_EQ (mc.instrumentList.size(), (size_t) splitListLines (paths).size() - 9);
    for (const auto& e : mc.instrumentList)
        if (e.itemName == "nan version")
        {
            EXPECT_EQ (e.lastChanged, 0.0);
        }
}
