// The rules every format shares and that depend on no format: the numbers of the list files and the release
// texts, the relative paths that stay inside their folder, where a release's own files lie on the server, and
// what a server base address may be. Every format's header includes this one; it includes none of theirs.
#pragma once

#include <juce_core/juce_core.h>

/** The numbers of the list files: after leading blanks, an optional sign (a minus only, for an
    integer) and digits, a decimal number also with a point and an exponent; the rest of the line
    is ignored and a line without a leading number reads as 0. False for a value that doesn't fit:
    an int that overflows, a number that isn't finite. */
bool readListInteger (const juce::String& line, int& value);
bool readListNumber (const juce::String& line, double& value);

/** A number as the list readers read it back exactly: the shortest decimal text that gives the same double. */
juce::String formatListNumber (double value);

/** A relative path that stays inside the folder it is appended to: not absolute, and no empty,
    "." or ".." component (with "/" or "\" as separators). */
bool isSafeRelativePath (const juce::String& path);

/** One component of a path: not empty, not "." or "..", no separator. */
bool isSafePathComponent (const juce::String& name);

/** Where the manifest lies, relative to the server root (the version file's folder). */
extern const char* const releaseManifestPath; // "files/software/velMarine release manifest.txt"
/** The second list folder, which a version file's folder switch "1" selects. */
extern const char* const alternativeListFolder; // archiveLayout::alternativeFolder

/** The folder of the files that belong to one release and sit at fixed names, the manifest and the library
    contents: beside the version file for the release whose lists lie in the installation folder, inside the
    alternative folder for the one whose lists lie there (folder switch "1"). A release is uploaded beside the live
    one and goes live with the version file alone, so no installer meets the lists of one release with the
    manifest of another. */
juce::String releaseFilesFolder (const juce::String& serverFolderSwitch);
/** The manifest of the release the folder switch selects: releaseManifestPath, or the alternative folder's. */
juce::String releaseManifestPathFor (const juce::String& serverFolderSwitch);

/** Where the contents file lies, relative to the server root. */
extern const char* const libraryContentsPath; // "files/software/velMarine library contents.txt"
/** The contents of the release the folder switch selects, beside its manifest (releaseFilesFolder). */
juce::String libraryContentsPathFor (const juce::String& serverFolderSwitch);

/** Checks a base URL: https, or http on a loopback host; scheme and host (and port), no trailing slash.
    Fails with the reason, worded to follow the setting's name. */
juce::Result checkServerBaseUrl (const juce::String& url);

/** Bytes to whole megabytes, truncated. */
juce::int64 toMegabytes (juce::int64 bytes);
