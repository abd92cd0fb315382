// The installer's one content component with all of its state, the shared record and thread types,
// and the free functions of every subsystem; each subsystem is implemented in its own source file.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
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

/** The numbers of the list files: after leading blanks, an optional sign (a minus only, for an
    integer) and digits, a decimal number also with a point and an exponent; the rest of the line
    is ignored and a line without a leading number reads as 0. False for a value that doesn't fit:
    an int that overflows, a number that isn't finite. */
bool readListInteger (const juce::String& line, int& value);
bool readListNumber (const juce::String& line, double& value);

/** A relative path that stays inside the folder it is appended to: not absolute, and no empty,
    "." or ".." component (with "/" or "\" as separators). */
bool isSafeRelativePath (const juce::String& path);

/** One component of a path: not empty, not "." or "..", no separator. */
bool isSafePathComponent (const juce::String& name);

/** The chunk list's own base address: https, or http on a loopback host, with an optional path of
    safe components; no query, fragment or user part. Empty when it is good, else the reason. */
juce::String checkChunkBaseUrl (const juce::String& url);

/** Why an entry can't be used ("" when it can): unsafe path values or a server folder index out of range. */
juce::String entryRejection (const file5formats& entry, bool isChunk, bool isPart = false);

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

/** One letter followed by a plain decimal number ("V1.21"); nothing else names an installer. */
bool isInstallerVersionToken (const juce::String& token);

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

/** A final answer that carries the whole file asked for: 2xx, but not 206 (no transfer asks for a range). */
bool isCompleteAnswerStatus (int httpStatus);

//==============================================================================
// Unpacking (Unpack.cpp)

struct UnpackResult
{
    bool ok = false;
    bool diskFull = false;
    bool cancelled = false; // the unpacking thread was asked to exit
    juce::String error;
};

/** Unpacks a zip archive into a folder: CRCs checked, no absolute paths, no "..", nothing written
    through a symbolic link, links only to places inside the unpacked tree, the recorded modification
    times kept. A damaged or unsafe archive fails; what it wrote is left for the caller to remove. */
UnpackResult unpackArchive (const juce::File& archive, const juce::File& destination);

/** Unpacks into a staging folder of its own beside the archive's "Volumes" destination and moves
    "Volumes" into the folder only when every entry passed: a damaged archive leaves nothing behind. */
UnpackResult unpackStaged (const juce::File& archive, const juce::File& folder);

//==============================================================================
// Download task on libcurl (CurlDownloadTask.cpp)

/** Where a restarted transfer can go on: the URL, the validator of the answer that wrote the file's
    start (a strong ETag or Last-Modified) and how much of it is on disk. */
struct ResumePoint
{
    juce::String url, validator;
    juce::int64 offset = 0;
};

/** Streams one URL into a file on a worker thread; never blocks its creator. Its state lives in atomics
    of its own, written by the worker and read by any thread; the framework base class's fields are
    not used. With a resume point it asks for the rest of the file (Range, If-Range) and appends only
    a 206 that carries exactly that range; a whole answer starts the file from zero. */
class velMarineDownloadTask : public juce::URL::DownloadTask, private juce::Thread
{
public:
    velMarineDownloadTask (const juce::String& url, const juce::File& target, int stallSeconds, int connectTimeoutSeconds,
                           ResumePoint resume = {}, std::function<void()> onEnd = {});
    ~velMarineDownloadTask() override;

    // These hide the base class's plain fields: the worker thread writes only the atomics below.
    bool isFinished() const noexcept { return ended.load(); }
    bool hadError() const noexcept { return failed.load(); }
    juce::int64 getLengthDownloaded() const noexcept { return received.load(); }
    juce::int64 getTotalLength() const noexcept { return total.load(); }
    int statusCode() const noexcept { return status.load(); }

    /** True once the server's answer (status line and headers) has arrived. */
    bool hasServerAnswer() const noexcept { return answered.load(); }
    bool failedForDiskFull() const noexcept { return diskFull.load(); }
    juce::String getErrorText() const;
    juce::String validator() const;
    /** The URL and validator to continue this task's file with, or an empty point. */
    ResumePoint resumePoint() const;
    const juce::String& getUrl() const noexcept { return url; }

private:
    void run() override;
    juce::String transfer();
    void finish (const juce::String& failure);

    const juce::String url;
    const int stallSeconds, connectTimeoutSeconds;
    ResumePoint resume;                   // the worker's own once started
    const std::function<void()> onEnd;    // called on the worker thread after the end is set

    std::atomic<bool> ended { false }, failed { false }, answered { false }, diskFull { false };
    std::atomic<juce::int64> received { 0 }, total { -1 };
    std::atomic<int> status { 0 };
    mutable std::mutex infoLock;          // errorText and validatorText
    juce::String errorText, validatorText;
    std::mutex multiLock;
    void* multi = nullptr;                // the transfer's curl multi handle while it runs, so the destructor can wake it

    friend struct CurlTransfer;
};

/** One consistent look at a download task: whether it ended is read first, then whether it failed,
    so that a transfer failing between two separate questions is never taken for a finished one. */
struct DownloadState
{
    bool finished = false, error = false;
};
DownloadState readDownloadState (const juce::URL::DownloadTask& task);
juce::int64 downloadedBytes (const juce::URL::DownloadTask& task);
juce::int64 totalLength (const juce::URL::DownloadTask& task);

enum class FetchResult
{
    ok,          // the whole body of a complete answer
    unreachable, // no answer, an error status, or a transfer failure: worth trying again
    cutShort,    // the answer was the file, but its body ended early (announced length or not)
    tooLarge     // more than the caller's bound: an endless body ends here
};

/** Bounds of the in-memory reads: the version file (and the reachability probe), and one list file. */
constexpr size_t versionFileMaxBytes = 64 * 1024;
constexpr size_t listFileMaxBytes = 64 * 1024 * 1024; // a list of 100,000 chunks is about 10 MB

/** Fetches a small file (version file, list file) into memory on the calling thread, with the same
    transport rules as every download. announcedLength is -1 when the server announced none. The
    transfer ends early when the calling juce::Thread is asked to exit. */
FetchResult fetchIntoMemory (const juce::String& url, juce::MemoryBlock& body, juce::int64& announcedLength, int stallSeconds,
                             int connectTimeoutSeconds, size_t maxBytes);

//==============================================================================
// Interrupted updates (UpdateRecovery.cpp)

/** What an update records inside the library before it moves it, so that an interrupted update
    can be continued: the library's name beside the working folder, its edition and version, how far
    the run got, and what the driver had parked at the top of the working folder. */
struct UpdateRecord
{
    juce::String libraryName;
    bool premium = false;
    double versionOnDisk = 0.0;
    juce::String stage;       // "prepare": old program items moving aside; "package": all held, new package not placed; "content": package placed
    juce::String parkedGroup; // group path whose folders the driver parked at the top, if any
    juce::String parkedKind;  // "sounds" (an instrument) or "subfolders" (a big-instrument part)
    juce::String archive;     // file name of an instrument archive at the top of the working folder
    bool heldItemsOriginal = true; // the held program items are the library's own, not those of an interrupted run's new package
};

extern const char* const updateRecordFileName; // "/velMarine update in progress.txt"

juce::String formatUpdateRecord (const UpdateRecord&);
/** False for anything that isn't a record or whose values would lead outside their folders. */
bool parseUpdateRecord (const juce::String& text, UpdateRecord& record);
bool readUpdateRecord (const juce::File& folder, UpdateRecord& record);
bool isInterruptedUpdateFolder (const juce::File& folder);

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

    // Update recovery and the end of a run
    UpdateRecord updateRecord;                // written by the driver, and by the main-package job while the driver waits
    bool resumingUpdate = false;              // the update continues in an existing working folder
    std::atomic<bool> runEnded { false };     // a message that ends the run stands: background reports don't replace it
    std::atomic<bool> jobDiskFull { false };  // the last job failed because the disk is full
    int failedUnpacks = 0;                    // complete downloads of the current archive that failed their checks in a row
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
/** Ends the run with a message that stays: the timer stops and nothing later replaces the text. */
void endRunWithMessage (MainComponent*, const juce::String& text);
/** The text broken into lines that each fit the width in this font (at blanks or after a '/'). */
juce::String wrapTextToWidth (const juce::String& text, const juce::Font& font, float width);
juce::Font runEndMessageFont();
juce::Rectangle<int> runEndMessageBounds();

// Start-up checks (StartupChecks.cpp, LibraryVersion.cpp)
void initializeMain1 (MainComponent*);
void NoInternetDuringInitialisation (int result, MainComponent*);
void initializeMain2 (MainComponent*);
void download_new_installer (MainComponent*);
void determineVelMarineVersionOnDisk (MainComponent*);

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
/** A tick now, for a driver that waits for a download or a job that has just ended. */
void wakeDriver (MainComponent*);
/** Posts wakeDriver to the message thread from any thread, for as long as the component lives. */
std::function<void()> driverWaker (MainComponent*);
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
/** What the user does after a run that stops: continue the update, or start the installation again. */
juce::String howToGoOn (MainComponent*);
void endRunForDiskFull (MainComponent*);
/** After a failed unpacking job: ends the run for a full disk or a third damaged download in a row. */
bool endRunAfterFailedJob (MainComponent*, const juce::String& archiveName);

// Download transport (DownloadTransport.cpp)
bool download (MainComponent*, const juce::String& listFileName);
bool createInternetStream (MainComponent*, const juce::String& url, FetchResult* outcome = nullptr);
bool reEstablishDownload (MainComponent*);
std::unique_ptr<juce::URL::DownloadTask> createDownloadTask (MainComponent*, const juce::String& url, const juce::File& target,
                                                             ResumePoint resume = {});
void takeExpectedLengthFromTask (MainComponent*);
void watchServerAnswer (MainComponent*);

// Interrupted updates (UpdateRecovery.cpp)
bool writeUpdateRecord (MainComponent*, const juce::String& folder);
/** Records how far an update got; does nothing in a new installation. False when it couldn't be written. */
bool noteUpdateProgress (MainComponent*, const juce::String& stage, const juce::String& parkedGroup = {},
                         const juce::String& parkedKind = {}, const juce::String& archive = {});
/** Moves the old program items into a holding folder inside the working folder; true when none is left. */
bool holdOldProgramItems (MainComponent*);
bool putHeldProgramItemsBack (MainComponent*);
/** Once the new main package is in place the held items go; runs on the background thread. */
void releaseHeldProgramItems (MainComponent*);
/** After a failed list job: the library goes back under its own name exactly as it was. */
bool restoreLibraryAfterFailedStart (MainComponent*);
/** Puts an interrupted update's working folder in order; an empty result, or why it can't go on. */
juce::String prepareResumedUpdate (MainComponent*, const UpdateRecord&);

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
