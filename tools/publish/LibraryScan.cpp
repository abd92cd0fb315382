// From a library folder to the items of a release: the main package, one instrument or the parts of a
// big instrument per group, a chunk per sound file; and the description file that overrides the defaults.
#include "WorkingFolderNames.h"
#include "DiskNames.h"
#include "LibraryContents.h"
#include "Publish.h"
#include "VersionFile.h"

#include <sys/stat.h>

#include <algorithm>

namespace publish
{
namespace
{
// What the main package may hold at the top of the library and in "data"; the installer places nothing else.
const juce::StringArray mainPackageItems { "#read me.pdf", "algorithmic orchestration", "changes.rtf", "velMarine learn.htm",
                                           "velMarine Version.rtf", "data", "docs", "Sonator_maxmsp", "Arranger_maxmsp",
                                           "Sonator_standalone", "Arranger_standalone", "install Sonator plugins.dmg" };
const juce::StringArray mainPackageDataItems { "common_data", "graphics", "html", "groups" };

// The table's names carry one leading character that a folder's name on disk doesn't have, so it
// is cut off. The index must be from 0 to 6, as in the loop below.
juce::String subfolderName (int index)
{
    return juce::String (bigInstrumentSubfolders[index]).substring (1);
}

// The comparison is exact, case included: a folder spelt in another case is no instrument
// subfolder, and planGroup refuses it.
bool isInstrumentSubfolder (const juce::String& name)
{
    for (int i = 0; i < 7; ++i)
        if (name == subfolderName (i))
            return true;
    return false;
}

// The order is by the bytes of the UTF-8 names, not by the order the disk gives or by language.
// Archive entries, part cuts and part numbers all follow it, so the same library gives the same
// plan each time. Hidden files are listed as well, so the callers' checks see them too.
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

// A folder's path ends in a slash and is the start of every path inside it, so sorting puts "a/"
// ahead of "a/b" and each folder comes before its contents.
bool byPath (const ArchiveEntry& a, const ArchiveEntry& b)
{
    return a.path.toStdString() < b.path.toStdString();
}

// A name as a message shows it: a tab or a newline in it would cut the message's line, so control characters are escaped.
juce::String shownName (const juce::String& name)
{
    juce::String shown;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // A control character without a short form becomes two hex digits, so 0x07 is shown as
        // \x07. A backslash in the name stays as it is, so the result is for reading only and
        // can't be turned back into the name.
        const auto c = *p;
        if (c == '\t')
            shown << "\\t";
        else if (c == '\n')
            shown << "\\n";
        else if (c == '\r')
            shown << "\\r";
        else if (c < 0x20 || c == 0x7f)
            shown << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            shown << juce::String::charToString (c);
    }
    return shown;
}

// The spelling by which a "keep" line names a chunk: group Strings/Violin and item a1 give
// Strings/Violin/sounds/a1. leaveOutTwins compares it with those lines, so the two forms must stay
// the same.
juce::String chunkPath (const file5formats& e)
{
    return e.groupPath + "/sounds/" + e.itemName;
}

juce::String itemKindName (PlannedItem::Kind kind)
{
    return kind == PlannedItem::Kind::chunk ? "chunk" : kind == PlannedItem::Kind::part ? "part"
                                                                                        : "instrument";
}

// A file or a folder with everything below it, under an archive prefix; links are refused, as an
// installation never makes one from a published archive.
juce::Result addTree (const juce::File& item, const juce::String& archivePath, std::vector<ArchiveEntry>& entries, juce::int64* bytes = nullptr)
{
    // Tested before isDirectory, which follows a link and would let the walk leave the library or
    // go round in a circle.
    if (item.isSymbolicLink())
        return juce::Result::fail ("a link can't be published: " + item.getFullPathName());
    // The size is added to what the caller's counter already holds, so the caller must set it to
    // zero first.
    if (! item.isDirectory())
    {
        entries.push_back ({ archivePath, item });
        if (bytes != nullptr)
            *bytes += item.getSize();
        return juce::Result::ok();
    }
    // The slash at the end is what makes writeDeterministicZip write a folder and read no source.
    // The entry is added before the children are looked at, so an empty folder is kept too.
    entries.push_back ({ archivePath + "/", {} });
    for (const auto& child : sortedChildren (item))
        if (auto r = addTree (child, archivePath + "/" + child.getFileName(), entries, bytes); r.failed())
            return r;
    return juce::Result::ok();
}

// Runs the same walk as addTree and throws the entries away; "x" is a prefix nobody sees. The
// result can be dropped because the size only steers how a group is cut, and the later addTree for
// the archive reports what fails. Folders themselves count as 0 bytes.
juce::int64 treeBytes (const juce::File& item)
{
    std::vector<ArchiveEntry> ignored;
    juce::int64 bytes = 0;
    addTree (item, "x", ignored, &bytes);
    return bytes;
}

// Every item below the library by lstat, before anything is read: a FIFO, a socket or a device is never opened
// (reading a FIFO waits for a writer for ever), and every path is one the installer's check of a library reads.
juce::Result checkLibraryItems (const juce::File& folder, const juce::File& libraryFolder)
{
    for (const auto& child : sortedChildren (folder))
    {
        // Relative to the library and not to the folder being walked, so the length limit applies
        // to the whole path at any depth.
        const auto path = child.getRelativePathFrom (libraryFolder);
        struct stat info;
        // lstat looks at a link itself; stat would report what the link points to, and the test
        // below could never see one.
        if (::lstat (child.getFullPathName().toRawUTF8(), &info) != 0)
            return juce::Result::fail ("can't read " + shownName (path));
        if (S_ISLNK (info.st_mode))
            return juce::Result::fail ("a link can't be published: " + shownName (path));
        if (! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode))
            return juce::Result::fail ("neither a file nor a folder (a FIFO, a socket or a device), which can't be published: " + shownName (path));
        // The check has already failed at this point; the length is looked at again only to choose
        // the message that fits.
        if (! isLibraryContentsPath (path))
            return juce::Result::fail (path.getNumBytesAsUTF8() > (size_t) libraryPathMaxBytes
                                           ? "a path longer than the " + juce::String (libraryPathMaxBytes)
                                                 + " bytes the installer places in a library: " + shownName (path)
                                           : "a name with a control character or a backslash, which the installer refuses: " + shownName (path));
        // Links were refused above, so this goes down into real folders only and comes to an end.
        if (S_ISDIR (info.st_mode))
            if (auto r = checkLibraryItems (child, libraryFolder); r.failed())
                return r;
    }
    return juce::Result::ok();
}

// Plans one group folder: a chunk for each file in "sounds", then the instrument subfolders
// together as one instrument or cut into parts. Settings are looked up by group path and win over
// the defaults. After a failure the plan may already hold some of the group's items, so it must
// not be used.
juce::Result planGroup (const juce::File& group, const juce::String& groupPath, const PublishSettings& settings, ReleasePlan& plan)
{
    // The fields that the group's items share; each item starts from a copy. A chunk then replaces
    // the name with its file name, so a "name" line changes instruments and parts but no chunk.
    file5formats base;
    base.groupPath = groupPath;
    base.where = settings.whereOfGroup.count (groupPath) > 0 ? settings.whereOfGroup.at (groupPath) : 0;
    base.itemName = settings.nameOfGroup.count (groupPath) > 0 ? settings.nameOfGroup.at (groupPath) : group.getFileName();

    std::vector<juce::File> subfolders;
    juce::int64 bytes = 0;
    for (const auto& child : sortedChildren (group))
    {
        const auto name = child.getFileName();
        // A link or a plain file with this name fails the test, matches no other branch and is
        // refused at the end of the chain.
        if (name == "sounds" && child.isDirectory() && ! child.isSymbolicLink())
        {
            for (const auto& sound : sortedChildren (child))
            {
                if (sound.isDirectory() || sound.isSymbolicLink())
                    return juce::Result::fail ("only chunk files can lie in a sounds folder: " + sound.getFullPathName());
                // the server check refuses an empty file, and on a disk it is what a transfer that never came leaves
                if (sound.getSize() == 0)
                    return juce::Result::fail ("an empty file can't be a chunk: " + sound.getFullPathName());
                PlannedItem chunk;
                chunk.kind = PlannedItem::Kind::chunk;
                chunk.entry = base;
                chunk.entry.itemName = sound.getFileName();
                chunk.entry.partType = "true";
                chunk.chunkFile = sound;
                plan.items.push_back (std::move (chunk));
            }
        }
        else if (isInstrumentSubfolder (name) && child.isDirectory() && ! child.isSymbolicLink())
        {
            // Only collected here, since the choice between one instrument and parts needs the
            // size of all subfolders together. Files in "sounds" don't count towards it.
            subfolders.push_back (child);
            bytes += treeBytes (child);
        }
        else
        {
            return juce::Result::fail ("an installation never places this in a group: " + child.getFullPathName());
        }
    }
    // A group may hold chunks alone; it then gets no instrument item.
    if (subfolders.empty())
        return juce::Result::ok();

    // A "big" or "instrument" line decides whatever the size. Without one, the group must be
    // larger than the limit: exactly bigInstrumentBytes still makes one instrument.
    const bool big = settings.bigOfGroup.count (groupPath) > 0 ? settings.bigOfGroup.at (groupPath) : bytes > settings.bigInstrumentBytes;
    if (! big)
    {
        PlannedItem item;
        item.entry = base;
        // addTree writes entries from the given item downwards only, so the folders above it have
        // to be named by hand, here and after the loop. The sort then moves them to the front.
        item.archive = { { "Volumes/", {} }, { archiveLayout::instrumentRoot, {} } };
        for (const auto& sub : subfolders)
            if (auto r = addTree (sub, archiveLayout::instrumentRoot + base.itemName + "/" + sub.getFileName(), item.archive); r.failed())
                return r;
        item.archive.push_back ({ archiveLayout::instrumentRoot + base.itemName + "/", {} });
        std::sort (item.archive.begin(), item.archive.end(), byPath);
        plan.items.push_back (std::move (item));
        return juce::Result::ok();
    }

    // A big instrument: each subfolder cut into parts of whole top-level items, in name order.
    for (const auto& sub : subfolders)
    {
        const auto children = sortedChildren (sub);
        // Without this, the finishPart after the loop would add a part that places nothing.
        if (children.empty())
            return juce::Result::fail ("an empty folder of a big instrument is never installed: " + sub.getFullPathName());
        // The part being filled. Its archive paths stay relative to the subfolder until
        // finishPart, because the folder they go into carries a part number that is only given
        // there.
        PlannedItem part;
        juce::int64 partSize = 0;
        // Closes the current part: numbers it, puts its paths below its own folder, moves it into
        // the plan and leaves an empty part with size 0 for the next items.
        const auto finishPart = [&]
        {
            part.kind = PlannedItem::Kind::part;
            part.entry = base;
            part.entry.partType = sub.getFileName();
            // Counts the parts of this group and subfolder already in the plan, so it must run
            // before this one is added. The first part gets 1, a third gets 3, and each subfolder
            // starts again at 1.
            part.entry.partIndex = juce::String (1 + (int) std::count_if (plan.items.begin(), plan.items.end(), [&] (const PlannedItem& p)
                                                                          {
                                                                              return p.kind == PlannedItem::Kind::part && p.entry.groupPath == groupPath
                                                                                     && p.entry.partType == sub.getFileName();
                                                                          }));
            const auto prefix = archiveLayout::instrumentRoot + part.entry.partType + part.entry.partIndex;
            // Must come before the three folder entries are added, as those are full paths already
            // and would get the prefix a second time.
            for (auto& e : part.archive)
                e.path = prefix + "/" + e.path;
            part.archive.push_back ({ "Volumes/", {} });
            part.archive.push_back ({ archiveLayout::instrumentRoot, {} });
            part.archive.push_back ({ prefix + "/", {} });
            std::sort (part.archive.begin(), part.archive.end(), byPath);
            plan.items.push_back (std::move (part));
            part = {};
            partSize = 0;
        };
        for (const auto& child : children)
        {
            const auto size = treeBytes (child);
            // With partBytes at 100 and items of 60, 30 and 50, the first two make a part of 90
            // and the third, which would bring it to 140, starts the next. A total of exactly 100
            // still fits. An item is never cut, so one larger than the limit gets a part to
            // itself; the test for an empty archive keeps an empty part from being closed ahead of
            // it.
            if (! part.archive.empty() && partSize + size > settings.partBytes)
                finishPart();
            if (auto r = addTree (child, child.getFileName(), part.archive); r.failed())
                return r;
            // Only the top-level names, without the archive prefix and with a slash after a
            // folder.
            part.placedPaths.add (child.getFileName() + (child.isDirectory() ? "/" : ""));
            partSize += size;
        }
        // The loop closes a part only just before it adds another item, so the last part is still
        // open here and holds at least one.
        finishPart();
    }
    return juce::Result::ok();
}

// Walks down from the "groups" folder until it meets folders that are groups. path is the group
// path so far, relative to "groups" and empty at the top; settings and list entries use the same
// form.
juce::Result planGroups (const juce::File& folder, const juce::String& path, const PublishSettings& settings, ReleasePlan& plan)
{
    const auto children = sortedChildren (folder);
    bool isGroup = false;
    // One child with such a name is enough, whatever it is on disk. planGroup then refuses every
    // other child, so a group can't hold further groups.
    for (const auto& child : children)
        isGroup = isGroup || child.getFileName() == "sounds" || isInstrumentSubfolder (child.getFileName());
    if (isGroup)
        return planGroup (folder, path, settings, plan);
    if (children.empty())
        return juce::Result::fail ("an installation never makes an empty folder here: " + folder.getFullPathName());

    for (const auto& child : children)
    {
        if (! child.isDirectory() || child.isSymbolicLink())
            return juce::Result::fail ("an installation never places a file here: " + child.getFullPathName());
        // The first level gets no slash in front: Strings, then Strings/Violin.
        if (auto r = planGroups (child, path.isEmpty() ? child.getFileName() : path + "/" + child.getFileName(), settings, plan); r.failed())
            return r;
    }
    return juce::Result::ok();
}

// The installer's rules for a list entry, with a server name of the form the publisher gives, before anything is archived.
juce::Result checkEntries (const ReleasePlan& plan)
{
    for (const auto& item : plan.items)
    {
        // A copy, so the name set below stays out of the plan.
        auto e = item.entry;
        // The real hash is known only once the archive has been written. hashedName uses 16
        // characters of it whatever they are, so the length and form checked here are those of the
        // final name: "Violin Solo" gives "Violin_Solo-" and 16 hex characters.
        e.webName = hashedName (e.itemName, juce::String::repeatedString ("0", 64));
        if (const auto why = entryRejection (e, false, item.kind == PlannedItem::Kind::part); why.failed())
            return juce::Result::fail ("the installer would leave out " + itemKindName (item.kind) + " " + shownName (e.groupPath) + " "
                                       + shownName (e.itemName) + ": " + shownName (why.getErrorMessage()));
    }
    return juce::Result::ok();
}

// Groups or chunks that are one folder or file on a Mac's disk (names that differ only by case or Unicode form), by
// the installer's own comparison: a "keep" line of the description names the spelling to publish and its twins are
// left out; what still clashes is refused, as the installer would leave every such entry out.
juce::Result leaveOutTwins (ReleasePlan& plan, const PublishSettings& settings)
{
    // Every group path and chunk path in the plan, exactly as spelt on disk. A "keep" line must
    // match one of them to the letter, so a mistyped line stops the run and doesn't pass without
    // effect.
    std::set<juce::String> spellings;
    for (const auto& item : plan.items)
        spellings.insert (item.kind == PlannedItem::Kind::chunk ? chunkPath (item.entry) : item.entry.groupPath);
    std::map<juce::String, juce::String> keptByKey;
    for (const auto& kept : settings.keep)
    {
        if (spellings.count (kept) == 0)
            return juce::Result::fail ("the description keeps " + shownName (kept)
                                       + ", but no group or chunk of the library is spelt so (group path, or group path/sounds/chunk)");
        // The lookup creates an empty string for a new key, so a filled one means that an earlier
        // "keep" line already chose another spelling of the same name.
        auto& keptSpelling = keptByKey[diskNameKey (kept)];
        if (keptSpelling.isNotEmpty())
            return juce::Result::fail ("the description keeps both " + shownName (keptSpelling) + " and " + shownName (kept)
                                       + ", which are one on a Mac's disk");
        keptSpelling = kept;
    }

    // Group paths already noted as left out: a group can have many items, but plan.leftOut gets
    // one line for it.
    std::set<juce::String> groupsLeftOut;
    const auto leftOut = [&] (const PlannedItem& item)
    {
        const auto spelling = item.kind == PlannedItem::Kind::chunk ? chunkPath (item.entry) : item.entry.groupPath;
        // The group path comes first, so when another spelling of the group is kept, this one goes
        // with all its chunks. If the description keeps Strings/Violin, items of Strings/violin
        // are dropped while those spelt as kept stay. For an instrument or a part both values are
        // the same.
        for (const auto& s : { item.entry.groupPath, spelling })
            if (const auto kept = keptByKey.find (diskNameKey (s)); kept != keptByKey.end() && kept->second != s)
            {
                const bool wholeGroup = s == item.entry.groupPath;
                if (! wholeGroup || groupsLeftOut.insert (s).second)
                    plan.leftOut.add ((wholeGroup ? "group " : "chunk ") + shownName (s) + ", as the description keeps " + shownName (kept->second)
                                      + ", which is the same on a Mac's disk");
                return true;
            }
        return false;
    };
    // remove_if may copy the predicate, but it captures groupsLeftOut by reference, so the copies
    // share one set and a group is still noted once.
    plan.items.erase (std::remove_if (plan.items.begin(), plan.items.end(), leftOut), plan.items.end());

    // The numeric value of Kind picks the list, so the order of its values has to fit the order in
    // which the lists are passed on below.
    std::vector<file5formats> lists[3];
    for (const auto& item : plan.items)
        lists[(int) item.kind].push_back (item.entry);
    juce::StringArray clashes;
    // The lists are copies, so whatever is taken out of them leaves the plan as it is. Only the
    // notes are used, and a single one makes the release fail.
    leaveOutClashingEntries (lists[0], lists[1], lists[2], [&clashes] (const file5formats&, int, const juce::String& note)
                             {
                                 clashes.add (shownName (note));
                             });
    if (clashes.isEmpty())
        return juce::Result::ok();
    // At most six clashes are spelt out: nine give six notes and "and 3 more".
    const int shown = juce::jmin (clashes.size(), 6);
    return juce::Result::fail ("the installer would leave out what is one folder or file on a Mac's disk, whose names differ only by case "
                               "or Unicode form: "
                               + clashes.joinIntoString ("; ", 0, shown) + (clashes.size() > shown ? "; and " + juce::String (clashes.size() - shown) + " more" : "")
                               + ". Rename one, or name the one to publish in the description file (keep<TAB>group path, or group path/sounds/chunk)");
}
} // namespace

// Checks every item of the library first, then sorts them into the main package and the group
// items, and last applies the installer's rules to the result. Nothing is archived here. The plan
// may be used only if this succeeds, as a failure can leave it half filled.
juce::Result planRelease (const juce::File& libraryFolder, const PublishSettings& settings, ReleasePlan& plan)
{
    if (! libraryFolder.isDirectory())
        return juce::Result::fail ("no library folder at " + libraryFolder.getFullPathName());
    if (auto r = checkLibraryItems (libraryFolder, libraryFolder); r.failed())
        return r;

    plan = {};
    // Names are joined to this without a slash between them, so mainPackageRoot has to end in one.
    const juce::String root (mainPackageRoot);
    plan.mainPackage.push_back ({ root, {} });
    for (const auto& child : sortedChildren (libraryFolder))
    {
        const auto name = child.getFileName();
        // The comparison takes case into account, so "Docs" is refused although "docs" is allowed.
        if (! mainPackageItems.contains (name))
            return juce::Result::fail ("an installation never places this at the top of a library: " + child.getFullPathName());
        if (name != "data")
        {
            if (auto r = addTree (child, root + name, plan.mainPackage); r.failed())
                return r;
            continue;
        }
        // Written by hand and not through addTree, which would pull the whole "groups" folder into
        // the main package.
        plan.mainPackage.push_back ({ root + "data/", {} });
        for (const auto& item : sortedChildren (child))
        {
            if (! mainPackageDataItems.contains (item.getFileName()) || ! item.isDirectory())
                return juce::Result::fail ("an installation never places this in the data folder: " + item.getFullPathName());
            // "groups" becomes items of its own and gets no entry in the main package, not even
            // for the folder.
            if (item.getFileName() == "groups")
            {
                if (auto r = planGroups (item, {}, settings, plan); r.failed())
                    return r;
            }
            else if (auto r = addTree (item, root + "data/" + item.getFileName(), plan.mainPackage); r.failed())
                return r;
        }
    }
    // Sorted once everything has been added. writeDeterministicZip keeps the order it is given, so
    // this is the order in the archive.
    std::sort (plan.mainPackage.begin(), plan.mainPackage.end(), byPath);

    // Runs before twins are left out, so an entry the installer would refuse stops the release
    // even if a "keep" line would have dropped it.
    if (auto r = checkEntries (plan); r.failed())
        return r;
    return leaveOutTwins (plan, settings);
}

// Writes into the settings it is given, so whatever the file doesn't name keeps its value. A later
// line for the same key and group replaces an earlier one, while "keep" lines add up. Reading
// stops at the first bad line, with the lines before it already applied.
juce::Result readDescription (const juce::File& file, PublishSettings& settings)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("no description file at " + file.getFullPathName());

    // One choice per line, its fields separated by tabs (group paths hold blanks); # starts a comment line.
    int lineNumber = 0;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // one an editor shows.
        ++lineNumber;
        // The empty last argument means that no character quotes, so a quotation mark in a name is
        // kept as it is. Two tabs in a row give an empty field, which changes the number of fields
        // that the tests below compare.
        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
        if (line.trim().isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto& key = fields[0];
        // An unknown key, a wrong number of fields and a value that isn't allowed all end here,
        // with the same message.
        const auto bad = [&]
        {
            return juce::Result::fail (file.getFileName() + " line " + juce::String (lineNumber) + " can't be read: " + line);
        };
        // Filled by readListInteger within the condition, and used only after the range test
        // there. The fields where, Strings/Violin and 2 give that group the value 2; a 3 makes the
        // line a bad one.
        int where = 0;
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
        else if (key == "keep" && fields.size() == 2)
            settings.keep.insert (fields[1]);
        else
            return bad();
    }
    return juce::Result::ok();
}
} // namespace publish
