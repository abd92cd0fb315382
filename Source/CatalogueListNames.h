// The eighteen catalogue list files: one per column of the three lists, with the message that names
// one the server lacks, and the orders in which a run fetches and checks them, as index arrays that the
// compiler checks to hold every column of their set once.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

/** The columns of the instrument, big-instrument and chunk lists; each is one list file. */
enum ListColumn : int
{
    instPaths,
    instNames,
    instWeb,
    instWhere,
    instLastChanged,
    bigPaths,
    bigNames,
    bigWeb,
    bigIndex,
    bigType,
    bigWhere,
    bigLastChanged,
    chunkPaths,
    chunkNames,
    chunkWeb,
    chunkExist,
    chunkWhere,
    chunkLastChanged,
    listColumnCount
};

struct ListFileName
{
    const char* name; // in the server's list folder and in the working folder, with its leading "/"
    const char* missingMessage;
};

/** Indexed by ListColumn. */
constexpr std::array<ListFileName, listColumnCount> listFiles { {
    { "/all_instrument_pathes.txt", "Couldn't find pathesOfInstrumentsFile\nCancelled" },
    { "/all_instruments.txt", "Couldn't find InstrumentsFile\nCancelled" },
    { "/all_instruments_web.txt", "Couldn't find webInstrumentsFile\nCancelled" },
    { "/all_instruments_where.txt", "Couldn't find InstrumentsFile_where\nCancelled" },
    { "/all_instruments_last_changed.txt", "Couldn't find InstrumentsFile_lastchanged\nCancelled" },
    { "/all_instrument_multipathes.txt", "Couldn't find pathesOfBigInstrumentsFile\nCancelled" },
    { "/all_instruments_multi.txt", "Couldn't find BigInstrumentsFile\nCancelled" },
    { "/all_instruments_multi_web.txt", "Couldn't find webBigInstrumentsFile\nCancelled" },
    { "/all_instruments_multi_index.txt", "Couldn't find indexBigInstrumentsFile\nCancelled" },
    { "/all_instruments_multi_type.txt", "Couldn't find typeBigInstrumentsFile\nCancelled" },
    { "/all_instruments_multi_where.txt", "Couldn't find BigInstrumentsFile_where\nCancelled" },
    { "/all_instruments_multi_last_changed.txt", "Couldn't find BigInstrumentsFile_lastchanged\nCancelled" },
    { "/all_chunk_pathes.txt", "Couldn't find pathesOfChunk_Files\nCancelled" },
    { "/all_chunk_files.txt", "Couldn't find Chunk_Filenames\nCancelled" },
    { "/all_chunk_files_web.txt", "Couldn't find Chunk_File_webnames\nCancelled" },
    { "/all_chunk_files_exist.txt", "Couldn't find Chunk_Files_exist\nCancelled" },
    { "/all_chunk_files_where.txt", "Couldn't find Chunk_Files_where\nCancelled" },
    { "/all_chunk_files_last_changed.txt", "Couldn't find Chunk_Files_last_changed\nCancelled" },
} };

/** The instrument set (instruments and big instruments) and the chunk set, in the order the server is asked. */
constexpr std::array<ListColumn, 12> instrumentFetchOrder { bigPaths, instPaths, instWeb, instWhere, instLastChanged, instNames,
                                                            bigNames, bigWeb, bigIndex, bigType, bigWhere, bigLastChanged };
constexpr std::array<ListColumn, 6> chunkFetchOrder { chunkNames, chunkPaths, chunkWeb, chunkExist, chunkWhere, chunkLastChanged };

/** The order a set is checked in before it is read: the first missing file in it names the message. */
constexpr std::array<ListColumn, 12> instrumentCheckOrder { bigWhere, bigLastChanged, instWhere, instLastChanged, instPaths, instNames,
                                                            instWeb, bigPaths, bigNames, bigWeb, bigIndex, bigType };
constexpr std::array<ListColumn, 6> chunkCheckOrder { chunkPaths, chunkNames, chunkWeb, chunkExist, chunkWhere, chunkLastChanged };

/** The columns of each list in the order its entries are read. */
constexpr std::array<ListColumn, 5> instrumentColumns { instPaths, instNames, instWeb, instWhere, instLastChanged };
constexpr std::array<ListColumn, 7> bigInstrumentColumns { bigPaths, bigNames, bigWeb, bigIndex, bigType, bigWhere, bigLastChanged };
constexpr std::array<ListColumn, 6> chunkColumns { chunkPaths, chunkNames, chunkWeb, chunkExist, chunkWhere, chunkLastChanged };

/** The paths column of a column's list: every column of a list has as many lines as it. */
constexpr ListColumn pathsColumnOf (ListColumn column)
{
    return column < bigPaths ? instPaths : column < chunkPaths ? bigPaths
                                                               : chunkPaths;
}

/** The columns of a set, in an order of its own: fetch, check or read. */
template <size_t count>
std::vector<ListColumn> columnsOf (const std::array<ListColumn, count>& order)
{
    return { order.begin(), order.end() };
}

/** The list file names of a set in the given order. */
template <size_t count>
constexpr std::array<const char*, count> listFileNamesIn (const std::array<ListColumn, count>& order)
{
    std::array<const char*, count> names {};
    for (size_t i = 0; i < count; ++i)
        names[i] = listFiles[(size_t) order[i]].name;
    return names;
}

/** The list files in the order they are fetched: twelve for the instruments and big instruments, six for the chunks. */
constexpr auto instrumentListFileNames = listFileNamesIn (instrumentFetchOrder);
constexpr auto chunkListFileNames = listFileNamesIn (chunkFetchOrder);

namespace listOrderChecks
{
/** True when order holds each column of [first, first + count) exactly once. */
template <size_t count>
constexpr bool holdsEachOnce (const std::array<ListColumn, count>& order, ListColumn first)
{
    for (size_t c = 0; c < count; ++c)
    {
        int seen = 0;
        for (const auto column : order)
            seen += column == (ListColumn) ((int) first + (int) c) ? 1 : 0;
        if (seen != 1)
            return false;
    }
    return true;
}

template <size_t count>
constexpr bool allIn (const std::array<ListColumn, count>& columns, ListColumn paths)
{
    for (const auto column : columns)
        if (pathsColumnOf (column) != paths)
            return false;
    return columns[0] == paths; // a list is read from its paths column on
}

static_assert (holdsEachOnce (instrumentFetchOrder, instPaths) && holdsEachOnce (instrumentCheckOrder, instPaths));
static_assert (holdsEachOnce (chunkFetchOrder, chunkPaths) && holdsEachOnce (chunkCheckOrder, chunkPaths));
static_assert (holdsEachOnce (instrumentColumns, instPaths) && holdsEachOnce (bigInstrumentColumns, bigPaths)
               && holdsEachOnce (chunkColumns, chunkPaths));
static_assert (allIn (instrumentColumns, instPaths) && allIn (bigInstrumentColumns, bigPaths) && allIn (chunkColumns, chunkPaths));
} // namespace listOrderChecks
