// rclone as the upload's way to any storage: run as a child process with its arguments as a list (no shell),
// its messages in a log file of its own with credentials left out, and the remote's file listings read.
#pragma once

#include "Upload.h"

#include <map>

namespace publish
{
/** The folder of the tree an installer reads, below the web root, with its slash. */
inline const juce::String softwarePath { "files/software/" };
/** Below it, every uploaded release's manifest, so that a prune knows what the releases before the live one name
    once later ones have replaced their manifests; never fetched by an installer. */
inline const juce::String keptManifestsFolder { "velMarine releases/" };
inline juce::String keptManifestPath (const juce::String& version)
{
    return softwarePath + keptManifestsFolder + "velMarine release manifest " + version + ".txt";
}

/** A folder of this process's own for rclone's lists and log, deleted at the end. */
struct WorkFolder
{
    WorkFolder() { file.createDirectory(); }
    ~WorkFolder() { file.deleteRecursively(); }
    WorkFolder (const WorkFolder&) = delete;
    WorkFolder& operator= (const WorkFolder&) = delete;
    juce::File file { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velMarineUpload", "") };
};

struct Rclone
{
    const UploadOptions& options;
    juce::File work;

    struct Outcome
    {
        int exitCode = -1;
        juce::String output;   // the standard output
        juce::String messages; // its log, the remote shown by remoteForDisplay and URLs without their userinfo
    };

    /** A path below the remote's web root, as rclone names it. */
    juce::String at (const juce::String& path) const;
    Outcome run (const juce::StringArray& arguments) const;
    juce::Result fail (const juce::String& what, const Outcome& outcome) const;
    /** A file of paths, one a line, for --files-from-raw. */
    juce::File pathList (const juce::StringArray& paths) const;
};

struct RemoteFile
{
    juce::int64 size = -1;
};
using Listing = std::map<juce::String, RemoteFile>; // path below the listed folder -> what is there

/** Every file below root (a remote path or a local folder) with its size, only those in filesFrom when given; a
    folder that isn't there lists as empty. */
juce::Result listFiles (const Rclone& rclone, const juce::String& root, Listing& listing, const juce::File& filesFrom = {});

/** The bytes of one remote file. */
juce::Result fetchRemoteFile (const Rclone& rclone, const juce::String& path, juce::MemoryBlock& bytes);

/** Text with the userinfo of every URL in it ("https://user:secret@host") replaced. */
juce::String withoutUrlCredentials (juce::String text);
} // namespace publish
