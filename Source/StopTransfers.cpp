// The transfers beside the driver's own ended at once: each task withdrawn, so its file is closed, and what it had
// begun deleted; nothing a run took or an interrupted run left whole is touched.
#include "StopTransfers.h"

#include "MainComponent.h"
#include "WorkingFolderNames.h"

#include <unistd.h>

void stopArchivesAhead (MainComponent* mc)
{
    for (auto& ahead : mc->archivesAhead)
    {
        ahead.task = nullptr; // withdrawn at once; the file is closed
        ahead.target.deleteFile();
    }
    mc->archivesAhead.clear();

    // Only once it is empty: what an interrupted run left in it waits for the continuation that
    // removes it (a run that stops before it begins touches nothing), and a link is never removed.
    if (mc->workingFolder.isNotEmpty())
        ::rmdir ((mc->workingFolder + workingLayout::archivesAhead).toRawUTF8());
}

void stopTransfersInFlight (MainComponent* mc)
{
    for (auto& chunk : mc->chunksInFlight)
    {
        if (chunk.copy != nullptr)
        {
            chunk.copy = nullptr; // ended at once
            chunk.target.deleteFile();
            continue;
        }
        if (chunk.task == nullptr)
            continue;         // hashed in place: the interrupted run's chunk stays for the next continuation to judge
        chunk.task = nullptr; // withdrawn at once; the file is closed
        chunk.target.deleteFile();
    }
    mc->chunksInFlight.clear();
    stopArchivesAhead (mc);
}
