// A finished chunk checked against the release manifest: the streamed hash where it covers the file, else a
// hash of the whole file on a thread of its own.
#include "ChunkCheck.h"

#include "BelowTheWindow.h"

ContentCheck checkChunkAgainstManifest (const ChunkToCheck& chunk, std::unique_ptr<FileHashJob>& hash, const std::function<void()>& whenHashed,
                                        std::atomic<int>& hashedWhole, InstallationLog& log)
{
    const auto& manifest = chunk.manifest;
    const auto& path = chunk.manifestPath;
    const auto size = chunk.target.getSize();
    juce::String why;
    if (hash == nullptr || hash->file != chunk.target)
    {
        hash = nullptr;
        const auto entry = manifest.files.find (path);
        // a wrong size is told at once
        why = manifestMismatch (manifest, path, size, entry != manifest.files.end() ? entry->second.sha256 : juce::String()).getErrorMessage();
        // The hash its task took as it wrote the chunk; a resumed transfer's file is read whole, on a thread of its own.
        const auto streamed = chunk.streamed.coveringFile (chunk.target);
        if (why.isEmpty() && streamed.isNotEmpty())
        {
            why = manifestMismatch (manifest, path, size, streamed).getErrorMessage();
        }
        else if (why.isEmpty())
        {
            ++hashedWhole;
            hash = std::make_unique<FileHashJob> (chunk.target, whenHashed);
            return ContentCheck::pending;
        }
    }
    else if (! hash->isDone())
    {
        return ContentCheck::pending;
    }
    else
    {
        why = manifestMismatch (manifest, path, size, hash->result()).getErrorMessage();
        hash = nullptr;
    }

    if (why.isEmpty())
        return ContentCheck::passed;
    writeStringToDisk (log, "\nchunk refused: " + why);
    chunk.target.deleteFile();
    return ContentCheck::damaged;
}
