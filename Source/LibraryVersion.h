// The version of the library on the disk, read from the library's own version file.
#pragma once

class MainComponent;

/** Sets versionOnDisk from the library in libraryFolder. */
void determineVelMarineVersionOnDisk (MainComponent*);
