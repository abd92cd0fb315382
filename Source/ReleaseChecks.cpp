// The release manifest in a run: fetched by the list job, then the lists and archives checked on the
// background thread and the chunks by the driver, each by the hash its download took as it streamed; a
// resumed transfer's file is read whole, on the background thread or a hashing thread of its own, so the
// message thread never reads a large file.
#include "MainComponent.h"

juce::String listManifestPath (const juce::String& listFolder, const juce::String& listFileName)
{
    return listFileUrl ({}, listFolder, listFileName).substring (1);
}

juce::String mainPackageManifestPath (const juce::String& listFolder)
{
    return mainPackageUrl ({}, listFolder).substring (1);
}

juce::String instrumentManifestPath (const juce::String& folder, const file5formats& e)
{
    return instrumentUrl ({}, folder, e.webName).substring (1);
}

juce::String partManifestPath (const juce::String& folder, const file5formats& e)
{
    return partUrl ({}, folder, e.webName, e.partType, e.partIndex).substring (1);
}

juce::String chunkManifestPath (const juce::String& folder, const file5formats& e)
{
    return chunkUrl ("files/software", folder, e.webName);
}

juce::String installerArchiveManifestPath (const juce::String& archiveName)
{
    return "files/software/" + archiveName + ".zip";
}

bool waitAfterServerFault (MainComponent* mc, juce::Thread& thread, const juce::String& why, juce::String& lastWhy)
{
    if (lastWhy.isEmpty())
        showOverlayFromJob (mc, true);
    if (why != lastWhy)
        mc->pendingLogEntries.add ("\nserver fault, asked again: " + why);
    lastWhy = why;
    return ! thread.wait (1000) && ! thread.threadShouldExit();
}

void endServerFault (MainComponent* mc, juce::String& lastWhy)
{
    if (lastWhy.isNotEmpty())
        showOverlayFromJob (mc, false);
    lastWhy.clear();
}

MemoryFetch releaseManifestRequest (MainComponent* mc)
{
    MemoryFetch request;
    request.url = mc->downloadServerBaseUrl + "/" + releaseManifestPath;
    request.maxBytes = releaseManifestMaxBytes;
    return request;
}

bool fetchReleaseManifest (MainComponent* mc, juce::Thread& thread, MemoryFetches* early)
{
    mc->releaseManifest = nullptr;
    const auto url = releaseManifestRequest (mc).url;
    const auto& key = mc->settings.releasePublicKey;
    juce::String lastWhy;
    while (! thread.threadShouldExit())
    {
        juce::MemoryBlock body;
        juce::int64 announced = -1;
        int status = 0;
        FetchResult result = FetchResult::unreachable;
        // The first answer is the one that travelled beside the lists, unless the server couldn't be reached then.
        if (early != nullptr && early->waitForAll (&thread) && early->results().front().result != FetchResult::unreachable)
        {
            auto& answer = early->results().front();
            body = std::move (answer.body);
            status = answer.httpStatus;
            result = answer.result;
        }
        else if (! thread.threadShouldExit())
        {
            result = fetchIntoMemory (url, body, announced, mc->settings.stallSeconds, mc->settings.connectTimeoutSeconds,
                                      releaseManifestMaxBytes, 0, &status);
        }
        early = nullptr;
        if (thread.threadShouldExit())
            break;
        juce::String why;
        if (result == FetchResult::errorStatus && key.isEmpty())
        {
            // A server without a manifest is taken as it is, unless the installer was built to ask for one
            // (some answer a missing file with 403 rather than 404; unsigned, the answer proves nothing anyway).
            mc->pendingLogEntries.add ("\nno release manifest on the server");
            endServerFault (mc, lastWhy);
            return true;
        }
        if (result == FetchResult::ok)
        {
            auto manifest = std::make_shared<ReleaseManifest>();
            if (const auto read = parseReleaseManifest (body, key, *manifest); read.failed())
                why = read.getErrorMessage();
            else if (manifest->version != mc->versionNew)
                why = "the release manifest is for version " + formatListNumber (manifest->version) + ", the version file names "
                      + formatListNumber (mc->versionNew);
            else
            {
                mc->pendingLogEntries.add (juce::String ("\nrelease manifest ") + (manifest->isSigned ? "signed, " : "") + juce::String ((int) manifest->files.size())
                                           + " files");
                mc->releaseManifest = std::move (manifest);
                endServerFault (mc, lastWhy);
                return true;
            }
        }
        else
        {
            why = "the release manifest couldn't be fetched" + (status > 0 ? " (status " + juce::String (status) + ")" : juce::String());
        }
        if (! waitAfterServerFault (mc, thread, why, lastWhy))
            break;
    }
    return false;
}

juce::Result listSetMismatch (MainComponent* mc, const char* const* listFileNames, int count)
{
    const auto listFolder = chooseListFolder (mc->serverFolders, mc->serverFolderSwitch);
    for (int i = 0; i < count; ++i)
        if (auto check = manifestMismatch (mc->releaseManifest.get(), listManifestPath (listFolder, listFileNames[i]),
                                           juce::File (mc->workingFolder + listFileNames[i]));
            check.failed())
            return check;
    return juce::Result::ok();
}

ArchiveVerdict checkArchiveAgainstManifest (MainComponent* mc, const juce::File& archive, const juce::String& path)
{
    // The hash its task took as it wrote the archive, unless the transfer was resumed or the file changed since.
    const auto streamed = mc->jobArchiveDigest.coveringFile (archive);
    if (mc->releaseManifest != nullptr && streamed.isEmpty())
        ++mc->downloadsHashedWhole;
    const auto check = manifestMismatch (mc->releaseManifest.get(), path, archive, streamed);
    if (check.wasOk())
        return mc->releaseManifest != nullptr ? ArchiveVerdict::matchesManifest : ArchiveVerdict::noManifest;
    writeStringToDisk (mc, "\narchive refused: " + check.getErrorMessage());
    archive.deleteFile();
    showComment (mc, unpackedItemName (mc) + " arrived damaged.\nIt is downloaded again.");
    mc->jobFailed = true;
    return ArchiveVerdict::refused;
}

ContentCheck checkFinishedChunk (MainComponent* mc, TransferInFlight& chunk)
{
    const auto* manifest = mc->releaseManifest.get();
    if (manifest == nullptr)
        return ContentCheck::passed;

    const auto& e = mc->chunkList[(size_t) chunk.entry];
    const auto path = chunkManifestPath (mc->serverFolders[e.where], e);
    const auto size = chunk.target.getSize();
    juce::String why;
    if (chunk.hash == nullptr || chunk.hash->file != chunk.target)
    {
        chunk.hash = nullptr;
        const auto entry = manifest->files.find (path);
        // a wrong size is told at once
        why = manifestMismatch (*manifest, path, size, entry != manifest->files.end() ? entry->second.sha256 : juce::String()).getErrorMessage();
        // The hash its task took as it wrote the chunk; a resumed transfer's file is read whole, on a thread of its own.
        const auto streamed = chunk.task != nullptr ? chunk.task->streamedDigest().coveringFile (chunk.target) : juce::String();
        if (why.isEmpty() && streamed.isNotEmpty())
        {
            why = manifestMismatch (*manifest, path, size, streamed).getErrorMessage();
        }
        else if (why.isEmpty())
        {
            ++mc->downloadsHashedWhole;
            chunk.hash = std::make_unique<FileHashJob> (chunk.target, driverWaker (mc));
            return ContentCheck::pending;
        }
    }
    else if (! chunk.hash->isDone())
    {
        return ContentCheck::pending;
    }
    else
    {
        why = manifestMismatch (*manifest, path, size, chunk.hash->result()).getErrorMessage();
        chunk.hash = nullptr;
    }

    if (why.isEmpty())
        return ContentCheck::passed;
    writeStringToDisk (mc, "\nchunk refused: " + why);
    chunk.target.deleteFile();
    // each chunk counts its own damaged copies: the others in flight say nothing about it
    if (++chunk.damagedCopies >= 3)
        endRunForDamagedDownload (mc, e.itemName);
    return ContentCheck::damaged;
}

SuccessorCheck::SuccessorCheck (const MainComponent& mc, const juce::String& manifestPath, const juce::File& archiveFile)
    : juce::Thread ("successor check"), url (mc.downloadServerBaseUrl + "/" + releaseManifestPath), publicKey (mc.settings.releasePublicKey),
      path (manifestPath), archive (archiveFile), version (mc.versionNew), stallSeconds (mc.settings.stallSeconds),
      connectTimeoutSeconds (mc.settings.connectTimeoutSeconds)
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
    const auto result = fetchIntoMemory (url, body, announced, stallSeconds, connectTimeoutSeconds, releaseManifestMaxBytes, 0, &status);
    ReleaseManifest manifest;
    if (result == FetchResult::errorStatus && publicKey.isEmpty())
        why = {}; // a server without a manifest, and no key that asks for one
    else if (result != FetchResult::ok)
        why = "the release manifest couldn't be fetched";
    else if (const auto read = parseReleaseManifest (body, publicKey, manifest); read.failed())
        why = read.getErrorMessage();
    else if (manifest.version != version)
        why = "the release manifest is for version " + formatListNumber (manifest.version);
    else
        why = manifestMismatch (&manifest, path, archive).getErrorMessage();
    if (! threadShouldExit())
        done.store (true, std::memory_order_release);
}

juce::int64 releaseBytesToFetch (MainComponent* mc)
{
    const auto* manifest = mc->releaseManifest.get();
    if (manifest == nullptr)
        return 0;
    const auto sizeOf = [manifest] (const juce::String& path)
    {
        const auto file = manifest->files.find (path);
        return file != manifest->files.end() ? file->second.size : (juce::int64) 0;
    };
    auto total = sizeOf (mainPackageManifestPath (chooseListFolder (mc->serverFolders, mc->serverFolderSwitch)));
    for (const auto& e : mc->instrumentList)
        if (! isEntryUpToDate (mc, e, false))
            total += sizeOf (instrumentManifestPath (mc->serverFolders[e.where], e));
    for (const auto& e : mc->bigInstrumentList)
        if (! isEntryUpToDate (mc, e, true))
            total += sizeOf (partManifestPath (mc->serverFolders[e.where], e));
    for (const auto& e : mc->chunkList)
        if (! isChunkPassedOver (mc, e))
            total += sizeOf (chunkManifestPath (mc->serverFolders[e.where], e));
    return total;
}
