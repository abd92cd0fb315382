// Where a check reads the server's release from and what that release must be, for the checks that run on
// threads of their own (the library check, a newer installer's archive).
#pragma once

#include <juce_core/juce_core.h>

/** The download server, the version file's folder switch and version (the release's manifest and contents are
    held to them), the key the manifest is signed with, and the transfers' time limits. The driver makes it
    (releaseSource in LayerInputs.h). */
struct ReleaseSource
{
    juce::String baseUrl, releaseFolderSwitch, publicKey;
    double version = 1.0;
    int stallSeconds = 0, connectTimeoutSeconds = 0;
};
