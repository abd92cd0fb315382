// The installer's one content component with all of its state, and the map of the code: one small header
// per subsystem, each implemented in the source file of the same name.
#pragma once
#define VELMARINE_MAIN_COMPONENT_H // the files below the driver refuse it (BelowTheWindow.h)

#include <juce_gui_basics/juce_gui_basics.h>

// Only the headers of the types it holds: the files that work on the component include the headers of what they
// call, so no header here leads back to a file that includes this one.
#include "CatalogueLists.h"
#include "Configuration.h"
#include "CopySource.h"
#include "InstallationLog.h"
#include "JobHandOver.h"
#include "KeepAwake.h"
#include "LibraryCheckJob.h"
#include "LibraryContents.h"
#include "PlacedItems.h"
#include "ReleaseManifest.h"
#include "RunProgress.h"
#include "RunReporter.h"
#include "SpeedLimit.h"
#include "TransferEngine.h"
#include "TransferInFlight.h"
#include "UpdateRecord.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CheckProgressTicker;
class MainComponent;
class SuccessorDownload;
class VersionFileFetch;
class unzipInBackground;

/** The window's side of what the layers below it tell the user (WindowReporter.cpp). */
std::unique_ptr<RunReporter> makeWindowReporter (MainComponent&);

/** The "no Internet" overlay's background. */
class noInternetRectangle : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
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

    // Start-up fetches, off the message thread: the version file while it is on its way, then a newer installer
    std::unique_ptr<VersionFileFetch> versionFileFetch;
    std::unique_ptr<SuccessorDownload> successorDownload;

    // The check of an installed library, on a thread of its own, and the items a repair run fetches (null in other runs)
    std::unique_ptr<LibraryCheckJob> libraryCheck;
    std::unique_ptr<CheckProgressTicker> checkProgress; // while a check runs; the destructor ends it before the widgets go
    std::shared_ptr<const std::set<juce::String>> repairItems;

    // Edition, password and action
    bool isPremium = false;
    juce::String adminPassword;
    bool installPremium = false;

    // Widgets
    juce::TextButton updateButton, installButton, checkButton, stopCheckButton, copyButton;
    juce::Label versionNumberEditor, folderSwitchEditor;
    juce::Label stepLabel1, stepLabel2, stepLabel3, stepLabel4;
    juce::Label editionLabel;
    class noInternetRectangle noInternetRectangle;
    juce::Label noInternetLabel;
    juce::ImageComponent logoComponent;
    juce::Image logoImage;
    RunProgress runProgress;         // the whole run, where the release names its sizes
    juce::int64 runBytesAtStart = 0; // bytesWrittenByDownloads when the run's progress started
    double runProgressFraction = 0.0;
    juce::ProgressBar runProgressBar { runProgressFraction };
    juce::Label runProgressLabel;
    juce::ComboBox speedLimitBox; // the run's speed limit, beside its progress
    juce::Label lineRateLabel;    // the line's measured rate beside it
    int speedLimitMbit = 0;       // the chosen cap in Mbit/s, 0: full speed
    LineRate lineRate;

    // Folders, versions and server values
    juce::String workingFolder, libraryFolder;
    double versionNew = 1.0;
    juce::String serverFolderSwitch;
    // The version file's own: maintainer mode's fields change versionNew and serverFolderSwitch, never these, and
    // the live release's manifest is held to them
    double releaseVersion = 1.0;
    juce::String releaseFolderSwitch;
    juce::String updatePermission { "update not allowed" };
    double versionOnDisk = 1.0;
    bool isUpdate = false;
    juce::String newestInstallerVersion;

    // Catalogue lists, and the release manifest they and every file of the release are checked against
    std::vector<file5formats> instrumentList, bigInstrumentList, chunkList;
    std::shared_ptr<const ReleaseManifest> releaseManifest; // null: the server has none (and no key asks for one)
    // What tells the user's files in a rebuilt group from the releases': null when not known
    std::shared_ptr<const LibraryContents> libraryContents;   // the release's, when its manifest names them
    std::shared_ptr<const LibraryContents> installedContents; // the release an update replaces, as the library kept them

    // Install driver and current download
    int entryIndex = 0;
    InstallPhase installPhase = listsAndMainPackageStart;
    int nextTimerInterval = 10;
    juce::String serverFolders[3];
    TransferInFlight turn;                          // the driver's own transfer (TurnTransfer.h): the main package, or entryIndex's archive at its turn
    std::shared_ptr<TransferEngine> transferEngine; // held for the run, so its connections outlive each task
    std::vector<TransferInFlight> chunksInFlight;   // the sound stage's transfers, oldest entry first
    std::vector<TransferInFlight> archivesAhead;    // archives after entryIndex's, in list order; the first parts may follow the last instruments
    juce::int64 soundBytesDone = 0;                 // bytes of the sound stage's finished chunks
    juce::File copySource;                          // a copy of the library the user pointed to; none: everything from the server
    CopyTally copyTally;                            // what this run took from it
    std::shared_ptr<const CopyItems> copyItems;     // the release's files by item, made at the first archive the copy may serve
    std::set<juce::String> refusedByCopy;           // items whose files in the copy didn't match: fetched from the server
    bool turnFromCopy = false;                      // the archive at its turn comes from the copy: the job copies its files
    juce::int64 turnCopyBytes = 0;                  // that archive's size, which the run then needn't fetch

    // The background job (BackgroundThread.h) reads its order, which unzipThread holds, and besides it the run's settings,
    // folders, versions and lists. Until it sets stepFinished it writes, beyond jobOutcome: the list job the three lists,
    // releaseManifest, libraryContents, installedContents, pendingLogEntries, entriesLeftOut, catalogueCost and
    // roomTheRestNeeds; the main-package job updateRecord (under recordLock); the archive jobs placedItems (locked
    // inside), copyTally and downloadsHashedWhole (atomic). The driver leaves these alone while isJobRunning.
    std::atomic<bool> stepFinished { false }; // the job's end, or the driver's own next turn (release on set, acquire on read)
    JobOutcome jobOutcome;                    // the job's, read by the driver once stepFinished
    std::unique_ptr<unzipInBackground> unzipThread;
    std::atomic<int> downloadsHashedWhole { 0 }; // archives and chunks checked without a streamed hash (resumed transfers)

    // Dialogs
    std::unique_ptr<juce::AlertWindow> alertWindow;
    std::unique_ptr<juce::FileChooser> folderChooser;

    // The log, and what the layers below the window tell the user
    InstallationLog installationLog;
    juce::StringArray& pendingLogEntries = installationLog.pendingLogEntries; // the list job's name for the log's kept entries
    std::unique_ptr<RunReporter> windowReporter = makeWindowReporter (*this);
    RunReporter& reporter = *windowReporter;

    // Configuration and the parts of the run that the record above doesn't name
    juce::String downloadServerBaseUrl;
    InstallerSettings settings;
    LeftOutEntries entriesLeftOut; // catalogue entries the list job left out; the end of the run reports them
    juce::int64 catalogueCost = 0; // what the list sets read so far cost, against listSetMaxCost
    bool maintainerMode = false;
    int tickCount = 0; // driver ticks of this run, for the figures in the test and benchmark reports

    // Update recovery and the end of a run
    UpdateRecord updateRecord; // under recordLock: the driver, the main-package job and the password's answer note progress
    std::mutex recordLock;
    PlacedItems placedItems;                              // what this run and the interrupted ones before it placed; locked inside
    bool resumingUpdate = false;                          // the run (an update or a new installation) continues in an existing working folder
    UpdateRecord rebuildAfterInterruption;                // what the interrupted run had parked: that entry is fetched again
    bool keepPlacedMainPackage = false;                   // a continued installation whose main package of the same release is placed
    std::atomic<bool> runEnded { false };                 // a message that ends the run stands: background reports don't replace it
    std::unique_ptr<KeepAwake> keepAwake;                 // held from the driver's start to the run's end
    juce::int64 roomTheRestNeeds = -1;                    // bytesTheRestNeeds as the list job found it; -1: not known
    bool turnArchiveLeftWhole = false;                    // the turn's archive is one an interrupted run fetched whole ahead of its turn
    int holdAttempts = 0;                                 // ticks that found an old program item that wouldn't move aside
    juce::Component::SafePointer<MainComponent> safeThis; // made on the message thread, copied by the background job

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
