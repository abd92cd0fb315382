// Keeping an update recoverable: the record of the run inside the library, the old program items held
// until the new main package is in place, and the way back after a failed start or an interruption.
#include "UpdateRecovery.h"

#include "MainComponent.h"
#include "DriverFetches.h"
#include "FilePlacement.h"
#include "KeptFiles.h"
#include "ReleaseChecks.h"
#include "WorkingFolderNames.h"

namespace
{
void deleteListFiles (const juce::String& folder)
{
    for (auto* name : instrumentListFileNames)
        juce::File (folder + name).deleteFile();
    for (auto* name : chunkListFileNames)
        juce::File (folder + name).deleteFile();
}

void deleteItem (const juce::File& item)
{
    if (item.isDirectory())
        item.deleteRecursively();
    else
        item.deleteFile();
}

// The folders the old item's path needs below the holding folder ("/data/common_data" needs "/data").
bool moveCreatingParent (const juce::File& source, const juce::File& destination)
{
    return destination.getParentDirectory().createDirectory() && moveByRule (source, destination);
}
} // namespace

bool setAsideUsersLinks (MainComponent* mc)
{
    // In an update the working folder is the user's library, which may hold links of these names.
    juce::StringArray names { workingLayout::log, workingLayout::heldItems, workingLayout::heldItemsTrash, workingLayout::keptFiles,
                              workingLayout::repairItems, workingLayout::placedItems, mainPackageName, g_preliminaryFolder };
    for (auto* name : workingLayout::transientFolders)
        names.add (name);
    names.addArray (juce::StringArray (bigInstrumentSubfolders, (int) std::size (bigInstrumentSubfolders)));
    for (const auto& file : listFiles)
        names.add (file.name);

    bool allAside = true;
    for (const auto& name : names)
        allAside = setAsideUsersLink (mc->installationLog, juce::File (mc->workingFolder + name)) && allAside;
    return allAside;
}

namespace
{
// The caller holds recordLock: the driver, the main-package job and the password's answer all note progress.
bool writeRecordLocked (MainComponent* mc, const juce::String& folder)
{
    // Written beside the real name and renamed over it, so that a crash leaves the old record or the new one, never half.
    return replaceWithWholeText (juce::File (folder + workingLayout::updateRecord), formatUpdateRecord (mc->updateRecord));
}
} // namespace

bool writeUpdateRecord (MainComponent* mc, const juce::String& folder)
{
    std::lock_guard<std::mutex> guard (mc->recordLock);
    return writeRecordLocked (mc, folder);
}

bool startInstallationRecord (MainComponent* mc)
{
    const juce::File working (mc->workingFolder);
    if (working.exists() || ! working.createDirectory().wasOk())
        return false;
    auto& record = mc->updateRecord;
    record = {};
    record.libraryName = juce::File (mc->libraryFolder).getFileName();
    record.premium = mc->installPremium;
    record.versionOnDisk = 0.0;
    record.stage = "package";
    record.versionNew = releaseVersionOfRun (mc);
    record.installedFrom = record.versionNew;
    record.installation = true;
    record.pluginsRemoved = false;
    if (writeUpdateRecord (mc, mc->workingFolder))
        return true;
    record = {};
    return false;
}

void notePlugInsRemoved (MainComponent* mc)
{
    std::lock_guard<std::mutex> guard (mc->recordLock);
    mc->updateRecord.pluginsRemoved = true;
    if (mc->updateRecord.installation && juce::File (mc->workingFolder + workingLayout::updateRecord).existsAsFile())
        writeRecordLocked (mc, mc->workingFolder);
}

void loadPlacedItems (MainComponent* mc)
{
    mc->placedItems.load (juce::File (mc->workingFolder + workingLayout::placedItems));
}

bool noteUpdateProgress (MainComponent* mc, const juce::String& stage, const juce::String& parkedGroup,
                         const juce::String& parkedKind, const juce::String& archive, const juce::String& parkedPart)
{
    // An update's record is made as its first step, a new installation's with its working folder.
    std::lock_guard<std::mutex> guard (mc->recordLock);
    if (! mc->isUpdate && ! mc->updateRecord.installation)
        return true;
    mc->updateRecord.stage = stage;
    mc->updateRecord.parkedGroup = parkedGroup;
    mc->updateRecord.parkedKind = parkedKind;
    mc->updateRecord.parkedPart = parkedPart;
    mc->updateRecord.archive = archive;
    return writeRecordLocked (mc, mc->workingFolder);
}

bool isPlacedAlready (MainComponent* mc, PlacedKind kind, const file5formats& e, bool presentOnDisk)
{
    return isPlacedAlready (runFetchRules (mc), kind, e, presentOnDisk);
}

bool holdOldProgramItems (MainComponent* mc)
{
    bool allHeld = true;
    for (auto* item : oldProgramItems)
    {
        const juce::File current (mc->workingFolder + item);
        if (current.exists() && ! moveCreatingParent (current, juce::File (mc->workingFolder + workingLayout::heldItems + item)))
            allHeld = false;
    }
    return allHeld;
}

bool putHeldProgramItemsBack (MainComponent* mc)
{
    const juce::File held (mc->workingFolder + workingLayout::heldItems);
    if (! held.exists())
        return true;

    for (auto* item : oldProgramItems)
    {
        const juce::File heldItem (held.getFullPathName() + item);
        if (heldItem.exists() && ! moveByRule (heldItem, juce::File (mc->workingFolder + item)))
            return false;
    }

    // Only the empty folders of nested items ("/data") are left.
    if (! held.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty())
        return false;
    return held.deleteRecursively();
}

void releaseHeldProgramItems (MainComponent* mc)
{
    // Renamed first: a crash during the deletion leaves a folder that is plainly garbage.
    const juce::File held (mc->workingFolder + workingLayout::heldItems);
    const juce::File trash (mc->workingFolder + workingLayout::heldItemsTrash);
    if (held.exists())
        held.moveFileTo (trash);
    noteUpdateProgress (mc, "content", {}, {}, {});
    trash.deleteRecursively();
}

bool restoreLibraryAfterFailedStart (MainComponent* mc)
{
    // Program items of a new package next to instruments of the old version would claim a version
    // the library doesn't have: such a library waits in the working folder for the update to go on.
    if (! mc->updateRecord.heldItemsOriginal || ! putHeldProgramItemsBack (mc))
        return false;

    deleteListFiles (mc->workingFolder);
    mc->installationLog.close();
    juce::File (mc->workingFolder + workingLayout::log).deleteFile();
    // Renamed before the record goes, so that no moment leaves the library in the working folder without it.
    if (! renameWithoutReplacing (juce::File (mc->workingFolder), juce::File (mc->libraryFolder)))
        return false;
    mc->placedItems.reset();
    juce::File (mc->libraryFolder + workingLayout::placedItems).deleteFile();
    juce::File (mc->libraryFolder + workingLayout::repairItems).deleteFile();
    juce::File (mc->libraryFolder + workingLayout::updateRecord).deleteFile();
    return true;
}

juce::Result prepareResumedUpdate (MainComponent* mc, const UpdateRecord& record)
{
    const auto working = mc->workingFolder;
    const juce::File held (working + workingLayout::heldItems), trash (working + workingLayout::heldItemsTrash);
    if (! setAsideUsersLinks (mc))
        return juce::Result::fail ("Couldn't set aside a symbolic link in " + working);

    if (record.installation)
    {
        // A new installation's program items at the top are its own package's: they stay when that package is
        // kept, and otherwise go, once the record says so, for the package fetched again.
        if (! mc->keepPlacedMainPackage)
        {
            if (! noteUpdateProgress (mc, "package", record.parkedGroup, record.parkedKind, record.archive, record.parkedPart))
                return juce::Result::fail ("Couldn't write into " + working);
            for (auto* item : oldProgramItems)
                deleteItem (juce::File (working + item));
        }
    }
    else if (record.stage == "package")
    {
        // All old items are held; what stands at the top came from a new package that was never
        // placed in full, and the next one replaces it.
        if (! held.exists() && trash.exists())
            trash.moveFileTo (held);
        for (auto* item : oldProgramItems)
        {
            // A repair was bringing the user's files among the held items back: they go back into the held items.
            const juce::File top (working + item), heldItem (held.getFullPathName() + item);
            if (record.repair && top.exists() && ! heldItem.exists())
                moveCreatingParent (top, heldItem);
            else if (record.repair && top.exists())
                joinFolders (top, heldItem);
            deleteItem (top);
        }
    }
    else
    {
        trash.deleteRecursively();
        // The items at the top came from the interrupted run's new package: they are held from now on.
        if (record.stage == "content")
            mc->updateRecord.heldItemsOriginal = false;
    }

    // What the driver had parked goes back into its group before anything else moves.
    if (record.parkedKind.isNotEmpty())
    {
        const juce::File group (workingLayout::groupFolder (working, record.parkedGroup));
        if (! group.createDirectory())
            return juce::Result::fail ("Couldn't create " + group.getFullPathName());

        const juce::StringArray names = record.parkedKind == "sounds" ? juce::StringArray (workingLayout::sounds)
                                                                      : juce::StringArray (bigInstrumentSubfolders, (int) std::size (bigInstrumentSubfolders));
        for (const auto& name : names)
        {
            const juce::File parked (working + name);
            if (parked.exists() && ! moveByRule (parked, juce::File (group.getFullPathName() + name)))
                return juce::Result::fail ("Couldn't move " + parked.getFullPathName() + " back into " + group.getFullPathName());
        }
    }

    // What a run leaves only while it works. The archives it had fetched ahead of their turns stay for the
    // continued run, which takes those the release manifest finds whole at their turns and no others; the one
    // at its turn joins them.
    const juce::File ahead (working + workingLayout::archivesAhead);
    if (record.archive.isNotEmpty())
    {
        const juce::File atItsTurn (working + "/" + record.archive), beside (ahead.getFullPathName() + "/" + record.archive);
        if (! createFolderBelow (juce::File (working), ahead) || beside.exists() || ! renameWithoutReplacing (atItsTurn, beside))
            atItsTurn.deleteFile();
    }
    const juce::File partAtItsTurn (working + workingLayout::partArchive), partKept (working + workingLayout::partArchiveKept);
    if (record.parkedKind == "subfolders" && partAtItsTurn.existsAsFile() && createFolderBelow (juce::File (working), ahead))
    {
        partKept.deleteFile();
        renameWithoutReplacing (partAtItsTurn, partKept);
    }
    deleteListFiles (working);
    for (auto* written : { workingLayout::updateRecord, workingLayout::repairItems })
        workingLayout::inProgressFile (juce::File (working + written)).deleteFile();
    for (auto* transient : workingLayout::transientFolders)
        if (juce::String (transient) != workingLayout::archivesAhead)
            deleteItem (juce::File (working + transient));
    juce::File (working + mainPackageName).deleteFile();
    juce::File (working + g_preliminaryFolder).deleteRecursively();
    return juce::Result::ok();
}
