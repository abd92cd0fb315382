// The transport below the driver (the server's addresses are ServerLayout.h, the transfers and the in-memory
// reads CurlDownloadTask.h, the list job's fetches ListFetches.h): where a broken transfer goes on.
#pragma once

#include <juce_core/juce_core.h>

#include "CurlDownloadTask.h"
#include "ListFetches.h"
#include "ServerLayout.h"
#include "WorkingFolderNames.h"

#include <memory>
#include <vector>

/** Where a transfer that broke goes on, once its task is gone and its file closed: the rest of target when
    the answer that wrote its start named the file (a validator) for this url, else from zero, target deleted. */
ResumePoint resumeWhereItBroke (ResumePoint fromTask, const juce::String& url, const juce::File& target);
