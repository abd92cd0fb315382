// Start-up: the server version file and its values, the library version on disk, the no-internet
// dialog and the self-update.
#pragma once

#include <juce_core/juce_core.h>

class MainComponent;

struct VersionFileValues
{
    juce::String newestInstallerVersion;
    double versionNew = 0.0;
    juce::String serverFolderSwitch;
    juce::String updatePermission;
};

/** Reads the first six lines of the server version file. */
VersionFileValues parseVersionFile (const juce::String& text);

/** The six lines of a version file that parseVersionFile reads back as these values ("Installer" is the
    nine-character label before the token; lines 4 and 5 carry the two free texts). */
juce::String versionFileText (const VersionFileValues& values, const juce::String& freeLine4, const juce::String& freeLine5);

/** One letter followed by a plain decimal number ("V1.21"); nothing else names an installer. */
bool isInstallerVersionToken (const juce::String& token);

/** True when the server's installer token names a strictly newer installer than ours. */
bool isInstallerOutdated (const juce::String& newestInstallerVersion, const juce::String& ownVersion = "V1.21");

bool isUpdateAllowed (const juce::String& updatePermission);

/** The library version in a "velMarine Version.txt" first line, and in the bytes of "velMarine Version.rtf". */
double parseVersionTextLine (const juce::String& firstLine);
double parseVersionRtfBytes (const juce::MemoryBlock& bytes);

void initializeMain1 (MainComponent*);
void NoInternetDuringInitialisation (int result, MainComponent*);
void initializeMain2 (MainComponent*);
void download_new_installer (MainComponent*);
void determineVelMarineVersionOnDisk (MainComponent*);
