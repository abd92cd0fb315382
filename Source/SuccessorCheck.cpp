// A newer installer's archive against the release manifest: the manifest fetched, read and verified, the
// archive hashed, all on the check's own thread.
#include "SuccessorCheck.h"
#include "CurlDownloadTask.h"
#include "ReleaseManifest.h"
#include "ReleaseTextFormat.h"
#include "ReleaseVerdicts.h"
#include "ServerLayout.h"

#include "BelowTheWindow.h"

SuccessorCheck::SuccessorCheck (const ReleaseSource& source, const juce::String& manifestPath, const juce::File& archiveFile)
    : juce::Thread ("successor check"), release (source), path (manifestPath), archive (archiveFile)
{
    startThread();
}

SuccessorCheck::~SuccessorCheck()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void SuccessorCheck::run()
{
    juce::MemoryBlock body;
    juce::int64 announced = -1;
    int status = 0;
    const auto result = fetchIntoMemory (release.baseUrl + "/" + releaseManifestPathFor (release.releaseFolderSwitch), body, announced, release.stallSeconds,
                                         release.connectTimeoutSeconds, releaseManifestMaxBytes, 0, &status);
    ReleaseManifest manifest;
    if (result == FetchResult::errorStatus && release.publicKey.isEmpty())
        why = {}; // a server without a manifest, and no key that asks for one
    else if (result != FetchResult::ok)
        why = "the release manifest couldn't be fetched";
    else if (const auto read = parseReleaseManifest (body, release.publicKey, manifest); read.failed())
        why = read.getErrorMessage();
    else if (manifest.version != release.version)
        why = "the release manifest is for version " + formatListNumber (manifest.version);
    else
        why = manifestMismatch (&manifest, path, archive).getErrorMessage();
    if (! threadShouldExit())
        done.store (true, std::memory_order_release);
}
