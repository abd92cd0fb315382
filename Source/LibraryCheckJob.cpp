// The check of an installed library on its own thread: what the server's release says it holds, verified,
// then the library's files against it.
#include "LibraryCheckJob.h"
#include "CurlDownloadTask.h"
#include "Edition.h"
#include "FileHashes.h"
#include "ReleaseManifest.h"
#include "ReleaseTextFormat.h"
#include "ServerLayout.h"
#include "WorkingFolderNames.h"

#include "BelowTheWindow.h"

// Fetches a release's manifest and contents on a thread of its own, verifies them and checks the
// library against them. The thread starts in the constructor's body, when all members are set.
// Until done is set, the results belong to the thread; the release store in run() and the acquire
// load in isDone() hand them over, so readers must ask isDone() first. A requested stop still ends
// in a result and a call of whenDone, whereas a destruction noticed in time ends in neither.
LibraryCheckJob::LibraryCheckJob (const ReleaseSource& source, const juce::File& folder, CheckDepth checkDepth, std::function<void()> onDone)
    : juce::Thread ("library check"), library (folder), depth (checkDepth), release (source),
      manifestPath (releaseManifestPathFor (source.releaseFolderSwitch)), contentsPath (libraryContentsPathFor (source.releaseFolderSwitch)),
      whenDone (std::move (onDone))
{
    startThread();
}

// Waits without a time limit, since run() uses the members until it returns; the caller is held up
// until the fetch or hash under way gives up.
LibraryCheckJob::~LibraryCheckJob()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

// Returns an empty string on success, else the reason. Each step rests on the one before: the
// manifest is read with the public key, its version compared, the contents' size and hash matched
// to it, and only then are the contents parsed.
juce::String LibraryCheckJob::fetchRelease (LibraryContents& contents)
{
    juce::String unverifiedReason;
    const auto fetch = [this, &unverifiedReason] (const juce::String& path, juce::MemoryBlock& body, size_t maxBytes)
    {
        juce::int64 announced = -1;
        const auto result = fetchIntoMemory (release.baseUrl + "/" + path, body, announced, release.stallSeconds, release.connectTimeoutSeconds, maxBytes, 0, nullptr,
                                             &unverifiedReason);
        // Set anew by each fetch, so it speaks of the latest one, and is true only if that one
        // failed for the server's identity.
        unverified = result == FetchResult::unverified;
        return result == FetchResult::ok;
    };
    juce::MemoryBlock body;
    ReleaseManifest manifest;
    // the contents are trusted only through a manifest: without one there is nothing to check against
    if (! fetch (manifestPath, body, releaseManifestMaxBytes))
        return unverified ? serverIdentityMessage (unverifiedReason) : juce::String ("the release manifest couldn't be fetched");
    if (const auto read = parseReleaseManifest (body, release.publicKey, manifest); read.failed())
        return read.getErrorMessage();
    // A properly signed manifest of another release passes the reading above, so the version has
    // to be compared as well.
    if (manifest.version != release.version)
        return "the release manifest is for version " + formatListNumber (manifest.version);
    body.reset();
    if (! fetch (contentsPath, body, libraryContentsMaxBytes))
        return unverified ? serverIdentityMessage (unverifiedReason) : juce::String ("the library contents couldn't be fetched");
    if (const auto check = manifestMismatch (manifest, contentsPath, (juce::int64) body.getSize(), sha256OfBytes (body.getData(), body.getSize()));
        check.failed())
        return check.getErrorMessage();
    if (const auto read = parseLibraryContents (body, contents); read.failed())
        return read.getErrorMessage();
    if (contents.version != release.version)
        return "the library contents are for version " + formatListNumber (contents.version);
    return {};
}

void LibraryCheckJob::run()
{
    LibraryContents contents;
    problem = fetchRelease (contents);
    if (problem.isEmpty())
    {
        // The order matters: the edition is judged by the full contents, the Premium chunks are
        // left out after that, and the total is taken last, so that it counts only files that will
        // be checked.
        premium = holdsPremiumContent (library, contents);
        if (! premium)
            leaveOutPremiumChunks (contents);
        // The leading :: is needed, because the member function of the same name hides the free
        // one.
        toCheck.store (::bytesToCheck (contents), std::memory_order_relaxed);
        found = checkLibraryFiles (
            library, contents, depth, [this]
            {
                return threadShouldExit() || stopRequested.load();
            },
            &checked);
    }
    // The job is being destroyed: nobody is told, and done stays false.
    if (threadShouldExit())
        return;
    // Must come before whenDone(), as whoever it notifies asks isDone() first.
    done.store (true, std::memory_order_release);
    whenDone();
}

namespace
{
// the rule the sound stage passes Premium data over by
bool isPremiumChunk (const juce::String& path, const PlacedFile& file)
{
    return file.kind == ReleaseItemKind::chunk && isPremiumChunkName (path.fromLastOccurrenceOf ("/", false, false));
}
} // namespace

bool holdsPremiumContent (const juce::File& library, const LibraryContents& contents)
{
    // The name and the one known chunk are the quick tests; the loop below goes through the
    // contents only when both fail.
    if (library.getFileName().contains (editionName (Edition::premium)) || libraryHoldsPremiumContent (library))
        return true;
    for (const auto& [path, file] : contents.files)
        if (isPremiumChunk (path, file) && library.getChildFile (path).existsAsFile())
            return true;
    return false;
}

void leaveOutPremiumChunks (LibraryContents& contents)
{
    // erase invalidates the iterator and returns the next one, so only the other branch steps
    // forward.
    for (auto file = contents.files.begin(); file != contents.files.end();)
        if (isPremiumChunk (file->first, file->second))
            file = contents.files.erase (file);
        else
            ++file;
}

// False says only that this one chunk isn't there, which is why holdsPremiumContent goes on to
// look for the others.
bool libraryHoldsPremiumContent (const juce::File& library)
{
    // one chunk only a Premium release has, by its name
    return juce::File (workingLayout::groupFolder (library.getFullPathName(), "brass/horns/horn in f") + workingLayout::sounds
                       + "/chunk_horn in f_Keldor-Vane Emil_103_" + archiveLayout::premiumMark + "_24bit-0")
        .exists();
}
