// Uploading a published server tree to storage behind a CDN through rclone, in the order that keeps the live
// release whole, and pruning what no release from a version on names.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace publish
{
struct UploadOptions
{
    juce::File serverFolder; // the published tree, a web root
    juce::String remote;     // rclone's name for the same web root on the storage ("bucket:velmarine", ":webdav:")
    juce::String rclone = "rclone";
    std::function<void (const juce::String&)> say; // one line per step and per file sent
};

struct UploadReport
{
    juce::Result result = juce::Result::ok();
    juce::StringArray sent; // below the web root, in the order sent
    juce::int64 bytesSent = 0;
    int alreadyThere = 0; // files the remote already had with their size (and hash, where it keeps one)
};

/** Whether the remote serves the release the tree's version file named before a publish into it (or no release):
    only then can a release published beside it be uploaded with the remote's live release untouched. */
juce::Result checkRemoteServesTree (const UploadOptions& options);

/** Sends the tree's new and changed files, then the new release's lists, main package and library contents, then
    its manifest, the version file last, each step's sizes checked on the remote before the next. Nothing is
    deleted, and nothing the remote's live release reads is replaced before the version file; refuses a tree
    whose release would have to replace the live one's files in place. */
UploadReport uploadTree (const UploadOptions& options);

struct PruneReport
{
    juce::Result result = juce::Result::ok();
    juce::StringArray removed; // below the web root
};

/** Deletes from the remote every archive and chunk that no release from `version` on names (the live one, the one
    beside it and those whose manifests earlier uploads kept), and the kept manifests of older releases. */
PruneReport pruneRemote (const UploadOptions& options, const juce::String& version);

/** A remote as it may be shown: an rclone connection string's parameters (keys, passwords) left out. */
juce::String remoteForDisplay (const juce::String& remote);

/** The command line's upload and prune commands ("--upload SERVER_FOLDER REMOTE", "--prune-before VERSION REMOTE");
    -1 for other arguments, otherwise the exit status. */
int runUploadCommand (const juce::StringArray& args);

/** After a publish with --upload: the upload of the tree, told on the standard streams; the exit status. */
int uploadPublishedTree (const juce::File& serverFolder, const juce::String& remote);
} // namespace publish
