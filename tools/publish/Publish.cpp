// Publishing a release: every item archived and named by its content, compared with the previous
// release so that unchanged items keep their version and their files, the lists next, the version file last.
#include "ServerLayout.h"
#include "WorkingFolderNames.h"
#include "LibraryContents.h"
#include "Publish.h"
#include "PublishCache.h"
#include "ReleaseVerdicts.h"
#include "VersionFile.h"

#include <unistd.h>

#include <cstdio>
#include <set>

namespace publish
{
juce::String ownInstallerTokenForRelease()
{
    return VELMARINE_SELF_UPDATE_TOKEN;
}

namespace
{
juce::String identity (const PlannedItem::Kind kind, const file5formats& e)
{
    switch (kind)
    {
        case PlannedItem::Kind::instrument:
            return "instrument " + e.groupPath;
        case PlannedItem::Kind::part:
            return "part " + e.partType + e.partIndex + " of " + e.groupPath;
        case PlannedItem::Kind::chunk:
            break;
    }
    return "chunk " + e.groupPath + "/sounds/" + e.itemName;
}

juce::String serverPath (const PlannedItem::Kind kind, const file5formats& e)
{
    const juce::String folder = juce::String ("files/software/") + serverFolderNames[e.where];
    switch (kind)
    {
        case PlannedItem::Kind::instrument:
            return folder + "/instruments/" + e.webName + ".zip";
        case PlannedItem::Kind::part:
            return folder + "/instruments/" + e.webName + "." + e.partType + e.partIndex + ".zip";
        case PlannedItem::Kind::chunk:
            break;
    }
    return folder + "/sounds/" + e.webName + ".dat";
}

struct PreviousRelease
{
    bool exists = false;
    VersionFileValues values;
    std::map<juce::String, file5formats> entries; // identity -> entry
    LibraryContents contents;                     // empty when the release has none (or one that doesn't read)
};

juce::Result readPrevious (const juce::File& root, PreviousRelease& previous, bool contentChecked)
{
    const auto versionFile = root.getChildFile ("files/software/Version2.txt");
    if (! versionFile.existsAsFile())
        return juce::Result::ok();
    previous.exists = true;
    previous.values = parseVersionFile (versionFile.loadFileAsString());

    const juce::String folders[3] = { serverFolderNames[0], serverFolderNames[1], serverFolderNames[2] };
    const auto lists = root.getChildFile ("files/software/" + chooseListFolder (folders, previous.values.serverFolderSwitch) + "/lists");
    std::vector<file5formats> instruments, parts, chunks;
    if (auto r = readCatalogueFolder (lists, instruments, parts, chunks, contentChecked); r.failed())
        return juce::Result::fail ("the previous release can't be read: " + r.getErrorMessage());
    for (const auto& e : instruments)
        previous.entries[identity (PlannedItem::Kind::instrument, e)] = e;
    for (const auto& e : parts)
        previous.entries[identity (PlannedItem::Kind::part, e)] = e;
    for (const auto& e : chunks)
        previous.entries[identity (PlannedItem::Kind::chunk, e)] = e;
    // only a help: a reused item's files keep the hashes noted for them, anything else is read again
    juce::MemoryBlock contentsBytes;
    const auto contentsFile = root.getChildFile (libraryContentsPathFor (previous.values.serverFolderSwitch));
    if (contentsFile.getSize() <= (juce::int64) libraryContentsMaxBytes && contentsFile.loadFileAsData (contentsBytes)
        && parseLibraryContents (contentsBytes, previous.contents).failed())
        previous.contents = {};
    return juce::Result::ok();
}

// The live release's files that a publish replaces in place (the main package, the lists, the manifest, the
// contents), each kept by a hard link in the staging folder until the version file names the new release: a
// publish that stops before then puts them back, so installers keep meeting the previous release whole.
struct ReplacedFiles
{
    juce::File keptFolder;
    std::vector<std::pair<juce::File, juce::File>> files; // the live file, its previous content
    bool released = false;

    ~ReplacedFiles()
    {
        if (! released)
            for (auto it = files.rbegin(); it != files.rend(); ++it)
                ::rename (it->second.getFullPathName().toRawUTF8(), it->first.getFullPathName().toRawUTF8());
    }

    bool keep (const juce::File& live)
    {
        const auto copy = keptFolder.getChildFile (juce::String ((int) files.size()));
        if (! keptFolder.createDirectory() || ::link (live.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()) != 0)
            return false;
        files.emplace_back (live, copy);
        return true;
    }
};

// A file is replaced in one rename, so a server never serves half of one; an equal file stays untouched. The
// staged file's hash is the one taken as it was made, so only the file already on the server is read.
juce::Result placeFile (const juce::File& staged, const juce::String& stagedSha256, const juce::File& serverFolder, const juce::String& path,
                        bool keepStaged, PublishReport& report, ReplacedFiles& replaced)
{
    const auto target = serverFolder.getChildFile (path);
    if (target.existsAsFile() && target.getSize() == staged.getSize() && sha256OfFile (target) == stagedSha256)
        return juce::Result::ok();
    if (! target.getParentDirectory().createDirectory())
        return juce::Result::fail ("can't create " + target.getParentDirectory().getFullPathName());
    if (target.existsAsFile() && ! replaced.keep (target))
        return juce::Result::fail ("can't keep the previous release's " + target.getFullPathName() + " until the new one is out");
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".publishing");
    const bool ready = keepStaged ? staged.copyFileTo (temporary) : staged.moveFileTo (temporary);
    if (! ready || ! temporary.moveFileTo (target))
        return juce::Result::fail ("can't write " + target.getFullPathName());
    report.written.add (path);
    return juce::Result::ok();
}

juce::Result placeText (const juce::String& text, const juce::File& staging, const juce::File& serverFolder, const juce::String& path,
                        PublishReport& report, ReplacedFiles& replaced, const juce::String& knownSha256 = {})
{
    const auto staged = staging.getChildFile ("text");
    // an empty list is an empty file, which replaceWithData would delete instead
    if (! staged.deleteFile() || ! staged.create() || (text.isNotEmpty() && ! staged.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8())))
        return juce::Result::fail ("can't write " + staged.getFullPathName());
    const auto sha256 = knownSha256.isNotEmpty() ? knownSha256 : sha256OfBytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return placeFile (staged, sha256, serverFolder, path, false, report, replaced);
}

// What a big instrument's parts put into one subfolder: the top-level names, folders ending in '/'.
using PlacedNames = std::map<juce::String, std::set<juce::String>>; // group path + '|' + part type -> names

void notePartsAnUpdateCantMend (const PlacedNames& before, const PlacedNames& after, const std::set<juce::String>& changedPlaces,
                                const std::map<juce::String, juce::StringArray>& changedNames, PublishReport& report)
{
    // Parts are moved into their subfolder over what is there: a file is replaced, but nothing is removed,
    // and a folder that exists keeps its old content.
    for (const auto& place : changedPlaces)
    {
        const auto old = before.find (place);
        if (old == before.end())
            continue;
        const auto kept = after.count (place) > 0 ? after.at (place) : std::set<juce::String>();
        const auto where = place.replace ("|", "/");
        for (const auto& name : old->second)
            if (kept.count (name) == 0)
                report.notes.add ("removed from the library folder: " + where + "/" + name
                                  + ". An update can't remove it from libraries already installed; a new installation won't have it.");
        for (const auto& name : changedNames.at (place))
            if (name.endsWithChar ('/') && old->second.count (name) > 0)
                report.notes.add ("an update can't replace the folder " + where + "/" + name
                                  + " in libraries already installed: they keep its old content. Change files at the top of a part's folder, or give the folder a new name.");
    }
}

// What an item places in a library: each source file at its path below the library folder. A file's hash is the
// one taken as the archive just written read it; the files of an item whose server file is reused (its sources
// as the last publish saw them) keep the hashes that publish noted; any other file is read.
juce::Result notePlacedFiles (const juce::File& libraryFolder, const std::vector<ArchiveEntry>& entries, ReleaseItemKind kind,
                              const juce::String& item, LibraryContents& contents, const WrittenArchive* written,
                              const LibraryContents* noted)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (entry.source == juce::File())
            continue;
        const auto path = entry.source.getRelativePathFrom (libraryFolder);
        const auto size = entry.source.getSize();
        const auto known = noted != nullptr ? noted->files.find (path) : std::map<juce::String, PlacedFile>::const_iterator();
        const bool isKnown = noted != nullptr && known != noted->files.end() && known->second.item == item && known->second.kind == kind
                             && known->second.size == size;
        const auto hash = written != nullptr && (int) i < written->sourceHashes.size() ? written->sourceHashes[(int) i]
                          : isKnown                                                    ? known->second.sha256
                                                                                       : sha256OfFile (entry.source);
        if (hash.isEmpty())
            return juce::Result::fail ("can't read " + entry.source.getFullPathName());
        contents.files[path] = { size, hash, kind, item };
    }
    return juce::Result::ok();
}

ReleaseItemKind placingKind (PlannedItem::Kind kind)
{
    switch (kind)
    {
        case PlannedItem::Kind::instrument: return ReleaseItemKind::instrument;
        case PlannedItem::Kind::part: return ReleaseItemKind::part;
        case PlannedItem::Kind::chunk: break;
    }
    return ReleaseItemKind::chunk;
}

bool isPlainVersion (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.") && text.indexOfChar ('.') == text.lastIndexOfChar ('.')
           && ! text.startsWithChar ('.') && ! text.endsWithChar ('.');
}
} // namespace

PublishReport publishRelease (const PublishOptions& options)
{
    PublishReport report;
    const auto fail = [&report] (const juce::String& why)
    {
        report.result = juce::Result::fail (why);
        return report;
    };

    double version = 0.0;
    if (! isPlainVersion (options.version) || ! readListNumber (options.version, version))
        return fail ("the version must be a plain number such as 2.2: " + options.version);
    auto baseUrl = options.baseUrl;
    while (baseUrl.endsWithChar ('/'))
        baseUrl = baseUrl.dropLastCharacters (1);
    const auto urlBase = baseUrl + "/files/software";
    // the key is read before anything is written: a release is signed whole or not published
    juce::String signingKey;
    if (options.signingKeyFile != juce::File() && (signingKey = readKeyFile (options.signingKeyFile)).isEmpty())
        return fail ("the signing key file holds no key (64 hex digits): " + options.signingKeyFile.getFullPathName());
    // plain http only where the installer takes it: on loopback, or for a release whose signed manifest checks every chunk
    const bool contentChecked = signingKey.isNotEmpty();
    if (const auto why = checkChunkBaseUrl (urlBase, contentChecked); why.failed())
        return fail ("the base URL can't be used: " + why.getErrorMessage());

    PublishSettings settings;
    settings.installerVersion = {};
    settings.updatePermission = {};
    if (options.describeFile != juce::File() && readDescription (options.describeFile, settings).failed())
        return fail (readDescription (options.describeFile, settings).getErrorMessage());

    PreviousRelease previous;
    const auto previousRoot = options.previousFolder != juce::File() ? options.previousFolder : options.serverFolder;
    if (options.previousFolder != juce::File() && ! options.previousFolder.getChildFile ("files/software/Version2.txt").existsAsFile())
        return fail ("no release in " + options.previousFolder.getFullPathName());
    if (auto r = readPrevious (previousRoot, previous, contentChecked); r.failed())
        return fail (r.getErrorMessage());
    if (previous.exists && ! (version > previous.values.versionNew))
        return fail ("version " + options.version + " is not above the previous release's " + formatListNumber (previous.values.versionNew)
                     + ": installed libraries would never be updated");
    // A staged release is the next one, beside the live release, whose version file and files stay as they are.
    juce::String stagedFolder;
    if (options.stage)
        if (auto r = stagingFolder (previous.exists ? previous.values.serverFolderSwitch : "0", stagedFolder); r.failed())
            return fail ("can't stage: " + r.getErrorMessage());

    // Every name and every kind of file first, so that nothing but files and folders is ever opened.
    ReleasePlan plan;
    if (auto r = planRelease (options.libraryFolder, settings, plan); r.failed())
        return fail (r.getErrorMessage());
    for (const auto& leftOut : plan.leftOut)
        report.notes.add ("left out of the release: " + leftOut);

    // The version on disk comes from this file after an installation: it must name the release.
    juce::MemoryBlock versionRtf;
    if (! options.libraryFolder.getChildFile ("velMarine Version.rtf").loadFileAsData (versionRtf)
        || parseVersionRtfBytes (versionRtf) != version)
        return fail ("the library's \"velMarine Version.rtf\" must name version " + options.version
                     + ", or an installed library wouldn't know its version");

    const auto software = options.serverFolder.getChildFile ("files/software");
    const auto staging = software.getChildFile (".publishing");
    staging.deleteRecursively();
    if (! staging.createDirectory())
        return fail ("can't create " + staging.getFullPathName());
    const struct RemoveOnExit
    {
        juce::File folder;
        ~RemoveOnExit() { folder.deleteRecursively(); }
    } removeStaging { staging };
    ReplacedFiles replaced { staging.getChildFile ("previous release"), {}, false };

    std::vector<file5formats> lists[3];
    ReleaseManifest manifest;
    manifest.version = version;
    LibraryContents contents;
    contents.version = version;
    std::set<juce::String> published;
    PlacedNames partNamesBefore, partNamesAfter;
    std::set<juce::String> changedPlaces;
    std::map<juce::String, juce::StringArray> changedNames;
    // An item whose sources are as the last publish saw them, and whose server file is still there, is that file.
    const auto cache = options.rehash ? PublishCache() : readPublishCache (options.serverFolder);
    PublishCache nextCache;
    for (auto& item : plan.items)
    {
        auto& e = item.entry;
        if (item.kind == PlannedItem::Kind::chunk)
            e.urlBase = urlBase;
        const auto fingerprint = itemFingerprint (item);
        const auto cached = cache.find (identity (item.kind, e));
        bool reused = false;
        juce::String hash;
        juce::int64 size = 0;
        if (cached != cache.end() && cached->second.fingerprint == fingerprint && fingerprint.isNotEmpty())
        {
            e.webName = cached->second.webName;
            const auto existing = options.serverFolder.getChildFile (serverPath (item.kind, e));
            const auto hashPart = hashInName (e.webName);
            reused = hashPart.isNotEmpty() && cached->second.sha256.startsWith (hashPart) && existing.existsAsFile()
                     && existing.getSize() == cached->second.size;
            hash = cached->second.sha256;
            size = cached->second.size;
        }

        auto source = item.chunkFile;
        WrittenArchive written;
        const bool isArchive = item.kind != PlannedItem::Kind::chunk;
        if (! reused)
        {
            if (isArchive)
            {
                source = staging.getChildFile ("archive.zip");
                if (auto r = writeDeterministicZip (source, item.archive, false, written); r.failed())
                    return fail (r.getErrorMessage());
                hash = written.sha256;
                size = written.size;
            }
            else
            {
                hash = sha256OfFile (source);
                size = source.getSize();
            }
            if (hash.isEmpty())
                return fail ("can't read " + source.getFullPathName());
            e.webName = hashedName (e.itemName, hash);
        }
        if (const auto why = entryRejection (e, item.kind == PlannedItem::Kind::chunk, item.kind == PlannedItem::Kind::part, contentChecked);
            why.failed())
            return fail ("the installer would leave out " + identity (item.kind, e) + ": " + why.getErrorMessage());

        const auto key = identity (item.kind, e);
        published.insert (key);
        const auto old = previous.entries.find (key);
        const bool unchanged = old != previous.entries.end() && old->second.webName == e.webName;
        e.lastChanged = unchanged ? old->second.lastChanged : version;
        const auto path = serverPath (item.kind, e);
        if (! unchanged)
            report.changedItems.add (path);
        if (item.kind == PlannedItem::Kind::part)
        {
            const auto place = e.groupPath + "|" + e.partType;
            for (const auto& name : item.placedPaths)
                partNamesAfter[place].insert (name);
            if (! unchanged)
            {
                changedPlaces.insert (place);
                changedNames[place].addArray (item.placedPaths);
            }
        }
        manifest.files[path] = { size, hash };
        // a chunk is placed as it is served; an archive's files are hashed from the library it was made of
        if (item.kind == PlannedItem::Kind::chunk)
            contents.files[item.chunkFile.getRelativePathFrom (options.libraryFolder)] = { size, hash, ReleaseItemKind::chunk, path };
        else if (auto r = notePlacedFiles (options.libraryFolder, item.archive, placingKind (item.kind), path, contents,
                                           reused ? nullptr : &written, reused ? &previous.contents : nullptr);
                 r.failed())
            return fail (r.getErrorMessage());
        if (! reused)
            if (auto r = placeFile (source, hash, options.serverFolder, path, item.kind == PlannedItem::Kind::chunk, report, replaced); r.failed())
                return fail (r.getErrorMessage());
        nextCache[key] = { fingerprint, e.webName, size, hash };
        lists[(int) item.kind].push_back (e);
    }

    for (const auto& [key, entry] : previous.entries)
    {
        if (! key.startsWith ("part ") || changedPlaces.count (entry.groupPath + "|" + entry.partType) == 0)
            continue;
        juce::StringArray names;
        const auto file = previousRoot.getChildFile (serverPath (PlannedItem::Kind::part, entry));
        const auto prefix = archiveLayout::instrumentRoot + entry.partType + entry.partIndex + "/";
        if (readArchiveEntryNames (file, names).wasOk())
            for (const auto& name : names)
                if (name.startsWith (prefix) && name.length() > prefix.length())
                {
                    const auto rest = name.substring (prefix.length());
                    partNamesBefore[entry.groupPath + "|" + entry.partType].insert (rest.upToFirstOccurrenceOf ("/", true, false));
                }
    }
    notePartsAnUpdateCantMend (partNamesBefore, partNamesAfter, changedPlaces, changedNames, report);

    for (const auto& [key, entry] : previous.entries)
        if (published.count (key) == 0)
            report.notes.add ("removed from the library folder: " + key
                              + ". An update can't remove it from libraries already installed; a new installation won't have it.");

    VersionFileValues values = previous.values;
    values.versionNew = version;
    if (! previous.exists)
        values = { ownInstallerTokenForRelease(), version, "0", "update allowed" };
    if (settings.installerVersion.isNotEmpty())
        values.newestInstallerVersion = settings.installerVersion;
    if (settings.updatePermission.isNotEmpty())
        values.updatePermission = settings.updatePermission;
    if (options.besideLiveRelease && previous.exists)
        values.serverFolderSwitch = previous.values.serverFolderSwitch == "1" ? "0" : "1";

    const juce::String folders[3] = { serverFolderNames[0], serverFolderNames[1], serverFolderNames[2] };
    const auto liveListFolder = chooseListFolder (folders, values.serverFolderSwitch);
    if (options.stage)
        values.serverFolderSwitch = "1"; // what the maintainer types to take it, and what a version file would say
    const auto releaseFiles = releaseFilePaths (chooseListFolder (folders, values.serverFolderSwitch), liveListFolder);
    const auto listFolder = "files/software/" + releaseFiles.listFolder;
    const auto package = staging.getChildFile ("package.zip");
    WrittenArchive writtenPackage;
    if (auto r = writeDeterministicZip (package, plan.mainPackage, true, writtenPackage); r.failed())
        return fail (r.getErrorMessage());
    manifest.files[listFolder + mainPackageName] = { writtenPackage.size, writtenPackage.sha256 };
    if (auto r = notePlacedFiles (options.libraryFolder, plan.mainPackage, ReleaseItemKind::mainPackage, listFolder + mainPackageName,
                                  contents, &writtenPackage, nullptr);
        r.failed())
        return fail (r.getErrorMessage());
    if (auto r = placeFile (package, writtenPackage.sha256, options.serverFolder, listFolder + mainPackageName, false, report, replaced); r.failed())
        return fail (r.getErrorMessage());

    for (const auto& [name, text] : catalogueListTexts (lists[0], lists[1], lists[2]))
    {
        const auto& listFile = manifest.files[listFolder + "/lists" + name] = { (juce::int64) text.getNumBytesAsUTF8(),
                                                                                sha256OfBytes (text.toRawUTF8(), text.getNumBytesAsUTF8()) };
        if (auto r = placeText (text, staging, options.serverFolder, listFolder + "/lists" + name, report, replaced, listFile.sha256); r.failed())
            return fail (r.getErrorMessage());
    }

    // The newer installer's archive is put on the server by hand, before the release that names it.
    const auto installerArchive = installerArchiveManifestPath (installerArchiveName (values.newestInstallerVersion));
    if (const auto file = options.serverFolder.getChildFile (installerArchive); isInstallerVersionToken (values.newestInstallerVersion) && file.existsAsFile())
        manifest.files[installerArchive] = { file.getSize(), sha256OfFile (file) };

    // What the release places in a library, for the installer's check; the manifest names it, and so signs it.
    const auto contentsText = libraryContentsText (contents);
    const auto& contentsFile = manifest.files[releaseFiles.contents] = { (juce::int64) contentsText.getNumBytesAsUTF8(),
                                                                         sha256OfBytes (contentsText.toRawUTF8(), contentsText.getNumBytesAsUTF8()) };
    if (auto r = placeText (contentsText, staging, options.serverFolder, releaseFiles.contents, report, replaced, contentsFile.sha256); r.failed())
        return fail (r.getErrorMessage());

    // Before the version file, so that the release it names always has its manifest.
    const auto manifestText = releaseManifestText (manifest);
    juce::MemoryBlock manifestBytes (manifestText.toRawUTF8(), manifestText.getNumBytesAsUTF8());
    if (signingKey.isNotEmpty())
        if (auto r = signReleaseManifest (manifestBytes, signingKey); r.failed())
            return fail (r.getErrorMessage());
    if (auto r = placeText (manifestBytes.toString(), staging, options.serverFolder, releaseFiles.manifest, report, replaced); r.failed())
        return fail (r.getErrorMessage());

    // The tree as the installer will read it, before it goes live: a release the check refuses never gets its version file.
    if (auto r = checkServerRelease (options.serverFolder, values, {}, options.stage); r.failed())
        return fail (options.stage ? "the staged release fails the server check, so the previous one staged is put back: " + r.getErrorMessage()
                                   : "the new release fails the server check, so the version file still names the previous release: " + r.getErrorMessage());
    if (options.stage)
    {
        // the live release's version file and the publish cache (which describes it) stay as they are
        replaced.released = true;
        report.notes.add ("staged version " + options.version + " in " + releaseFiles.listFolder + ": maintainer mode takes it with \"1\"; the live release is unchanged");
        return report;
    }

    // Last: until this file changes, installers see the previous release, whose files are all still there.
    if (auto r = placeText (versionFileText (values, "velMarine download server", "written by velMarinePublish"), staging,
                            options.serverFolder, "files/software/Version2.txt", report, replaced);
        r.failed())
        return fail (r.getErrorMessage());
    replaced.released = true;
    // The release is out whatever happens here: without a cache the next publish archives everything again.
    if (auto r = writePublishCache (options.serverFolder, nextCache); r.failed())
        report.notes.add (r.getErrorMessage() + ": the next publish archives every item again");
    return report;
}
} // namespace publish
