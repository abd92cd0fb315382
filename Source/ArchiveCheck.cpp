// An archive against the release manifest, on the background thread that unpacks it: the hash its task took as
// it wrote the archive serves unless the transfer was resumed or the file changed since.
#include "ArchiveCheck.h"

#include "BelowTheWindow.h"

ArchiveCheck checkArchiveAgainstManifest (const ReleaseManifest* manifest, const juce::File& archive, const juce::String& path,
                                          const StreamedDigest& streamed, std::atomic<int>& hashedWhole, InstallationLog& log)
{
    const auto digest = streamed.coveringFile (archive);
    if (manifest != nullptr && digest.isEmpty())
        ++hashedWhole;
    const auto check = manifestMismatch (manifest, path, archive, digest);
    if (check.wasOk())
        return { manifest != nullptr ? ArchiveVerdict::matchesManifest : ArchiveVerdict::noManifest, {} };
    writeStringToDisk (log, "\narchive refused: " + check.getErrorMessage());
    archive.deleteFile();
    return { ArchiveVerdict::refused, check.getErrorMessage() };
}
