// The room a new installation's rest needs on its volume, by the sizes its release names, and the words
// that tell the user how much to free.
#include "RoomOnDisk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "BelowTheWindow.h"

namespace
{
/** The nearest folder of path that exists: the working folder isn't made before the run's first tick. */
juce::File nearestExisting (juce::File folder)
{
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return folder;
}

juce::int64 volumeBlockSize (const juce::File& folder)
{
    struct statvfs info
    {
    };
    if (::statvfs (nearestExisting (folder).getFullPathName().toRawUTF8(), &info) != 0 || info.f_frsize == 0)
        return 4096;
    return (juce::int64) info.f_frsize;
}

/** The size of the regular file at path, without following a link; 0 for anything else. */
juce::int64 sizeOfFileAt (const juce::String& path)
{
    struct stat info
    {
    };
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return 0;
    return (juce::int64) info.st_size;
}
} // namespace

juce::int64 bytesFreeForTheRun (const RunVolume& volume)
{
    if (volume.freeSpaceOverride >= 0)
        return volume.freeSpaceOverride;
    return juce::File (volume.workingFolder).getBytesFreeOnVolume();
}

bool canWeighRoom (const RunRemainder& rest)
{
    return ! rest.isUpdate && rest.manifest != nullptr && rest.contents != nullptr;
}

juce::int64 bytesTheRestNeeds (const RunRemainder& rest)
{
    if (! canWeighRoom (rest))
        return -1;
    const auto* manifest = rest.manifest.get();
    const auto* contents = rest.contents.get();

    const auto& workingFolder = rest.volume.workingFolder;
    const auto block = volumeBlockSize (juce::File (workingFolder));
    const auto onBlocks = [block] (juce::int64 bytes)
    {
        return (bytes + block - 1) / block * block;
    };

    std::unordered_set<juce::String> itemsToFetch;
    std::vector<juce::int64> archives;
    juce::int64 lines = 0;
    const auto workingBytes = (juce::int64) workingFolder.getNumBytesAsUTF8();
    for (const auto& [item, archive, kind, e] : rest.items)
    {
        const auto file = manifest->files.find (item);
        if (file == manifest->files.end())
            continue;
        itemsToFetch.insert (item);
        if (archive)
            archives.push_back (onBlocks (file->second.size));
        // its note among the placed items, and its log lines: where it comes from and where it goes
        if (e != nullptr)
            lines += (juce::int64) placedItemLine (kind, *e).getNumBytesAsUTF8() + 1 + 2 * (workingBytes + (juce::int64) item.getNumBytesAsUTF8()) + 128;
    }

    // What the items place, less what already stands at the files' names (a continued run's chunks in place).
    juce::int64 placed = 0;
    for (const auto& [path, file] : contents->files)
        if (itemsToFetch.count (file.item) > 0)
            placed += juce::jmax ((juce::int64) 0, onBlocks (file.size) - onBlocks (sizeOfFileAt (workingFolder + "/" + path)));

    // An archive lies on the disk beside the files it places until they are placed; at most the one at its turn
    // and those fetched ahead of it lie there at once.
    std::sort (archives.begin(), archives.end(), std::greater<>());
    juce::int64 inFlight = 0;
    for (size_t i = 0; i < archives.size() && i < (size_t) rest.archivesAtOnce; ++i)
        inFlight += archives[i];
    return placed + inFlight + lines;
}

juce::int64 releaseBytesToFetch (const RunRemainder& rest)
{
    const auto* manifest = rest.manifest.get();
    if (manifest == nullptr)
        return 0;
    juce::int64 total = 0;
    for (const auto& item : rest.items)
        if (const auto file = manifest->files.find (item.manifestPath); file != manifest->files.end())
            total += file->second.size;
    return total;
}

juce::String roomFigure (juce::int64 bytes)
{
    const auto upTo = [bytes] (double unit, int decimals)
    {
        const auto scale = std::pow (10.0, decimals);
        return juce::String (std::ceil ((double) bytes / unit * scale) / scale, decimals);
    };
    constexpr double mib = 1024.0 * 1024.0, gib = mib * 1024.0;
    if (bytes >= (juce::int64) gib)
        return upTo (gib, 2) + " GB";
    if (bytes >= (juce::int64) mib)
        return upTo (mib, 1) + " MB";
    return upTo (1024.0, 0) + " KB";
}

void checkRoomForTheRest (const RunVolume& volume, juce::int64 needed, InstallationLog& log, RunReporter& reporter)
{
    if (needed < 0)
        return;
    const auto free = bytesFreeForTheRun (volume);
    writeStringToDisk (log, "\nroom needed " + juce::String (needed) + " free " + juce::String (free));
    if (free >= needed)
        return;
    reporter.note ("Not enough disk space in \n" + juce::File (volume.workingFolder).getParentDirectory().getFullPathName()
                       + ".\nThe rest of the installation needs " + roomFigure (needed) + ".",
                   "Found " + roomFigure (free) + ". \nNevertheless continuing....");
}

juce::String roomToMake (const RunRemainder& rest, InstallationLog& log)
{
    const auto needed = bytesTheRestNeeds (rest);
    const auto where = "on the volume of " + rest.volume.workingFolder + ".";
    if (needed < 0)
        return "Please make room " + where;
    const auto more = needed - bytesFreeForTheRun (rest.volume);
    writeStringToDisk (log, "\nroom needed " + juce::String (needed) + " more " + juce::String (more));
    if (more <= 0)
        return "Please make room " + where;
    return "The rest of the installation needs " + roomFigure (more) + " more free space " + where;
}
