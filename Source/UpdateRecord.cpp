// The update record's text: written by the run that keeps it, read back by a continuation and by the
// choice of a folder to update.
#include "UpdateRecord.h"

#include "Edition.h"
#include "FormatRules.h"
#include "WorkingFolderNames.h"

#include "BelowTheWindow.h"

namespace
{
const char* const recordHeader = "velMarine interrupted update";

// Enough digits that the version reads back as the same number.
juce::String recordVersionText (double version)
{
    return juce::String (version, 15).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
} // namespace

juce::String formatUpdateRecord (const UpdateRecord& record)
{
    juce::String text;
    text << recordHeader << "\n"
         << "library=" << record.libraryName << "\n"
         << "edition=" << editionName (editionOf (record.premium)) << "\n"
         << "versionOnDisk=" << recordVersionText (record.versionOnDisk) << "\n"
         << "stage=" << record.stage << "\n"
         << "parkedGroup=" << record.parkedGroup << "\n"
         << "parkedKind=" << record.parkedKind << "\n"
         << "parkedPart=" << record.parkedPart << "\n"
         << "archive=" << record.archive << "\n"
         << "heldItems=" << (record.heldItemsOriginal ? "original" : "new") << "\n"
         << "versionNew=" << recordVersionText (record.versionNew) << "\n"
         << "run=" << (record.installation ? "install" : record.repair ? "repair"
                                                                       : "update")
         << "\n"
         << "plugins=" << (record.pluginsRemoved ? "removed" : "kept") << "\n"
         << "installedFrom=" << recordVersionText (record.installedFrom) << "\n";
    return text;
}

bool parseUpdateRecord (const juce::String& text, UpdateRecord& record)
{
    auto lines = juce::StringArray::fromLines (text);
    if (lines.isEmpty() || lines[0] != recordHeader)
        return false;

    juce::StringPairArray values;
    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].containsChar ('='))
            values.set (lines[i].upToFirstOccurrenceOf ("=", false, false), lines[i].fromFirstOccurrenceOf ("=", false, false));

    UpdateRecord r;
    r.libraryName = values["library"];
    Edition edition = Edition::standard;
    const bool editionKnown = parseEdition (values["edition"].toRawUTF8(), edition);
    r.premium = edition == Edition::premium;
    r.stage = values["stage"];
    r.parkedGroup = values["parkedGroup"];
    r.parkedKind = values["parkedKind"];
    r.parkedPart = values["parkedPart"];
    r.archive = values["archive"];
    r.heldItemsOriginal = values["heldItems"] != "new";
    r.repair = values["run"] == "repair";
    r.installation = values["run"] == "install";
    r.pluginsRemoved = values["plugins"] == "removed";

    // The record names folders and files beside and inside the library: each value must stay where it belongs.
    if (! isSafePathComponent (r.libraryName) || ! editionKnown)
        return false;
    // A new installation had no library before it; an update had one of version 2 or later.
    if (! readListNumber (values["versionOnDisk"], r.versionOnDisk) || (r.installation ? r.versionOnDisk != 0.0 : r.versionOnDisk < 2.0))
        return false;
    if (values.containsKey ("run") && values["run"] != "update" && values["run"] != "repair" && values["run"] != "install")
        return false;
    if (r.stage != "prepare" && r.stage != "package" && r.stage != "content")
        return false;
    if (r.parkedKind.isNotEmpty() && ((r.parkedKind != "sounds" && r.parkedKind != "subfolders") || ! isSafeRelativePath (r.parkedGroup)))
        return false;
    if (r.archive.isNotEmpty() && (! isSafePathComponent (r.archive) || ! r.archive.endsWith (".zip")))
        return false;
    if (r.parkedPart.isNotEmpty() && (r.parkedKind != "subfolders" || ! isSafePathComponent (r.parkedPart)))
        return false;
    if (values.containsKey ("installedFrom") && (! readListNumber (values["installedFrom"], r.installedFrom) || r.installedFrom < 0.0))
        return false;
    // Records of earlier runs don't name the version they install: 0, and the server isn't compared.
    if (values.containsKey ("versionNew") && (! readListNumber (values["versionNew"], r.versionNew) || r.versionNew < 0.0))
        return false;

    record = r;
    return true;
}

bool readUpdateRecord (const juce::File& folder, UpdateRecord& record)
{
    const juce::File file (folder.getFullPathName() + workingLayout::updateRecord);
    return file.existsAsFile() && file.getSize() < 65536 && parseUpdateRecord (file.loadFileAsString(), record);
}

bool isInterruptedUpdateFolder (const juce::File& folder)
{
    UpdateRecord record;
    return folder.isDirectory() && readUpdateRecord (folder, record);
}

juce::Result checkServerForContinuation (const UpdateRecord& record, double serverVersion)
{
    // Entries of the newer release are already in the library: going on with an older one would mix two releases.
    if (record.versionNew > 0.0 && serverVersion < record.versionNew)
        return juce::Result::fail ("The server now offers velMarine " + recordVersionText (serverVersion) + ", older than the "
                                   + recordVersionText (record.versionNew)
                                   + (record.installation ? " this installation" : " this update")
                                   + " was installing, so it can't go on now. Please try again later.");
    return juce::Result::ok();
}
