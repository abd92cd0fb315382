// Check and repair of an installed library: the check on a thread of its own (the release manifest and the
// library contents fetched and verified, then the library's files looked at), the window's part of it, and
// the repair run, an update that fetches only the items the check named.
#pragma once

#include "CatalogueLists.h"
#include "LibraryCheck.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <set>
#include <functional>
#include <optional>

class MainComponent;

/** Fetches the release manifest and the library contents (each verified: the manifest as a run verifies it,
    the contents against the manifest, both for the version file's release), then checks the library's files.
    Calls whenDone from its own thread at the end. Destroying it stops the check first. */
class LibraryCheckJob : private juce::Thread
{
public:
    LibraryCheckJob (const MainComponent&, const juce::File& library, CheckDepth, std::function<void()> whenDone);
    ~LibraryCheckJob() override;

    const juce::File library;
    const CheckDepth depth;
    bool isDone() const noexcept { return done.load (std::memory_order_acquire); }
    /** Once isDone(): fails when the release couldn't be fetched or verified (the library wasn't looked at). */
    juce::Result outcome() const { return ! isDone() ? juce::Result::fail ("not checked") : problem.isEmpty() ? juce::Result::ok()
                                                                                                              : juce::Result::fail (problem); }
    /** Once isDone(): the outcome failed because the server's certificate couldn't be verified (its message says so). */
    bool serverUnverified() const { return isDone() && unverified; }
    /** Once isDone() with a good outcome: what the check found. */
    const LibraryCheckResult& result() const { return found; }
    /** Once isDone() with a good outcome: whether the library holds the Premium content. */
    bool isPremium() const { return premium; }
    /** Ends the check at the next file; it then reports what it found so far, as stopped. */
    void requestStop() noexcept { stopRequested.store (true); }
    /** While it runs: the bytes of the files checked so far, and of all it will check (0 until it knows). */
    juce::int64 bytesChecked() const noexcept { return checked.load (std::memory_order_relaxed); }
    juce::int64 bytesToCheck() const noexcept { return toCheck.load (std::memory_order_relaxed); }

private:
    void run() override;
    juce::String fetchRelease (LibraryContents&);

    const juce::String baseUrl, publicKey;
    const juce::String manifestPath, contentsPath; // the release's, as the version file's folder switch selects it
    const double version;
    bool premium = false;
    const int stallSeconds, connectTimeoutSeconds;
    const std::function<void()> whenDone;
    juce::String problem;
    bool unverified = false; // like problem, the job's own until done
    LibraryCheckResult found;
    std::atomic<bool> done { false }, stopRequested { false };
    std::atomic<juce::int64> checked { 0 }, toCheck { 0 };
};

/** While a check runs: how far it is, in the first line, twice a second, and the button that stops it. */
class CheckProgressTicker : private juce::Timer
{
public:
    explicit CheckProgressTicker (MainComponent&);
    ~CheckProgressTicker() override;

private:
    void timerCallback() override;
    MainComponent& mc;
};

/** Whether the library is the Premium edition: by its name, or by any Premium chunk of the release in it (a
    group deleted by mistake must not make it Standard). */
bool holdsPremiumContent (const juce::File& library, const LibraryContents&);

/** A Standard library holds no Premium chunk: the check leaves those files out. */
void leaveOutPremiumChunks (LibraryContents&);

/** The check button's work on a chosen folder: a library of the server's release is checked in the
    background (quick, or thorough), anything else is told why not. */
void startCheckOfFolder (MainComponent*, const juce::File& chosenFolder, CheckDepth);

/** On the message thread, once the check has ended: what it found, and the choices it leaves. */
void libraryCheckFinished (MainComponent*);

/** A repair run of the library: an update of the same release that fetches only these items (server files as
    the release manifest names them). False, with the reason shown, when the folder can't be repaired. */
bool startRepairOfFolder (MainComponent*, const juce::File& library, const std::set<juce::String>& items, bool premium);

/** A repair's items, written into the library beside the update record so that a continued repair fetches the
    same: false when the file couldn't be written whole. */
bool writeRepairItems (const juce::String& folder, const std::set<juce::String>& items);
/** The items a repair in this folder was fetching; null when there is no such file or it isn't one (a line that
    isn't a path inside the server's folder, a file too large). */
std::shared_ptr<const std::set<juce::String>> readRepairItems (const juce::String& folder);
