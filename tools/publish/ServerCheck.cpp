// The check of a server tree before it goes live: the version file, the eighteen lists, and every file
// they name, read through to its end, with its hash and its archive layout as the installer expects them.
#include "ServerLayout.h"
#include "WorkingFolderNames.h"
#include "LibraryContents.h"
#include "Publish.h"
#include "ReleaseVerdicts.h"
#include "VersionFile.h"
#include "Utf8Locale.h"

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>

namespace publish
{
namespace
{
// Checks a server tree by following the installer's path through it: the version file selects the
// list folder, the lists name the items, and each item's file is tested for presence, hash and
// archive layout. checkServerTree collects the path of each fetched file on the way, and
// checkManifest compares that collection with the release manifest at the end. The first problem
// found ends the check and is returned as the message. readArchive does the reading for both the
// layout check and readArchiveEntryNames, which differ only in the callback that judges each name.
struct ReaderCloser
{
    void operator() (archive* a) const { archive_read_free (a); }
};

// Reads every entry to its end, so that a damaged one shows (the reader checks the CRCs), and asks
// `why` about each name: a non-empty answer is a problem.
juce::Result readArchive (const juce::File& file, const std::function<juce::String (const juce::String&)>& why)
{
    // libarchive converts entry names through the current locale, so this is declared before the
    // reader and outlives it.
    const ScopedUtf8Locale locale;
    std::unique_ptr<archive, ReaderCloser> zip (archive_read_new());
    archive_read_support_format_zip_seekable (zip.get()); // as the installer reads them: the central directory must be there
    if (archive_read_open_filename (zip.get(), file.getFullPathName().toRawUTF8(), 1 << 20) != ARCHIVE_OK)
        return juce::Result::fail ("not a readable archive: " + file.getFullPathName());
    archive_entry* entry = nullptr;
    int entries = 0;
    juce::HeapBlock<char> buffer (1 << 16);
    for (;;)
    {
        // libarchive's codes fall as they get worse: OK is 0, WARN -20, FAILED -25 and FATAL -30.
        // The test below thus lets a warning through and stops on the last two.
        const int status = archive_read_next_header (zip.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // a warning is a name the system's locale can't show; the UTF-8 name is read below
        if (status < ARCHIVE_WARN)
            return juce::Result::fail ("damaged archive: " + file.getFullPathName());
        ++entries;
        // The UTF-8 name can be null when the conversion fails; the unconverted name is tried
        // next. If that is null too, the name becomes empty, which outside refuses because it
        // neither ends with a slash nor starts with the prefix.
        const char* rawName = archive_entry_pathname_utf8 (entry);
        if (rawName == nullptr)
            rawName = archive_entry_pathname (entry);
        const auto name = juce::String::fromUTF8 (rawName != nullptr ? rawName : "");
        if (const auto problem = why (name); problem.isNotEmpty())
            return juce::Result::fail (file.getFullPathName() + ": " + problem + ": " + name);
        la_ssize_t got = 0;
        while ((got = archive_read_data (zip.get(), buffer.get(), 1 << 16)) > 0)
        {
        }
        if (got < 0)
            return juce::Result::fail ("damaged archive: " + file.getFullPathName() + " at " + name);
    }
    // A zip without entries opens and ends without an error, so only the count tells it from a
    // good one.
    return entries > 0 ? juce::Result::ok() : juce::Result::fail ("empty archive: " + file.getFullPathName());
}

// The hash from the name is compared as a prefix of the file's SHA-256. A name that carries no
// hash passes on presence and size alone.
juce::Result checkFile (const juce::File& file, const juce::String& webName)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("listed but missing: " + file.getFullPathName());
    if (file.getSize() == 0)
        return juce::Result::fail ("empty: " + file.getFullPathName());
    const auto hash = hashInName (webName);
    if (hash.isNotEmpty() && ! sha256OfFile (file).startsWith (hash))
        return juce::Result::fail ("its content doesn't match the hash in its name: " + file.getFullPathName());
    return juce::Result::ok();
}

juce::String outside (const juce::String& name, const juce::String& prefix, bool onlyInstrumentSubfolders)
{
    if (prefix.startsWith (name) && name.endsWithChar ('/'))
        return {}; // a folder above the content
    if (! name.startsWith (prefix) || name.length() == prefix.length())
        return "an entry the installer never places (it looks below " + prefix + ")";
    if (onlyInstrumentSubfolders)
    {
        const auto sub = name.substring (prefix.length()).upToFirstOccurrenceOf ("/", false, false);
        for (int i = 0; i < 7; ++i)
            if (sub == juce::String (bigInstrumentSubfolders[i]).substring (1))
                return {};
        return "an entry outside the instrument's subfolders";
    }
    return {};
}
// The manifest and the lists as the installer's list job holds them, first and in its words, so that a
// release the installer refuses is refused here for the same reason. Without a key, a tree without a
// manifest has none to verify (manifest stays empty).
juce::Result verifyRelease (const juce::File& serverFolder, double version, const ReleaseFilePaths& files, const juce::String& publicKeyHex,
                            ReleaseManifest& manifest, bool& hasManifest)
{
    const auto& listFolder = files.listFolder;
    const auto file = serverFolder.getChildFile (files.manifest);
    hasManifest = file.existsAsFile();
    if (! hasManifest && files.staged)
        return juce::Result::fail (noStagedReleaseText (listFolder, "there is no " + files.manifest));
    if (! hasManifest && publicKeyHex.isEmpty())
        return juce::Result::ok();
    juce::MemoryBlock bytes;
    auto fetched = hasManifest ? FetchResult::ok : FetchResult::errorStatus;
    if (hasManifest && file.getSize() > (juce::int64) releaseManifestMaxBytes)
        fetched = FetchResult::tooLarge;
    else if (hasManifest && ! file.loadFileAsData (bytes))
        return juce::Result::fail ("can't read " + file.getFullPathName());
    // a staged release is held to its own version, which its manifest gives
    if (auto r = verifyReleaseManifest (fetched, bytes, publicKeyHex, files.staged ? std::optional<double>() : std::optional<double> (version),
                                        manifest, files.manifest);
        r.failed())
        return r;
    if (files.staged && manifest.version != version)
        return juce::Result::fail (unverifiedReleaseText (files.manifest, "it is for version " + formatListNumber (manifest.version) + ", not the staged "
                                                                              + formatListNumber (version)));
    std::vector<const char*> names (instrumentListFileNames.begin(), instrumentListFileNames.end());
    names.insert (names.end(), chunkListFileNames.begin(), chunkListFileNames.end());
    for (auto* name : names)
    {
        const auto path = listManifestPath (listFolder, name);
        const auto list = serverFolder.getChildFile (path);
        if (! list.existsAsFile())
            return juce::Result::fail ("listed but missing: " + list.getFullPathName());
        if (auto r = verifyListAgainstManifest (manifest, path, list.getSize(), sha256OfFile (list)); r.failed())
            return r;
    }
    return juce::Result::ok();
}

juce::Result checkManifest (const juce::File& serverFolder, double version, const juce::StringArray& fetched, const ReleaseManifest& manifest,
                            const juce::String& contentsPath)
{
    for (const auto& path : fetched)
        if (manifest.files.count (path) == 0)
            return juce::Result::fail ("the release manifest doesn't name " + path);
    for (const auto& [path, entry] : manifest.files)
        if (auto check = manifestMismatch (&manifest, path, serverFolder.getChildFile (path)); check.failed())
            return check;
    // the library contents, when the release has them, as the installer's check reads them
    if (manifest.files.count (contentsPath) > 0)
    {
        LibraryContents contents;
        juce::MemoryBlock bytes;
        if (! serverFolder.getChildFile (contentsPath).loadFileAsData (bytes))
            return juce::Result::fail ("can't read the library contents");
        if (auto r = parseLibraryContents (bytes, contents); r.failed())
            return r;
        if (contents.version != version)
            return juce::Result::fail ("the library contents are for version " + formatListNumber (contents.version));
    }
    return juce::Result::ok();
}
} // namespace

// The callback never objects, so only an unreadable, damaged or empty archive fails. Names are
// appended to what the caller passed in, and those read before a failure stay there.
juce::Result readArchiveEntryNames (const juce::File& file, juce::StringArray& names)
{
    return readArchive (file, [&names] (const juce::String& name)
                        {
                            names.add (name);
                            return juce::String();
                        });
}

juce::Result stagingFolder (const juce::String& liveFolderSwitch, juce::String& folder)
{
    const juce::String folders[3] = { serverFolderNames[0], serverFolderNames[1], serverFolderNames[2] };
    folder = folders[1];
    if (chooseListFolder (folders, liveFolderSwitch) == folder)
        return juce::Result::fail ("the version file selects " + folder + " for the live release's lists: a release is staged there only while it selects "
                                   + folders[0]);
    return juce::Result::ok();
}

juce::Result checkServerTree (const juce::File& serverFolder, const juce::String& publicKeyHex, bool staged)
{
    const auto versionFile = serverFolder.getChildFile ("files/software/Version2.txt");
    if (! versionFile.existsAsFile())
        return juce::Result::fail ("no version file at " + versionFile.getFullPathName());
    auto values = parseVersionFile (versionFile.loadFileAsString());
    if (staged)
    {
        // what the version file would say once the staged release went live
        juce::String folder;
        if (auto r = stagingFolder (values.serverFolderSwitch, folder); r.failed())
            return r;
        const auto files = releaseFilePaths (folder, serverFolderNames[0]);
        const auto manifestFile = serverFolder.getChildFile (files.manifest);
        juce::MemoryBlock bytes;
        ReleaseManifest manifest;
        if (! manifestFile.existsAsFile())
            return juce::Result::fail (noStagedReleaseText (folder, "there is no " + files.manifest));
        if (manifestFile.getSize() > (juce::int64) releaseManifestMaxBytes || ! manifestFile.loadFileAsData (bytes))
            return juce::Result::fail (unverifiedReleaseText (files.manifest, "it is too large or can't be read"));
        if (auto r = verifyReleaseManifest (FetchResult::ok, bytes, publicKeyHex, {}, manifest, files.manifest); r.failed())
            return r;
        values.versionNew = manifest.version;
        values.serverFolderSwitch = "1";
    }
    return checkServerRelease (serverFolder, values, publicKeyHex, staged);
}

juce::Result checkServerRelease (const juce::File& serverFolder, const VersionFileValues& values, const juce::String& publicKeyHex, bool staged)
{
    const auto software = serverFolder.getChildFile ("files/software");
    if (! (values.versionNew > 1.0))
        return juce::Result::fail ("the version file names no library version above 1.0");
    if (! isInstallerVersionToken (values.newestInstallerVersion))
        return juce::Result::fail ("the version file names no installer version: " + values.newestInstallerVersion);

    const juce::String folders[3] = { serverFolderNames[0], serverFolderNames[1], serverFolderNames[2] };
    const auto listFolderName = chooseListFolder (folders, values.serverFolderSwitch);
    const auto listFolder = software.getChildFile (listFolderName);
    // a staged release's manifest and contents lie in its list folder; the live one's below files/software
    const auto files = releaseFilePaths (listFolderName, staged ? folders[0] : listFolderName);
    ReleaseManifest manifest;
    bool hasManifest = false;
    if (auto r = verifyRelease (serverFolder, values.versionNew, files, publicKeyHex, manifest, hasManifest); r.failed())
        return r;
    std::vector<file5formats> lists[3];
    // chunks over plain http off loopback are for a signed release only, checked with its key
    if (auto r = readCatalogueFolder (listFolder.getChildFile ("lists"), lists[0], lists[1], lists[2], publicKeyHex.isNotEmpty()); r.failed())
        return r;

    if (auto r = readArchive (listFolder.getChildFile (mainPackageName.substring (1)),
                              [] (const juce::String& name)
                              {
                                  return outside (name, mainPackageRoot, false);
                              });
        r.failed())
        return r;

    // what the installer fetches, each of which the manifest must name
    juce::StringArray fetched;
    fetched.add (mainPackageManifestPath (chooseListFolder (folders, values.serverFolderSwitch)));
    for (auto* name : instrumentListFileNames)
        fetched.add (listManifestPath (chooseListFolder (folders, values.serverFolderSwitch), name));
    for (auto* name : chunkListFileNames)
        fetched.add (listManifestPath (chooseListFolder (folders, values.serverFolderSwitch), name));

    for (int set = 0; set < 3; ++set)
    {
        for (const auto& e : lists[set])
        {
            if (! (e.lastChanged > 1.0) || e.lastChanged > values.versionNew)
                return juce::Result::fail ("entry " + e.groupPath + " " + e.itemName + " changed in " + formatListNumber (e.lastChanged)
                                           + ", not between 1.0 and the release " + formatListNumber (values.versionNew));
            const auto folder = software.getChildFile (serverFolderNames[e.where]);
            if (set == 2)
            {
                if (! e.partType.contains ("true"))
                    continue;
                if (auto r = checkFile (folder.getChildFile ("sounds/" + e.webName + ".dat"), e.webName); r.failed())
                    return r;
                fetched.add (chunkManifestPath (serverFolderNames[e.where], e));
                continue;
            }
            const auto file = folder.getChildFile ("instruments/" + e.webName + (set == 1 ? "." + e.partType + e.partIndex : juce::String()) + ".zip");
            if (auto r = checkFile (file, e.webName); r.failed())
                return r;
            fetched.add (file.getRelativePathFrom (serverFolder));
            const auto prefix = archiveLayout::instrumentRoot + (set == 1 ? e.partType + e.partIndex : e.itemName) + "/";
            if (auto r = readArchive (file, [&] (const juce::String& name)
                                      {
                                          return outside (name, prefix, set == 0);
                                      });
                r.failed())
                return r;
        }
    }
    return hasManifest ? checkManifest (serverFolder, values.versionNew, fetched, manifest, files.contents) : juce::Result::ok();
}
} // namespace publish
