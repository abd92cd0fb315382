// From a library folder to the items of a release: the main package, one instrument or the parts of a
// big instrument per group, a chunk per sound file; and the description file that overrides the defaults.
#include "WorkingFolderNames.h"
#include "Publish.h"
#include "StartupChecks.h"

#include <algorithm>

namespace publish
{
// Turns a library folder into a plan without writing anything: planRelease collects the main
// package's entries and sends "data/groups" to planGroups, which descends until planGroup can make
// chunks, an instrument or parts of a folder. The settings steer names, server folders and sizes,
// so readDescription has to fill them before the planning starts. Whatever has no known place
// stops the plan with an error instead of being skipped. Children and archive entries are sorted
// by their bytes, so that an equal folder gives an equal plan.
const char* const serverFolderNames[3] = { "Wq7Hd4Lm", "Rz8pYc5V", "testFiles" };
// The final slash makes this a folder entry for writeDeterministicZip and lets names be appended
// directly.
const char* const mainPackageRoot = "velMarine2Arm64/";

namespace
{
// What the main package may hold at the top of the library and in "data"; the installer places nothing else.
const juce::StringArray mainPackageItems { "#read me.pdf", "algorithmic orchestration", "changes.rtf", "velMarine learn.htm",
                                           "velMarine Version.rtf", "data", "docs", "Sonator_maxmsp", "Arranger_maxmsp",
                                           "Sonator_standalone", "Arranger_standalone", "install Sonator plugins.dmg" };
// "groups" is allowed here, but its content becomes items of its own and not entries of the main
// package.
const juce::StringArray mainPackageDataItems { "common_data", "graphics", "html", "groups" };

// Drops the first character of the shared name. The index isn't checked; isInstrumentSubfolder
// passes 0 to 6.
juce::String subfolderName (int index)
{
    return juce::String (bigInstrumentSubfolders[index]).substring (1);
}

// Compares the name alone, case included; whether it is a real folder is for the caller to check.
bool isInstrumentSubfolder (const juce::String& name)
{
    for (int i = 0; i < 7; ++i)
        if (name == subfolderName (i))
            return true;
    return false;
}

// The file system promises no order, so names are compared as UTF-8 bytes, independent of the
// locale: "B" comes before "a". Links are listed, which lets the callers refuse them.
std::vector<juce::File> sortedChildren (const juce::File& folder)
{
    const auto found = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    std::vector<juce::File> children (found.begin(), found.end());
    std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
               {
                   return a.getFileName().toStdString() < b.getFileName().toStdString();
               });
    return children;
}

// A folder's path is the beginning of its content's paths, so "Volumes/" sorts before "Volumes/c/"
// and each folder entry precedes what lies in it.
bool byPath (const ArchiveEntry& a, const ArchiveEntry& b)
{
    return a.path.toStdString() < b.path.toStdString();
}

// A file or a folder with everything below it, under an archive prefix; links are refused, as an
// installation never makes one from a published archive.
juce::Result addTree (const juce::File& item, const juce::String& archivePath, std::vector<ArchiveEntry>& entries, juce::int64* bytes = nullptr)
{
    // Tested before isDirectory, which would follow the link and take its target for a folder.
    if (item.isSymbolicLink())
        return juce::Result::fail ("a link can't be published: " + item.getFullPathName());
    if (! item.isDirectory())
    {
        entries.push_back ({ archivePath, item });
        if (bytes != nullptr)
            *bytes += item.getSize();
        return juce::Result::ok();
    }
    // The folder gets an entry of its own, so an empty one is kept too.
    entries.push_back ({ archivePath + "/", {} });
    for (const auto& child : sortedChildren (item))
        if (auto r = addTree (child, archivePath + "/" + child.getFileName(), entries, bytes); r.failed())
            return r;
    return juce::Result::ok();
}

// Walks the tree with addTree just for the sum, so "x" is never seen. A link ends the count early;
// planGroup later runs addTree for real over the same tree and reports it.
juce::int64 treeBytes (const juce::File& item)
{
    std::vector<ArchiveEntry> ignored;
    juce::int64 bytes = 0;
    addTree (item, "x", ignored, &bytes);
    return bytes;
}

// Appends a group's items to the plan: one chunk per sound file, then one instrument or a series
// of parts from the other subfolders. A group with nothing but sounds gives chunks only.
juce::Result planGroup (const juce::File& group, const juce::String& groupPath, const PublishSettings& settings, ReleasePlan& plan)
{
    // The fields that this group's items share; each item copies them and changes its own. Without
    // a setting, the server folder is 0 and the name is the folder's.
    file5formats base;
    base.groupPath = groupPath;
    base.where = settings.whereOfGroup.count (groupPath) > 0 ? settings.whereOfGroup.at (groupPath) : 0;
    base.itemName = settings.nameOfGroup.count (groupPath) > 0 ? settings.nameOfGroup.at (groupPath) : group.getFileName();

    std::vector<juce::File> subfolders;
    juce::int64 bytes = 0;
    for (const auto& child : sortedChildren (group))
    {
        const auto name = child.getFileName();
        // planGroups went by the name alone, so a file or link called "sounds" gets this far and
        // is refused in the last branch.
        if (name == "sounds" && child.isDirectory() && ! child.isSymbolicLink())
        {
            for (const auto& sound : sortedChildren (child))
            {
                if (sound.isDirectory() || sound.isSymbolicLink())
                    return juce::Result::fail ("only chunk files can lie in a sounds folder: " + sound.getFullPathName());
                PlannedItem chunk;
                chunk.kind = PlannedItem::Kind::chunk;
                chunk.entry = base;
                // The file name tells the chunks of a group apart in identity(), where the group
                // path is the same for all of them.
                chunk.entry.itemName = sound.getFileName();
                chunk.entry.partType = "true";
                chunk.chunkFile = sound;
                plan.items.push_back (std::move (chunk));
            }
        }
        else if (isInstrumentSubfolder (name) && child.isDirectory() && ! child.isSymbolicLink())
        {
            subfolders.push_back (child);
            // Only instrument subfolders count towards the big limit, not the sounds.
            bytes += treeBytes (child);
        }
        else
        {
            return juce::Result::fail ("an installation never places this in a group: " + child.getFullPathName());
        }
    }
    if (subfolders.empty())
        return juce::Result::ok();

    // A choice in the settings wins in both directions; otherwise only a size above the limit
    // makes it big. With a limit of 1000 bytes, 1000 stays one archive and 1001 is cut into parts.
    const bool big = settings.bigOfGroup.count (groupPath) > 0 ? settings.bigOfGroup.at (groupPath) : bytes > settings.bigInstrumentBytes;
    if (! big)
    {
        PlannedItem item;
        item.entry = base;
        // addTree starts at each subfolder, so the folders above it need entries of their own:
        // these two and the instrument's, which the sort moves to its place.
        item.archive = { { "Volumes/", {} }, { "Volumes/c/", {} } };
        for (const auto& sub : subfolders)
            if (auto r = addTree (sub, "Volumes/c/" + base.itemName + "/" + sub.getFileName(), item.archive); r.failed())
                return r;
        item.archive.push_back ({ "Volumes/c/" + base.itemName + "/", {} });
        std::sort (item.archive.begin(), item.archive.end(), byPath);
        plan.items.push_back (std::move (item));
        return juce::Result::ok();
    }

    // A big instrument: each subfolder cut into parts of whole top-level items, in name order.
    for (const auto& sub : subfolders)
    {
        // Without children there would be no part to carry the folder, while a single archive can
        // hold it as an empty entry.
        const auto children = sortedChildren (sub);
        if (children.empty())
            return juce::Result::fail ("an empty folder of a big instrument is never installed: " + sub.getFullPathName());
        PlannedItem part;
        juce::int64 partSize = 0;
        // Closes the collected part: numbers it, puts its paths under its folder, sorts them, adds
        // it to the plan and starts an empty one.
        const auto finishPart = [&]
        {
            part.kind = PlannedItem::Kind::part;
            part.entry = base;
            part.entry.partType = sub.getFileName();
            // Counts the parts already planned for this group and subfolder, so numbers begin at 1
            // in each subfolder. It must run before the push_back below, or the part would count
            // itself.
            part.entry.partIndex = juce::String (1 + (int) std::count_if (plan.items.begin(), plan.items.end(), [&] (const PlannedItem& p)
                                                                          {
                                                                              return p.kind == PlannedItem::Kind::part && p.entry.groupPath == groupPath
                                                                                     && p.entry.partType == sub.getFileName();
                                                                          }));
            // The second part of a subfolder "x" unpacks to "Volumes/c/x2/". publishRelease builds
            // the same prefix to read the names in an older part, so both must change together.
            const auto prefix = "Volumes/c/" + part.entry.partType + part.entry.partIndex;
            // Done before the three folder entries are added, as those already hold their full
            // paths.
            for (auto& e : part.archive)
                e.path = prefix + "/" + e.path;
            part.archive.push_back ({ "Volumes/", {} });
            part.archive.push_back ({ "Volumes/c/", {} });
            part.archive.push_back ({ prefix + "/", {} });
            std::sort (part.archive.begin(), part.archive.end(), byPath);
            plan.items.push_back (std::move (part));
            part = {};
            partSize = 0;
        };
        for (const auto& child : children)
        {
            const auto size = treeBytes (child);
            // With a limit of 100, items of 60, 50, 30 and 120 give parts of 60, 80 and 120: an
            // item is never split, so one above the limit gets a part to itself. The test for an
            // empty part keeps such an item from leaving an empty part before it.
            if (! part.archive.empty() && partSize + size > settings.partBytes)
                finishPart();
            if (auto r = addTree (child, child.getFileName(), part.archive); r.failed())
                return r;
            // Top-level names only, folders with a slash: notePartsAnUpdateCantMend compares them
            // with the previous release's and treats folders differently.
            part.placedPaths.add (child.getFileName() + (child.isDirectory() ? "/" : ""));
            partSize += size;
        }
        // The last part is still open here, and never empty, as the loop has just added a child.
        finishPart();
    }
    return juce::Result::ok();
}

// Descends to the groups, building the path that names them in the settings and the lists: "a",
// then "a/b". A folder is either a group or holds only folders.
juce::Result planGroups (const juce::File& folder, const juce::String& path, const PublishSettings& settings, ReleasePlan& plan)
{
    const auto children = sortedChildren (folder);
    bool isGroup = false;
    // One matching name is enough; planGroup then refuses the children that don't belong, so a
    // group can't hold another group.
    for (const auto& child : children)
        isGroup = isGroup || child.getFileName() == "sounds" || isInstrumentSubfolder (child.getFileName());
    if (isGroup)
        return planGroup (folder, path, settings, plan);
    if (children.empty())
        return juce::Result::fail ("an installation never makes an empty folder here: " + folder.getFullPathName());

    for (const auto& child : children)
    {
        // Refusing links before the recursion also keeps it from running in circles.
        if (! child.isDirectory() || child.isSymbolicLink())
            return juce::Result::fail ("an installation never places a file here: " + child.getFullPathName());
        if (auto r = planGroups (child, path.isEmpty() ? child.getFileName() : path + "/" + child.getFileName(), settings, plan); r.failed())
            return r;
    }
    return juce::Result::ok();
}
} // namespace

// Replaces the plan once the library folder is found. After a failure the plan may be half filled
// and must not be used.
juce::Result planRelease (const juce::File& libraryFolder, const PublishSettings& settings, ReleasePlan& plan)
{
    if (! libraryFolder.isDirectory())
        return juce::Result::fail ("no library folder at " + libraryFolder.getFullPathName());

    plan = {};
    const juce::String root (mainPackageRoot);
    plan.mainPackage.push_back ({ root, {} });
    for (const auto& child : sortedChildren (libraryFolder))
    {
        const auto name = child.getFileName();
        // Only unexpected names are errors; an item of the list that is absent goes unreported.
        if (! mainPackageItems.contains (name))
            return juce::Result::fail ("an installation never places this at the top of a library: " + child.getFullPathName());
        if (name != "data")
        {
            if (auto r = addTree (child, root + name, plan.mainPackage); r.failed())
                return r;
            continue;
        }
        plan.mainPackage.push_back ({ root + "data/", {} });
        for (const auto& item : sortedChildren (child))
        {
            if (! mainPackageDataItems.contains (item.getFileName()) || ! item.isDirectory())
                return juce::Result::fail ("an installation never places this in the data folder: " + item.getFullPathName());
            if (item.getFileName() == "groups")
            {
                if (auto r = planGroups (item, {}, settings, plan); r.failed())
                    return r;
            }
            else if (auto r = addTree (item, root + "data/" + item.getFileName(), plan.mainPackage); r.failed())
                return r;
        }
    }
    // Children were sorted folder by folder, which differs from the order of whole paths: a folder
    // "a" gives "a/" and "a/x" before a file "a-b", but '-' sorts before '/', so "a-b" moves to
    // the front.
    std::sort (plan.mainPackage.begin(), plan.mainPackage.end(), byPath);

    return juce::Result::ok();
}

// Changes only the settings that the file names; of two lines for the same group the later wins.
// Lines before a bad one have already taken effect when it fails. A path that matches no group is
// accepted and has no effect.
juce::Result readDescription (const juce::File& file, PublishSettings& settings)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("no description file at " + file.getFullPathName());

    // One choice per line, its fields separated by tabs (group paths hold blanks); # starts a comment line.
    int lineNumber = 0;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        // Counted before blank lines and comments are skipped, so that the number in an error is
        // the one an editor shows.
        ++lineNumber;
        // Two tabs in a row make an empty field, so aligning columns with extra tabs changes the
        // field count and the line is refused.
        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
        if (line.trim().isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto& key = fields[0];
        const auto bad = [&]
        {
            return juce::Result::fail (file.getFileName() + " line " + juce::String (lineNumber) + " can't be read: " + line);
        };
        int where = 0;
        // Each branch tests key, field count and value together, so a known key with a bad value
        // falls through to bad() just like an unknown one. "where" takes 0 to 2 because it becomes
        // an index into serverFolderNames.
        if (key == "big-instrument-bytes" && fields.size() == 2 && fields[1].containsOnly ("0123456789"))
            settings.bigInstrumentBytes = fields[1].getLargeIntValue();
        else if (key == "part-bytes" && fields.size() == 2 && fields[1].containsOnly ("0123456789"))
            settings.partBytes = fields[1].getLargeIntValue();
        else if (key == "where" && fields.size() == 3 && readListInteger (fields[2], where) && where >= 0 && where <= 2)
            settings.whereOfGroup[fields[1]] = where;
        else if ((key == "big" || key == "instrument") && fields.size() == 2)
            settings.bigOfGroup[fields[1]] = key == "big";
        else if (key == "name" && fields.size() == 3 && isSafePathComponent (fields[2]))
            settings.nameOfGroup[fields[1]] = fields[2];
        else if (key == "installer-version" && fields.size() == 2 && isInstallerVersionToken (fields[1]))
            settings.installerVersion = fields[1];
        else if (key == "update-permission" && fields.size() == 2)
            settings.updatePermission = fields[1];
        else
            return bad();
    }
    return juce::Result::ok();
}
} // namespace publish
