// The installer's one content component with all of its state, the shared record and thread types,
// and the free functions of every subsystem; each subsystem is implemented in its own source file.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class MainComponent;

// The working folder's name, appended to the parent of the library folder.
extern juce::String g_preliminaryFolder;

//==============================================================================
// Configuration (Configuration.cpp)

/** What a MainComponent is built with. The app fills it from the build defaults and the
    environment; tests fill it directly, including the seams that production never sets. */
struct InstallerSettings
{
    juce::String downloadServerBaseUrl;
    bool isPremium = false;
    juce::String error;                  // not empty: the configuration is refused, nothing is requested

    int connectTimeoutSeconds = 30;      // opening the version file and list files
    int stallSeconds = 30;               // a transfer that moves no byte for this long is an error

    // Privileged operations: production runs the real sudo on the real system folders.
    juce::String sudoProgram = "/usr/bin/sudo";
    juce::String systemRoot;             // prepended to "/Library/..." paths
    juce::int64 freeSpaceOverride = -1;  // >= 0: bytes free reported by the free-space check
};

/** Checks a base URL: https, or http on a loopback host; scheme and host (and port), no trailing slash.
    Returns an empty string when it is good, else the reason. */
juce::String checkServerBaseUrl (const juce::String& url);

/** Builds settings from a URL text and an edition word ("Standard" or "Premium");
    either may be empty to take the build default. */
InstallerSettings makeInstallerSettings (const juce::String& urlSetting, const juce::String& editionSetting);

/** The app's settings: build defaults overridden by VELMARINE_SERVER_URL and VELMARINE_EDITION. */
InstallerSettings installerSettingsFromEnvironment();

//==============================================================================
// Catalogue records (CatalogueLists.cpp)

/** One entry of the instrument, big-instrument or chunk list. */
struct file5formats
{
    juce::String urlBase, groupPath, itemName, webName, partIndex, partType;
    int where = 0;
    double lastChanged = 2.0;
};

/** Splits a list file into its lines: LF, CR, CR LF and NUL end a line; a final terminator adds no line. */
juce::StringArray splitListLines (const juce::MemoryBlock& bytes);

/** The tokens of a chunk web line: each blank, tab, CR or LF ends a token; quoted stretches stay whole. */
juce::StringArray splitWebLineTokens (const juce::String& line);

/** A relative path that stays inside the folder it is appended to: not absolute, no ".." component. */
bool isSafeRelativePath (const juce::String& path);

/** Why an entry can't be used ("" when it can): unsafe path values or a server folder index out of range. */
juce::String entryRejection (const file5formats& entry, bool isChunk);

//==============================================================================
// Version file and versions (StartupChecks.cpp, LibraryVersion.cpp)

struct VersionFileValues
{
    juce::String newestInstallerVersion;
    double versionNew = 0.0;
    juce::String serverFolderSwitch;
    juce::String updatePermission;
};

/** Reads the first six lines of the server version file. */
VersionFileValues parseVersionFile (const juce::String& text);

/** True when the server's installer token names a strictly newer installer than ours. */
bool isInstallerOutdated (const juce::String& newestInstallerVersion, const juce::String& ownVersion = "V1.21");

bool isUpdateAllowed (const juce::String& updatePermission);

/** The library version in a "velMarine Version.txt" first line, and in the bytes of "velMarine Version.rtf". */
double parseVersionTextLine (const juce::String& firstLine);
double parseVersionRtfBytes (const juce::MemoryBlock& bytes);

//==============================================================================
// Server addresses and sizes (DownloadTransport.cpp)

juce::String chooseListFolder (const juce::String* serverFolders, const juce::String& serverFolderSwitch);
juce::String versionFileUrl (const juce::String& base);
juce::String listFileUrl (const juce::String& base, const juce::String& listFolder, const juce::String& fileName);
juce::String mainPackageUrl (const juce::String& base, const juce::String& listFolder);
juce::String instrumentUrl (const juce::String& base, const juce::String& folder, const juce::String& webName);
juce::String partUrl (const juce::String& base, const juce::String& folder, const juce::String& webName,
                      const juce::String& partType, const juce::String& partIndex);
juce::String chunkUrl (const juce::String& urlBase, const juce::String& folder, const juce::String& webName);
juce::String installerArchiveName (const juce::String& newestInstallerVersion);

/** Percent-encodes what a request line can't carry (blanks, non-ASCII letters, '%', '#', '?') in the path. */
juce::String encodeUrlForRequest (const juce::String& url);

/** Bytes to whole megabytes, truncated. */
juce::int64 toMegabytes (juce::int64 bytes);

bool isSuccessStatus (int httpStatus);

//==============================================================================
// Unpacking (Unpack.cpp)

struct UnpackResult
{
    bool ok = false;
    bool diskFull = false;
    juce::String error;
};

/** Unpacks a zip archive into a folder: CRCs checked, no absolute paths, no "..", nothing written
    through a symbolic link. A damaged or unsafe archive fails as a whole. */
UnpackResult unpackArchive (const juce::File& archive, const juce::File& destination);

//==============================================================================
// Download task on libcurl (CurlDownloadTask.cpp)

/** Streams one URL into a file on a worker thread; never blocks its creator. */
class velMarineDownloadTask : public juce::URL::DownloadTask, private juce::Thread
{
public:
    velMarineDownloadTask (const juce::String& url, const juce::File& target, int stallSeconds, int connectTimeoutSeconds);
    ~velMarineDownloadTask() override;

    /** True once the server's answer (status line and headers) has arrived. */
    bool hasServerAnswer() const noexcept { return answered.load(); }
    bool failedForDiskFull() const noexcept { return diskFull.load(); }
    juce::String getErrorText() const;

private:
    void run() override;

    juce::String url;
    int stallSeconds, connectTimeoutSeconds;
    std::atomic<bool> answered { false }, diskFull { false };
    mutable std::mutex errorLock;
    juce::String errorText;
    std::mutex multiLock;
    void* multi = nullptr;   // the transfer's curl multi handle while it runs, so the destructor can wake it

    friend struct CurlTransfer;
};

/** One consistent look at a download task: whether it ended is read first, then whether it failed,
    so that a transfer failing between two separate questions is never taken for a finished one. */
struct DownloadState
{
    bool finished = false, error = false;
};
DownloadState readDownloadState (const juce::URL::DownloadTask& task);

/** Fetches a small file (a list file) into memory on the calling thread. True when the server
    answered 2xx; a body cut short still returns true with what arrived, so that its length can be
    held against announcedLength (-1 when the server announced none). The transfer ends early when
    the calling juce::Thread is asked to exit. */
bool fetchIntoMemory (const juce::String& url, juce::MemoryBlock& body, juce::int64& announcedLength, int stallSeconds,
                      int connectTimeoutSeconds);

//==============================================================================
// Command runner (SystemCommand.cpp)

/** Runs a program with its arguments, without a shell, writing standardInput to it; waits for the end.
    Returns the exit status, or -1 when it could not start or was killed by a signal. */
int systemCommand (const juce::String& program, const juce::StringArray& arguments,
                   const juce::String& standardInput = {});

//==============================================================================

/** The "no Internet" overlay's background. */
class noInternetRectangle : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};

/** The background thread: one job per start, chosen by installPhase. */
class unzipInBackground : public juce::Thread
{
public:
    unzipInBackground();
    ~unzipInBackground() override;
    void run() override;

    MainComponent* installer = nullptr;
};

//==============================================================================
class MainComponent : public juce::Component,
                      public juce::Button::Listener,
                      public juce::Label::Listener,
                      public juce::Timer
{
public:
    MainComponent();
    explicit MainComponent (const InstallerSettings& settings);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void timerCallback() override;

    // Streams
    std::unique_ptr<juce::InputStream> internetStream;
    std::unique_ptr<juce::FileInputStream> versionFileStream;
    std::unique_ptr<juce::FileOutputStream> logStream;

    // Edition, password and action
    bool isPremium = false;
    juce::String adminPassword;
    bool installPremium = false;

    // Widgets
    juce::TextButton updateButton, installButton;
    juce::Label versionNumberEditor, folderSwitchEditor;
    juce::Label stepLabel1, stepLabel2, stepLabel3, stepLabel4;
    juce::Label editionLabel;
    class noInternetRectangle noInternetRectangle;
    juce::Label noInternetLabel;
    juce::ImageComponent logoComponent;
    juce::Image logoImage;

    // Folders, versions and server values
    juce::String workingFolder, libraryFolder;
    double versionNew = 1.0;
    juce::String serverFolderSwitch;
    juce::String updatePermission { "update not allowed" };
    double versionOnDisk = 1.0;
    bool isUpdate = false;
    juce::String newestInstallerVersion;

    // Catalogue lists
    std::vector<file5formats> instrumentList, bigInstrumentList, chunkList;

    // Install driver and current download
    int entryIndex = 0;
    int installPhase = 0;
    int nextTimerInterval = 10;
    juce::File targetFile;
    juce::String serverFolders[3];
    juce::int64 expectedLength = 0;
    juce::int64 expectedMegabytes = 0;
    juce::String currentUrlString;
    std::unique_ptr<juce::URL> currentUrl;
    std::unique_ptr<juce::URL::DownloadTask> downloadTask;
    std::atomic<bool> stepFinished { false };
    std::unique_ptr<unzipInBackground> unzipThread;

    // Dialogs
    std::unique_ptr<juce::AlertWindow> alertWindow;
    std::unique_ptr<juce::FileChooser> folderChooser;

    // Configuration and the parts of the run that the record above doesn't name
    juce::String downloadServerBaseUrl;
    InstallerSettings settings;
    std::mutex logLock;
    std::atomic<bool> jobFailed { false };   // the last background job could not place its archive
    juce::StringArray pendingLogEntries;      // written by the list job before the log exists
    bool maintainerMode = false;
    int tickCount = 0; // driver ticks of this run, for the figures in the test and benchmark reports
    juce::Component::SafePointer<MainComponent> safeThis; // made on the message thread, copied by the background job

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

//==============================================================================
// Window (Window.cpp)
void showComment (MainComponent*, juce::String text);
void makeMainWindowElementsVisible (MainComponent*);
void setProgressGeometry (MainComponent*);
void setStepTexts (MainComponent*, const juce::String& s1, const juce::String& s2, const juce::String& s3,
                   const juce::String& s4, int linesDone);
void setNoInternetVisible (MainComponent*, bool visible);

// Start-up checks (StartupChecks.cpp, LibraryVersion.cpp)
void initializeMain1 (MainComponent*);
void NoInternetDuringInitialisation (int result, MainComponent*);
void initializeMain2 (MainComponent*);
void download_new_installer (MainComponent*);
void determineVelMarineVersionOnDisk (MainComponent*);
std::unique_ptr<juce::InputStream> openServerStream (MainComponent*, const juce::String& url, int* statusOut = nullptr);

// User actions and maintainer mode (UserActions.cpp)
/** The three server folder names, as every click on a main button sets them. */
void setServerFolders (MainComponent*);
bool checkIsVelMarine2Folder (juce::File folder);
void startInstallationInFolder (MainComponent*, const juce::File& chosenFolder);
void startUpdateOfFolder (MainComponent*, const juce::File& chosenFolder);
juce::String freeSpaceWarningTitle (const juce::File& chosenFolder, juce::int64 requiredBytes);
juce::String freeSpaceWarningMessage (juce::int64 freeBytes);
void setUpMaintainerMode (MainComponent*);

// Install driver (InstallDriver.cpp, InstrumentStages.cpp, SoundStage.cpp)
void startBackgroundJob (MainComponent*);
void runPhase0 (MainComponent*);
void runPhase1 (MainComponent*);
void runPhase3 (MainComponent*);
void runPhase8 (MainComponent*);
void runPhase9 (MainComponent*);
void downloadingInstruments (MainComponent*);
void downloadingBigInstruments (MainComponent*);
void prepareDownloadingSounds (MainComponent*);
void downloadingSounds (MainComponent*);
extern const char* const oldProgramItems[15];

// Download transport (DownloadTransport.cpp)
bool download (MainComponent*, const juce::String& listFileName);
bool createInternetStream (MainComponent*, const juce::String& url);
bool reEstablishDownload (MainComponent*);
std::unique_ptr<juce::URL::DownloadTask> createDownloadTask (MainComponent*, const juce::String& url, const juce::File& target);
void takeExpectedLengthFromTask (MainComponent*);
void watchServerAnswer (MainComponent*);

// Log and reports (Reports.cpp)
void writeStringToDisk (MainComponent*, juce::String text);
void openInstallationLog (MainComponent*);
void velMarine_successful (MainComponent*, juce::String message, bool folderMoved, bool showWhatRests);
void velMarine_successfully_installed (MainComponent*);
void velMarine_up_to_date (MainComponent*);

// Catalogue lists (CatalogueLists.cpp)
bool readFile5formats (MainComponent*);
bool readChunkformats (MainComponent*);

// File placement (FilePlacement.cpp)
bool moveByRule (const juce::File& source, const juce::File& destination);
void placeMainPackage (MainComponent*);
void movetoInstrumentFolder (MainComponent*, const juce::String& subfolderName);
void placeInstrument (MainComponent*);
void placeBigInstrumentPart (MainComponent*);
void movetoAllFiles (MainComponent*);
extern const char* const bigInstrumentSubfolders[8];

// Privileged operations (PrivilegedOperations.cpp)
void askLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (MainComponent*, juce::String title);
void userHasEnteredLoginPasswordBecauseFilesHaveToBeWrittenIntoSystemDirectory (int result, MainComponent*);
bool testAdminPassword (MainComponent*);
void removeOldPlugIns (MainComponent*);
int sudoRemoveFolder (MainComponent*, juce::String path, juce::String password);
int sudoRemoveFile (MainComponent*, juce::String path, juce::String password);
