// The check of an installed library against its release's contents file: lstat only, folder by folder from
// the library down, so that neither a link the user made nor a file the contents don't name is ever read.
#include "LibraryCheck.h"

#include "FileHashes.h"

#include <sys/stat.h>

#include <map>

#include "BelowTheWindow.h"

namespace
{
// Compares each file the contents name with what is on disk and gathers the faults under the
// release item that places the file. For each path the folders above it are judged first, then the
// file's type and size, and its hash only in a thorough check. As faults are keyed by item, many
// damaged files of one item lead to a single fetch. The result then becomes either the set of
// items to fetch or the text for the user; nothing on disk is changed.
enum class FolderState
{
    folder,
    missing,
    link,
    notAFolder
};

// An empty string stands for a real folder; faultOnTheWay and checkLibraryFiles both read an empty
// reason as "no fault".
juce::String folderFault (FolderState state, const juce::String& folder)
{
    switch (state)
    {
        case FolderState::missing: return "missing (" + folder + " is missing)";
        case FolderState::link: return "a symbolic link is on the way (" + folder + ")";
        case FolderState::notAFolder: return "missing (" + folder + " is not a folder)";
        case FolderState::folder: break;
    }
    return {};
}

/** Looks at each folder on the way once: 10,000 chunks in a few hundred groups cost a few hundred lstat calls more. */
class FolderWalk
{
public:
    explicit FolderWalk (const juce::String& libraryPath) : library (libraryPath) {}

    /** Empty when every folder from the library down to the file's is a real folder, else why not. */
    juce::String faultOnTheWay (const juce::String& relativePath)
    {
        // For "a/b/c" this looks at "a", then "a/b", and leaves "c" to the caller; a path without
        // a slash has no folder to look at. The outermost folder must come first, because lstat
        // doesn't follow a link in the last part of a path but does follow those before it.
        for (int slash = relativePath.indexOfChar ('/'); slash >= 0; slash = relativePath.indexOfChar (slash + 1, '/'))
        {
            const auto folder = relativePath.substring (0, slash);
            const auto state = stateOf (folder);
            if (state != FolderState::folder)
                return folderFault (state, folder);
        }
        return {};
    }

private:
    FolderState stateOf (const juce::String& folder)
    {
        const auto known = states.find (folder);
        if (known != states.end())
            return known->second;
        struct stat info
        {
        };
        FolderState state = FolderState::folder;
        // Any failure of lstat counts as missing, one for lack of permission included.
        if (::lstat ((library + "/" + folder).toRawUTF8(), &info) != 0)
            state = FolderState::missing;
        else if (S_ISLNK (info.st_mode))
            state = FolderState::link;
        else if (! S_ISDIR (info.st_mode))
            state = FolderState::notAFolder;
        states.emplace (folder, state);
        return state;
    }

    const juce::String library;
    // Never refreshed, so a walk serves one check only; checkLibraryFiles makes a new one each
    // time.
    std::map<juce::String, FolderState> states;
};
} // namespace

// Adds up the sizes the release states, not those on disk, so the sum is what bytesChecked grows
// by in a check that runs to its end.
juce::int64 bytesToCheck (const LibraryContents& contents)
{
    juce::int64 total = 0;
    for (const auto& [path, file] : contents.files)
        total += file.size;
    return total;
}

LibraryCheckResult checkLibraryFiles (const juce::File& library, const LibraryContents& contents, CheckDepth depth,
                                      const std::function<bool()>& shouldStop, std::atomic<juce::int64>* bytesChecked)
{
    LibraryCheckResult result;
    const auto libraryPath = library.getFullPathName();
    FolderWalk walk (libraryPath);
    for (const auto& [path, expected] : contents.files)
    {
        if (shouldStop != nullptr && shouldStop())
        {
            result.cancelled = true;
            break;
        }
        ++result.filesChecked;
        // A fault in a folder settles the matter: the file itself is then not looked at, as its
        // path could lead through a link.
        juce::String why = walk.faultOnTheWay (path);
        if (why.isEmpty())
        {
            struct stat info
            {
            };
            const auto full = libraryPath + "/" + path;
            if (::lstat (full.toRawUTF8(), &info) != 0)
                why = "missing";
            else if (S_ISLNK (info.st_mode))
                why = "a symbolic link stands in its place";
            else if (! S_ISREG (info.st_mode))
                why = "not a file";
            else if ((juce::int64) info.st_size != expected.size)
                why = "has " + juce::String ((juce::int64) info.st_size) + " bytes, the release has " + juce::String (expected.size);
            else if (depth == CheckDepth::thorough)
            {
                // Reached only when the size already matches, so a file of the wrong size is
                // reported without being read.
                const auto hash = sha256OfFile (juce::File (full));
                // An empty hash can also mean that the hashing was stopped. Without this question
                // a stopped check would report an intact file as unreadable and have its item
                // fetched again.
                if (hash.isEmpty() && shouldStop != nullptr && shouldStop())
                {
                    result.cancelled = true;
                    break;
                }
                if (hash.isEmpty())
                    why = "can't be read";
                else if (hash != expected.sha256)
                    why = "holds other bytes than the release";
            }
        }
        // Faulty and missing files count with their full size too, else the progress would end
        // short of the total. Relaxed order is enough for a number that is only shown.
        if (bytesChecked != nullptr)
            bytesChecked->fetch_add (expected.size, std::memory_order_relaxed);
        if (why.isEmpty())
            continue;
        // The first fault of an item creates its entry and a reason is added at once, so no item
        // in the result is without one.
        auto& item = result.items[expected.item];
        item.kind = expected.kind;
        item.reasons.add (path + ": " + why);
    }
    return result;
}

std::set<juce::String> itemsToFetch (const LibraryCheckResult& result)
{
    std::set<juce::String> items;
    for (const auto& [item, why] : result.items)
        items.insert (item);
    return items;
}

juce::String describeCheckResult (const LibraryCheckResult& result, CheckDepth depth, int maxNamed)
{
    // Has to come before the test for no items: a check stopped early may have found nothing yet
    // and would read as complete.
    if (result.cancelled)
        return "The check was stopped before its end.";
    if (result.items.empty())
        return depth == CheckDepth::thorough ? "velMarine is complete: every file is as the release has it."
                                             : "velMarine is complete: every file is there with its size.";
    const auto count = (int) result.items.size();
    juce::String text;
    text << count << (count == 1 ? " item is" : " items are") << " missing or damaged:";
    int named = 0;
    for (const auto& [item, why] : result.items)
    {
        // With 7 items and maxNamed 5, five are named and the sixth round writes "... and 2 more";
        // with exactly 5 that line doesn't appear.
        if (named++ == maxNamed)
        {
            text << "\n... and " << (count - maxNamed) << " more";
            break;
        }
        text << "\n"
             << why.reasons[0];
        if (why.reasons.size() > 1)
            text << " (and " << (why.reasons.size() - 1) << " more files of its " << releaseItemKindName (why.kind) << ")";
    }
    return text;
}
