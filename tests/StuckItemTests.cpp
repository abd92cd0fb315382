// Updates that meet what they can't move or must not replace: a locked file in a changed instrument's group,
// a locked program item, and a file of the user's under the library's final name. None ends in success over a
// half-updated library, none deletes what isn't the installer's, and each leaves a way on.
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <linux/fs.h>
 #include <sys/ioctl.h>
#endif

using namespace vmtest;

namespace
{
/** Sets or clears the flag that makes an item unchangeable (the Finder's "Locked" on macOS). */
bool setLocked (const juce::File& item, bool locked)
{
    const auto path = item.getFullPathName().toRawUTF8();
#if JUCE_LINUX
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done)
    {
        flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close (fd);
    return done;
#elif JUCE_MAC
    struct stat info;
    if (::lstat (path, &info) != 0)
        return false;
    return ::chflags (path, locked ? (info.st_flags | UF_IMMUTABLE) : (info.st_flags & ~(unsigned) UF_IMMUTABLE)) == 0;
#else
    juce::ignoreUnused (path, locked);
    return false;
#endif
}

/** An item below the library, locked while this lives; the library may move to the working folder meanwhile. */
struct LockedItem
{
    LockedItem (const juce::File& p, const juce::String& library, const juce::String& relative)
        : parent (p), relativePath (relative), locked (setLocked (p.getChildFile (library).getChildFile (relative), true))
    {
    }

    ~LockedItem() { unlock(); }

    void unlock()
    {
        for (const auto& root : parent.findChildFiles (juce::File::findDirectories, false))
            if (locked && root.getChildFile (relativePath).exists() && setLocked (root.getChildFile (relativePath), false))
                locked = false;
    }

    juce::File parent;
    juce::String relativePath;
    bool locked;
};

const char* const cannotLock = "the immutable flag can't be set here: it needs root (or the file's owner on macOS) and a file system that keeps it";

/** Runs the update button's work on a folder until the run ends, one way or the other. */
std::unique_ptr<MainComponent> updateUntilItEnds (DemoServer& demo, const juce::File& chosen)
{
    auto mc = startTestUpdate (demo, chosen);
    pumpUntil ([&mc]
               {
                   return mc->stepLabel1.getText().startsWith ("velMarine successfully") || (mc->runEnded && ! mc->isTimerRunning());
               },
               120000);
    return mc;
}

/** Once the lock is gone, the update started again on folder ends with the library exactly the newer release. */
void expectUpdatedOnceUnlocked (LockedItem& lock, DemoServer& demo, const juce::File& folder, const juce::File& library)
{
    lock.unlock();
    ASSERT_FALSE (lock.locked);
    auto mc = updateUntilItEnds (demo, folder);
    EXPECT_EQ (mc->stepLabel1.getText(), "velMarine successfully updated!");
    expectSameTree (demo.expectedTree ("2.2", false), library);
}
} // namespace

TEST (StuckItems, ALockedFileInAChangedInstrumentEndsTheUpdateWithItsNameAndTheUpdateGoesOnOnceUnlocked)
{
    DemoServer demo (true);
    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));

    // The alto flute changes in 2.2: its group is rebuilt, and one of its old files can't be deleted.
    const auto sampler = library.getChildFile ("data/groups/woodwinds/flutes/alto flute/sampler");
    const auto files = sampler.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty());
    const auto lockedName = files[0].getFileName();
    LockedItem lock (parent.file, library.getFileName(), "data/groups/woodwinds/flutes/alto flute/sampler/" + lockedName);
    if (! lock.locked)
        GTEST_SKIP() << cannotLock;

    {
        auto mc = updateUntilItEnds (demo, library);
        const auto text = mc->stepLabel1.getText();
        EXPECT_FALSE (text.startsWith ("velMarine successfully")) << text;
        EXPECT_TRUE (text.contains ("Couldn't delete") && text.contains (lockedName)) << text;
    }
    // Until the user has unlocked it the library is back under its own name, with the record that lets the
    // update button on it go on where the update stopped.
    EXPECT_FALSE (parent.file.getChildFile ("incomplete velMarine do not use").exists());
    EXPECT_TRUE (isInterruptedUpdateFolder (library));

    expectUpdatedOnceUnlocked (lock, demo, library, library);
}

TEST (StuckItems, ALockedProgramItemPutsTheLibraryBackAsItWas)
{
    DemoServer demo (true);
    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
    const auto before = readTree (library);

    LockedItem lock (parent.file, library.getFileName(), "docs");
    if (! lock.locked)
        GTEST_SKIP() << cannotLock;

    {
        auto mc = updateUntilItEnds (demo, library);
        const auto text = mc->stepLabel1.getText();
        EXPECT_TRUE (mc->runEnded) << "still in phase " << mc->installPhase << ": " << text;
        EXPECT_TRUE (text.contains ("Couldn't move") && text.contains ("docs") && text.contains ("unchanged")) << text;
    }
    EXPECT_TRUE (readTree (library) == before);
    EXPECT_FALSE (parent.file.getChildFile ("incomplete velMarine do not use").exists());

    expectUpdatedOnceUnlocked (lock, demo, library, library);
}

TEST (StuckItems, AFileOfTheUsersUnderTheLibrarysNameStaysAndTheLibraryTakesTheNextFreeName)
{
    DemoServer demo (true);
    TempFolder parent;
    const auto library = parent.file.getChildFile ("velMarine2");
    ASSERT_TRUE (demo.expectedTree ("2.1", false).copyDirectoryTo (library));
    const auto usersFile = parent.file.getChildFile ("velMarine2 Standard");
    ASSERT_TRUE (writeText (usersFile, "my own notes, not a library"));

    auto mc = updateUntilItEnds (demo, library);
    EXPECT_EQ (mc->stepLabel1.getText(), "velMarine successfully updated!");
    EXPECT_EQ (usersFile.loadFileAsString(), "my own notes, not a library");
    const auto placed = parent.file.getChildFile ("velMarine2 Standard (2)");
    expectSameTree (demo.expectedTree ("2.2", false), placed);
    EXPECT_TRUE (mc->stepLabel2.getText().contains ("velMarine2 Standard (2)")) << mc->stepLabel2.getText();
    EXPECT_FALSE (parent.file.getChildFile ("incomplete velMarine do not use").exists());
    EXPECT_FALSE (placed.getChildFile ("velMarine update in progress.txt").exists());
}
