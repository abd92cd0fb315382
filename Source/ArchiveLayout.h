// The names of a release's tree that the installer, the publisher and the demo library all spell: the
// server's folders below files/software, the main package's top folder and an instrument archive's.
// Plain C strings, so that tools without the framework share them too.
#pragma once

namespace archiveLayout
{
constexpr const char* installationFolder = "Wq7Hd4Lm"; // the lists of folder switch "0", and every instrument, part and chunk
constexpr const char* alternativeFolder = "Rz8pYc5V";  // the lists of folder switch "1": a release staged beside the live one
constexpr const char* testFolder = "testFiles";
/** In the order a run's serverFolders holds them. */
constexpr const char* const serverFolders[3] = { installationFolder, alternativeFolder, testFolder };

/** The main package's top folder ("velMarine2Arm64/<item>", "velMarine2Arm64/data/<item>"); its archive's
    name is this folder's followed by mainPackageSuffix. */
constexpr const char* mainPackageRoot = "velMarine2Arm64";
constexpr const char* mainPackageSuffix = "FromV1.20.zip";
/** What marks Premium data (the 96 kHz recordings) in a chunk's name: a Standard installation passes it over. */
constexpr const char* premiumMark = "96kHz";
/** An instrument archive's top folders: "Volumes/c/<name>/<subfolder>", a part's "Volumes/c/<type><index>/". */
constexpr const char* instrumentRoot = "Volumes/c/";
} // namespace archiveLayout
