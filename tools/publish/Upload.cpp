// Uploading a server tree through rclone: content first, skipping what the remote already holds, the new release's
// own files beside the live release's, the version file last by one server-side rename; and pruning old content.
#include "Upload.h"

#include "ServerLayout.h"
#include "Rclone.h"
#include "LibraryContents.h"
#include "Publish.h"
#include "ReleaseManifest.h"
#include "VersionFile.h"
#include "WorkingFolderNames.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

namespace publish
{
namespace
{
const juce::String& software = softwarePath;
const juce::String versionFileName = "Version2.txt";

// A test kills the upload here to see what the remote serves after a kill at that point.
void killPointFor (const char* step)
{
    if (const auto* at = std::getenv ("VELMARINE_UPLOAD_KILL_AFTER"); at != nullptr && juce::String (at) == step)
        std::raise (SIGKILL);
}

juce::String listFolderOf (const juce::String& serverFolderSwitch)
{
    const juce::String folders[3] = { serverFolderNames[0], serverFolderNames[1], serverFolderNames[2] };
    return chooseListFolder (folders, serverFolderSwitch);
}

/** The files of the release in the list folder the switch selects, below files/software: its lists, main package,
    library contents and manifest. A release replaces them where it lies, so they are never sent as content. */
bool isReleaseFile (const juce::String& path, const juce::String& serverFolderSwitch)
{
    const auto folder = listFolderOf (serverFolderSwitch);
    return path.startsWith (folder + "/lists/") || path == folder + mainPackageName
           || software + path == libraryContentsPathFor (serverFolderSwitch) || software + path == releaseManifestPathFor (serverFolderSwitch);
}

/** Every file of the tree below files/software that an installer may fetch: nothing hidden (staging, uploads). */
juce::StringArray treeFiles (const juce::File& softwareFolder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (softwareFolder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        const auto path = entry.getFile().getRelativePathFrom (softwareFolder).replaceCharacter ('\\', '/');
        if (! path.startsWithChar ('.') && ! path.contains ("/.") && ! path.startsWith (keptManifestsFolder))
            paths.add (path);
    }
    paths.sort (false);
    return paths;
}

struct Upload
{
    const UploadOptions& options;
    const Rclone& rclone;
    juce::File softwareFolder;
    Listing remote; // below files/software, as it was before this upload
    UploadReport report;

    void say (const juce::String& line) const
    {
        if (options.say)
            options.say (line);
    }

    /** Hashes of the files below root (the remote's or the server folder's), of the kinds asked for; the storage
        gives what it keeps, rclone computes them for a local folder. */
    juce::Result hashes (const juce::String& root, const juce::StringArray& paths, const juce::StringArray& kinds,
                         std::map<juce::String, std::map<juce::String, juce::String>>& found) const
    {
        juce::StringArray arguments { "lsjson", "-R", "--files-only", "--no-mimetype", "--no-modtime", "--hash" };
        for (const auto& kind : kinds)
            arguments.addArray ({ "--hash-type", kind });
        arguments.addArray ({ "--files-from-raw", rclone.pathList (paths).getFullPathName(), root });
        const auto outcome = rclone.run (arguments);
        const auto parsed = juce::JSON::parse (outcome.output);
        if (outcome.exitCode != 0 || parsed.getArray() == nullptr)
            return rclone.fail ("can't hash " + remoteForDisplay (root), outcome);
        for (const auto& entry : *parsed.getArray())
            if (auto* object = entry.getProperty ("Hashes", {}).getDynamicObject())
                for (const auto& property : object->getProperties())
                    if (property.value.toString().isNotEmpty())
                        found[entry.getProperty ("Path", {}).toString()][property.name.toString().toLowerCase()] = property.value.toString().toLowerCase();
        return juce::Result::ok();
    }

    /** Of the paths, those the remote doesn't hold already: by size, then by hash where the storage keeps one. An
        archive's or chunk's name carries the start of its SHA-256, so for content a name and size the remote has
        is that content on storage that keeps no hash. */
    juce::Result choose (const juce::StringArray& paths, bool namesCarryHashes, juce::StringArray& toSend)
    {
        juce::StringArray sameSize;
        for (const auto& path : paths)
        {
            const auto there = remote.find (path);
            if (there == remote.end() || there->second.size != softwareFolder.getChildFile (path).getSize())
                toSend.add (path);
            else
                sameSize.add (path);
        }
        if (sameSize.isEmpty())
            return juce::Result::ok();
        std::map<juce::String, std::map<juce::String, juce::String>> remoteHashes, localHashes;
        if (auto r = hashes (rclone.at (software), sameSize, { "sha256", "sha1", "md5" }, remoteHashes); r.failed())
            return r;
        juce::StringArray kinds;
        std::map<juce::String, juce::String> kindOf;
        for (const auto& path : sameSize)
            for (const auto* kind : { "sha256", "sha1", "md5" })
                if (remoteHashes[path].count (kind) > 0 && kindOf.count (path) == 0)
                {
                    kindOf[path] = kind;
                    kinds.addIfNotAlreadyThere (kind);
                }
        if (! kinds.isEmpty())
            if (auto r = hashes (softwareFolder.getFullPathName(), sameSize, kinds, localHashes); r.failed())
                return r;
        for (const auto& path : sameSize)
        {
            const auto kind = kindOf.find (path);
            const bool same = kind != kindOf.end() ? localHashes[path][kind->second] == remoteHashes[path][kind->second] : namesCarryHashes;
            if (same)
                ++report.alreadyThere;
            else
                toSend.add (path);
        }
        return juce::Result::ok();
    }

    /** Each path must be on the remote with the size it has here. */
    juce::Result checkArrived (const juce::String& step, const juce::StringArray& paths) const
    {
        Listing arrived;
        if (auto r = listFiles (rclone, rclone.at (software), arrived, rclone.pathList (paths)); r.failed())
            return r;
        for (const auto& path : paths)
        {
            const auto size = softwareFolder.getChildFile (path).getSize();
            const auto there = arrived.find (path);
            if (there == arrived.end() || there->second.size != size)
                return juce::Result::fail ("after the upload the remote holds " + software + path
                                           + (there == arrived.end() ? juce::String (" nowhere") : " with " + juce::String (there->second.size) + " bytes")
                                           + ", not " + juce::String (size) + " bytes: the " + step + " didn't arrive whole");
        }
        return juce::Result::ok();
    }

    /** Sends the files the remote doesn't hold, then checks them there before the next step. */
    juce::Result send (const juce::String& step, const juce::StringArray& paths, bool namesCarryHashes)
    {
        juce::StringArray toSend;
        if (auto r = choose (paths, namesCarryHashes, toSend); r.failed())
            return r;
        juce::int64 bytes = 0;
        for (const auto& path : toSend)
            bytes += softwareFolder.getChildFile (path).getSize();
        if (! toSend.isEmpty())
        {
            const auto outcome = rclone.run ({ "copy", softwareFolder.getFullPathName(), rclone.at (software), "--files-from-raw",
                                               rclone.pathList (toSend).getFullPathName(), "--no-check-dest", "--no-traverse" });
            if (outcome.exitCode != 0)
                return rclone.fail ("the " + step + " didn't arrive whole", outcome);
            if (auto r = checkArrived (step, toSend); r.failed())
                return r;
        }
        for (const auto& path : toSend)
        {
            report.sent.add (software + path);
            say ("sent: " + software + path);
        }
        report.bytesSent += bytes;
        say ("upload step: " + step + ": " + juce::String (toSend.size()) + " files, " + juce::String (bytes) + " bytes sent");
        return juce::Result::ok();
    }

    /** One file sent under a hidden name, then renamed into place on the storage, so that its name never serves part
        of it; read back before it counts. rclone is told to send and rename whatever it finds there: on storage that
        keeps no times it would take a file of the same size for the same file. */
    juce::Result sendByRename (const juce::File& local, const juce::String& target)
    {
        const auto staged = software + "." + target.fromLastOccurrenceOf ("/", false, false) + ".uploading";
        auto outcome = rclone.run ({ "copyto", "--ignore-times", local.getFullPathName(), rclone.at (staged) });
        if (outcome.exitCode != 0)
            return rclone.fail ("can't put " + target + " on the remote", outcome);
        killPointFor ("version file staged");
        outcome = rclone.run ({ "moveto", "--ignore-times", rclone.at (staged), rclone.at (target) });
        if (outcome.exitCode != 0)
            return rclone.fail ("can't put " + target + " in place on the remote", outcome);
        juce::MemoryBlock there, here;
        if (auto r = fetchRemoteFile (rclone, target, there); r.failed())
            return r;
        if (! local.loadFileAsData (here) || there != here)
            return juce::Result::fail ("after the upload the remote's " + target + " isn't the server folder's");
        report.sent.add (target);
        report.bytesSent += local.getSize();
        say ("sent: " + target);
        return juce::Result::ok();
    }
};

juce::Result readRemoteVersionFile (const Rclone& rclone, const Listing& listing, bool& exists, juce::String& text)
{
    exists = listing.count (versionFileName) > 0;
    if (! exists)
        return juce::Result::ok();
    juce::MemoryBlock bytes;
    if (auto r = fetchRemoteFile (rclone, software + versionFileName, bytes); r.failed())
        return r;
    text = bytes.toString();
    return juce::Result::ok();
}
} // namespace

juce::Result checkRemoteServesTree (const UploadOptions& options)
{
    WorkFolder work;
    const Rclone rclone { options, work.file };
    Listing listing;
    if (auto r = listFiles (rclone, rclone.at (software), listing); r.failed())
        return r;
    bool exists = false;
    juce::String text;
    if (auto r = readRemoteVersionFile (rclone, listing, exists, text); r.failed() || ! exists)
        return r;
    const auto local = options.serverFolder.getChildFile (software + versionFileName);
    if (! local.existsAsFile() || local.loadFileAsString() != text)
        return juce::Result::fail ("the remote serves version " + formatListNumber (parseVersionFile (text).versionNew)
                                   + ", not the release of the server folder: bring the remote up to it first (--upload SERVER_FOLDER REMOTE)");
    return juce::Result::ok();
}

UploadReport uploadTree (const UploadOptions& options)
{
    WorkFolder work;
    const Rclone rclone { options, work.file };
    Upload upload { options, rclone, options.serverFolder.getChildFile (software), {}, {} };
    auto& report = upload.report;
    const auto fail = [&report] (const juce::Result& why)
    {
        report.result = why;
        return report;
    };

    const auto versionFile = upload.softwareFolder.getChildFile (versionFileName);
    if (! versionFile.existsAsFile())
        return fail (juce::Result::fail ("no release in " + options.serverFolder.getFullPathName()));
    const auto text = versionFile.loadFileAsString();
    const auto values = parseVersionFile (text);
    const auto manifestPath = releaseManifestPathFor (values.serverFolderSwitch).fromFirstOccurrenceOf (software, false, false);
    if (! upload.softwareFolder.getChildFile (manifestPath).existsAsFile())
        return fail (juce::Result::fail ("the server folder's release has no manifest, which a prune needs: publish it again"));

    if (auto r = listFiles (rclone, rclone.at (software), upload.remote); r.failed())
        return fail (r);
    bool live = false;
    juce::String liveText;
    if (auto r = readRemoteVersionFile (rclone, upload.remote, live, liveText); r.failed())
        return fail (r);
    const auto liveValues = parseVersionFile (liveText);
    const bool sameRelease = live && liveText == text;
    if (live && ! sameRelease && ! (liveValues.versionNew < values.versionNew))
        return fail (juce::Result::fail ("the remote serves version " + formatListNumber (liveValues.versionNew) + ", not older than the server folder's "
                                         + formatListNumber (values.versionNew)));
    if (live && ! sameRelease && listFolderOf (liveValues.serverFolderSwitch) == listFolderOf (values.serverFolderSwitch))
        return fail (juce::Result::fail ("the server folder's release lies in the list folder of the remote's live release ("
                                         + listFolderOf (values.serverFolderSwitch)
                                         + "): uploading it would replace the files installers are reading. Publish it with --upload, "
                                           "which puts it beside the live release"));

    juce::StringArray content, releaseFiles;
    for (const auto& path : treeFiles (upload.softwareFolder))
    {
        if (isReleaseFile (path, values.serverFolderSwitch))
        {
            if (path != manifestPath)
                releaseFiles.add (path);
        }
        else if (path != versionFileName && ! isReleaseFile (path, values.serverFolderSwitch == "1" ? "0" : "1"))
            content.add (path);
    }

    if (auto r = upload.send ("content", content, true); r.failed())
        return fail (r);
    killPointFor ("content");
    if (sameRelease)
    {
        // the live release's own files are never replaced; they must be the server folder's already
        releaseFiles.add (manifestPath);
        for (const auto& path : releaseFiles)
            if (upload.remote[path].size != upload.softwareFolder.getChildFile (path).getSize())
                return fail (juce::Result::fail ("the remote serves this release with another " + software + path
                                                 + " than the server folder's: publish the next release with --upload"));
        upload.say ("the remote serves version " + formatListNumber (values.versionNew) + " already");
        return report;
    }
    if (auto r = upload.send ("lists, main package and library contents", releaseFiles, false); r.failed())
        return fail (r);
    killPointFor ("release files");
    if (auto r = upload.send ("release manifest", { manifestPath }, false); r.failed())
        return fail (r);
    // beside the others, so that a prune knows what this release names once the next ones have replaced its manifest
    const auto kept = keptManifestPath (formatListNumber (values.versionNew));
    if (const auto outcome = rclone.run ({ "copyto", "--ignore-times", upload.softwareFolder.getChildFile (manifestPath).getFullPathName(), rclone.at (kept) });
        outcome.exitCode != 0)
        return fail (rclone.fail ("can't keep the manifest as " + kept, outcome));
    killPointFor ("manifest");
    if (auto r = upload.sendByRename (versionFile, software + versionFileName); r.failed())
        return fail (r);
    return report;
}
} // namespace publish
