// Where the download server is and which edition a new installation gets, and the name of the folder
// in which a run assembles the library.
#pragma once

#include <juce_core/juce_core.h>

#include "Edition.h"

/** What a MainComponent is built with. The app fills it from the build defaults and the
    environment; tests fill it directly, including the seams that production never sets. */
struct InstallerSettings
{
    juce::String downloadServerBaseUrl;
    bool isPremium = false;
    juce::String error; // not empty: the configuration is refused, nothing is requested
    // The release manifest's public key (64 hex digits): with it, only a release whose manifest it signs
    // is installed; empty, a manifest's sizes and hashes are checked when the server has one.
    juce::String releasePublicKey;

    int connectTimeoutSeconds = 30;                      // opening the version file and list files
    int stallSeconds = 30;                               // a transfer that moves no byte for this long is an error
    int versionFileDeadlineSeconds = 30;                 // the whole version file (and the reachability probe): a trickle ends too
    juce::int64 successorMaxBytes = 300LL * 1024 * 1024; // a newer installer's archive is a few MB; an endless body stops here

    // A server that answers the lists or the manifest busy (5xx, 429), as a CDN does for a while, is asked again
    // after pauses that double from the first up to the longest (a longer Retry-After is honoured), for this
    // long before the run ends.
    int busyServerFirstPauseMs = 1000;
    int busyServerMaxPauseMs = 60 * 1000;
    int busyServerSeconds = 10 * 60;
    // A release the server gives in a state that can't be verified may be in the middle of its upload: it is
    // asked for again this often, after pauses that double from the first (a minute in all), before the run
    // ends naming the fault.
    int serverFaultRounds = 6;
    int serverFaultFirstPauseMs = 1000;

    // A file's transfer answered with an error status is asked for again after pauses that double from the first
    // up to the longest; an answer that won't change (404, 410) given this many times in a row ends the run,
    // continuable, naming the item.
    int errorAnswerFirstPauseMs = 1000;
    int errorAnswerMaxPauseMs = 60 * 1000;
    int lastingErrorAnswers = 5;
    // A file's transfer slower than this for this long (a stall included) is cut and resumed by range on a new
    // connection: a trickle never holds a transfer for ever.
    int lowSpeedBytesPerSecond = 1024;
    int lowSpeedSeconds = 30;
    // A copy that arrived damaged is fetched again only after a pause: this long before the second copy, this long
    // before the third, which is the last before the run stops.
    int damagedCopyFirstPauseMs = 5 * 1000;
    int damagedCopyNextPauseMs = 60 * 1000;

    // Privileged operations: production runs the real sudo on the real system folders.
    juce::String sudoProgram = "/usr/bin/sudo";
    juce::String systemRoot;            // prepended to "/Library/..." paths
    juce::int64 freeSpaceOverride = -1; // >= 0: bytes free reported by the free-space check
    // Where the user's choices (the speed limit) are kept between runs; none: nothing is remembered. The app
    // takes the file in the user's preferences folder, each test a folder of its own.
    juce::File preferencesFile;
};

/** The installer's version as the build sets it ("1.20"); the app's version text and the user agent are made from it. */
juce::String installerVersion();
/** "1.20 ARM63": what the app calls its version. */
juce::String applicationVersionText();
/** "velMarineInstaller/1.20", for every request. */
juce::String installerUserAgent();
/** The installer token a server's version file is compared with ("V1.21"). */
juce::String ownInstallerToken();

/** Builds settings from a URL text and an edition word (parseEdition: "Standard" or "Premium");
    either may be empty to take the build default. */
InstallerSettings makeInstallerSettings (const juce::String& urlSetting, const juce::String& editionSetting);

/** The app's settings: build defaults overridden by VELMARINE_SERVER_URL and VELMARINE_EDITION. */
InstallerSettings installerSettingsFromEnvironment();
