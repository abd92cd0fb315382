// The driver's transport operations (the server's addresses are ServerLayout.h, the transfers and the in-memory
// reads CurlDownloadTask.h): list downloads with their retries, the reachability probe and restarts.
#pragma once

#include <juce_core/juce_core.h>

#include "CurlDownloadTask.h"
#include "ListFetches.h"
#include "ServerLayout.h"
#include "WorkingFolderNames.h"

#include <memory>
#include <vector>

class MainComponent;

/** Writes a fetched list into the working folder. A list that didn't arrive whole ends the list job:
    false, with the problem named (missing, too large) or the "no Internet" message; a new installation's
    working folder is deleted. */
bool storeListFile (MainComponent*, const juce::String& listFileName, MemoryFetch& answer);
/** Where a transfer that broke goes on, once its task is gone and its file closed: the rest of target when
    the answer that wrote its start named the file (a validator) for this url, else from zero, target deleted. */
ResumePoint resumeWhereItBroke (ResumePoint fromTask, const juce::String& url, const juce::File& target);
