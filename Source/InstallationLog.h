// The installation log: one file in the working folder, written from every thread, and the entries the list
// job keeps before the file exists.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

class InstallationLog
{
public:
    /** Opens the file (created, or appended to), replacing a file opened before. Unbuffered: each entry goes to
        the file with its own write, complete at once. A buffered stream would need flush(), which syncs the disk
        on every entry and holds every writer for it. */
    void open (const juce::File&);
    /** The file is closed: later entries go nowhere until it is opened again. */
    void close();
    bool isOpen() const;

    /** Appends one entry, under the log's own lock, from any thread; nothing while the file isn't open. */
    void write (const juce::String& text);

    /** Entries the list job writes before the log exists (its working folder may not yet). Written by the list
        job alone while it runs and read by the driver once it has ended: the hand-over orders them, not a lock.
        Opening the log doesn't write them: the driver writes them after the run's heading lines. */
    juce::StringArray pendingLogEntries;

private:
    mutable std::mutex lock;
    std::unique_ptr<juce::FileOutputStream> stream;
};

/** Appends one entry to the log, from any thread. */
void writeStringToDisk (InstallationLog&, const juce::String& text);
