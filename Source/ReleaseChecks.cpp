// The driver's side of the release: the files and the version of the release the run installs.
#include "ReleaseChecks.h"

#include "MainComponent.h"

double releaseVersionOfRun (const MainComponent* mc)
{
    if (mc->releaseManifest != nullptr)
        return mc->releaseManifest->version;
    return runReleaseFiles (mc).staged ? mc->versionNew : mc->releaseVersion;
}

ReleaseFilePaths runReleaseFiles (const MainComponent* mc)
{
    return releaseFilePaths (chooseListFolder (mc->serverFolders, mc->serverFolderSwitch), chooseListFolder (mc->serverFolders, mc->releaseFolderSwitch));
}
