// Pruning a remote of what no release from a version on names, and the command line of the upload and the prune.
#include "Publish.h"
#include "Rclone.h"
#include "Upload.h"

#include <iostream>
#include <set>

namespace publish
{
namespace
{
// Deletes from a remote the content files that no kept release names, and runs the upload and
// prune commands. A prune lists the remote, reads the version file for the live release, then
// gathers the paths named by the live manifest, the one beside it and the kept ones into one
// shared set. Listed content outside that set goes, together with kept manifests below the given
// version. Each manifest is read before the single delete, so one that can't be read stops the
// prune with the remote untouched. A second listing then confirms what is gone.
struct NamedFiles
{
    std::set<juce::String> paths; // below the web root
    juce::StringArray oldManifests;
};

// Reads a manifest the remote holds; its files are kept when its release is from the version on, or is the live one.
juce::Result keepWhatItNames (const Rclone& rclone, const juce::String& path, double from, double liveVersion, bool mustBeLive,
                              NamedFiles& named)
{
    // Listing paths start below softwarePath, but this path and the ones a manifest names include
    // it; callers add or strip that prefix whenever the two meet.
    juce::MemoryBlock bytes;
    if (auto r = fetchRemoteFile (rclone, path, bytes); r.failed())
        return r;
    ReleaseManifest manifest;
    if (auto r = parseReleaseManifest (bytes, {}, manifest); r.failed())
        return juce::Result::fail ("the remote's " + path + " can't be read, so what it names can't be told: " + r.getErrorMessage());
    // A publish writes the manifest before the version file, so a remote caught between the two
    // can hold a manifest newer than its version file. Its names would not cover what the live
    // release needs.
    if (mustBeLive && manifest.version != liveVersion)
        return juce::Result::fail ("the remote's live manifest is for version " + formatListNumber (manifest.version)
                                   + ", not the version file's: finish its upload first");
    // With from at 2.2, a 2.1 manifest adds no paths, so files that only it names become
    // removable, while 2.2 itself is kept. The manifest itself is marked for removal only if it
    // lies in the kept folder; an old one beside the live release stays.
    if (manifest.version < from && ! mustBeLive)
    {
        if (path.startsWith (softwarePath + keptManifestsFolder))
            named.oldManifests.add (path);
        return juce::Result::ok();
    }
    for (const auto& [file, entry] : manifest.files)
        named.paths.insert (file);
    return juce::Result::ok();
}

// Limits what can be pruned to archives and chunks: lists, packages and the version file never
// match, although no manifest may name them. The path must be relative to softwarePath, or nothing
// matches.
bool isContent (const juce::String& path)
{
    for (const auto* folder : serverFolderNames)
        for (const auto* kind : { "/instruments/", "/sounds/" })
            if (path.startsWith (juce::String (folder) + kind))
                return true;
    return false;
}
} // namespace

PruneReport pruneRemote (const UploadOptions& options, const juce::String& version)
{
    PruneReport report;
    // Returns a copy of the report as it stands, so removals already confirmed survive a later
    // failure.
    const auto fail = [&report] (const juce::Result& why)
    {
        report.result = why;
        return report;
    };
    double from = 0.0;
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // numbers.
    if (! readListNumber (version, from) || ! (from > 0.0))
        return fail (juce::Result::fail ("the version must be a plain number such as 2.2: " + version));

    WorkFolder work;
    const Rclone rclone { options, work.file };
    Listing listing;
    if (auto r = listFiles (rclone, rclone.at (softwarePath), listing); r.failed())
        return fail (r);
    if (listing.count ("Version2.txt") == 0)
        return fail (juce::Result::fail ("the remote serves no release"));
    juce::MemoryBlock bytes;
    if (auto r = fetchRemoteFile (rclone, softwarePath + "Version2.txt", bytes); r.failed())
        return fail (r);
    const auto live = parseVersionFile (bytes.toString());
    // The live version itself is accepted: with 2.4 live, 2.4 prunes everything older, while 2.5
    // is refused.
    if (live.versionNew < from)
        return fail (juce::Result::fail ("the remote's live release is version " + formatListNumber (live.versionNew) + ", before " + version
                                         + ": pruning would remove files it needs"));

    // the live release, the one beside it, and every release an upload kept the manifest of
    NamedFiles named;
    const auto liveManifest = releaseManifestPathFor (live.serverFolderSwitch);
    if (listing.count (liveManifest.fromFirstOccurrenceOf (softwarePath, false, false)) == 0)
        return fail (juce::Result::fail ("the remote's live release has no manifest, so what it needs can't be told"));
    if (auto r = keepWhatItNames (rclone, liveManifest, from, live.versionNew, true, named); r.failed())
        return fail (r);
    // Any switch other than "1" puts the neighbour at "1". That place may hold a staged release
    // newer than the live one, whose files must stay.
    const auto besideManifest = releaseManifestPathFor (live.serverFolderSwitch == "1" ? "0" : "1");
    if (listing.count (besideManifest.fromFirstOccurrenceOf (softwarePath, false, false)) > 0)
        if (auto r = keepWhatItNames (rclone, besideManifest, from, live.versionNew, false, named); r.failed())
            return fail (r);
    for (const auto& [path, file] : listing)
        if (path.startsWith (keptManifestsFolder))
            if (auto r = keepWhatItNames (rclone, softwarePath + path, from, live.versionNew, false, named); r.failed())
                return fail (r);

    juce::StringArray toRemove;
    // A file shared by an old and a kept release is in the set through the kept one, so it stays.
    for (const auto& [path, file] : listing)
        if (isContent (path) && named.paths.count (softwarePath + path) == 0)
            toRemove.add (path);
    for (const auto& path : named.oldManifests)
        toRemove.add (path.fromFirstOccurrenceOf (softwarePath, false, false));
    if (toRemove.isEmpty())
        return report;

    // The raw form of the list takes each line literally, so a name starting with # or ; isn't
    // skipped as a comment.
    const auto outcome = rclone.run ({ "delete", rclone.at (softwarePath), "--files-from-raw", rclone.pathList (toRemove).getFullPathName() });
    // Nothing is reported as removed here, though some files may already be gone; a new run starts
    // from a fresh listing.
    if (outcome.exitCode != 0)
        return fail (rclone.fail ("the prune didn't end", outcome));
    // Exit code zero isn't taken as proof: a path enters the report only once a new listing lacks
    // it.
    Listing after;
    if (auto r = listFiles (rclone, rclone.at (softwarePath), after); r.failed())
        return fail (r);
    for (const auto& path : toRemove)
    {
        if (after.count (path) > 0)
            return fail (juce::Result::fail ("the remote still holds " + softwarePath + path + " after the prune"));
        report.removed.add (softwarePath + path);
    }
    return report;
}

int uploadPublishedTree (const juce::File& serverFolder, const juce::String& remote)
{
    UploadOptions options;
    options.serverFolder = serverFolder;
    options.remote = remote;
    options.say = [] (const juce::String& line)
    {
        std::cout << line << "\n";
    };
    const auto report = uploadTree (options);
    if (report.result.failed())
    {
        std::cerr << "not uploaded: " << report.result.getErrorMessage() << std::endl;
        return 1;
    }
    std::cout << "uploaded to " << remoteForDisplay (remote) << ": " << report.sent.size() << " files, " << report.bytesSent << " bytes sent, "
              << report.alreadyThere << " files already there" << std::endl;
    return 0;
}

int runUploadCommand (const juce::StringArray& args)
{
    // -1 means the arguments are not one of these commands, and nothing is printed; 0 and 1 are
    // the outcomes of a command that ran.
    if (args.size() != 3 || (args[0] != "--upload" && args[0] != "--prune-before"))
        return -1;
    if (args[0] == "--upload")
    {
        // what goes out is checked as the installer will read it, before the first byte is sent
        const auto serverFolder = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        if (const auto check = checkServerTree (serverFolder); check.failed())
        {
            std::cerr << "not uploaded: the server folder fails the check: " << check.getErrorMessage() << std::endl;
            return 1;
        }
        return uploadPublishedTree (serverFolder, args[2]);
    }
    // The server folder stays unset, as a prune works from the remote's own listing and manifests.
    UploadOptions options;
    options.remote = args[2];
    const auto report = pruneRemote (options, args[1]);
    // Printed before the result is looked at, so a prune that fails during the final comparison
    // still shows what it confirmed as gone.
    for (const auto& path : report.removed)
        std::cout << "removed: " << path << "\n";
    if (report.result.failed())
    {
        std::cerr << "not pruned: " << report.result.getErrorMessage() << std::endl;
        return 1;
    }
    std::cout << "pruned " << remoteForDisplay (args[2]) << ": " << report.removed.size() << " files no release from " << args[1] << " on names"
              << std::endl;
    return 0;
}
} // namespace publish
