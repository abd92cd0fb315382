// The version files' formats: the server's version file (written by the publisher, read by the
// installer) and the library's own version texts, "velMarine Version.txt" and "velMarine Version.rtf".
#pragma once

#include <juce_core/juce_core.h>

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

/** The library version in a "velMarine Version.txt" first line, and in the bytes of "velMarine Version.rtf". */
double parseVersionTextLine (const juce::String& firstLine);
double parseVersionRtfBytes (const juce::MemoryBlock& bytes);

/** Whether the version file's permission line lets the window offer an update ("update allowed", in any case). */
bool isUpdateAllowed (const juce::String& updatePermission);
