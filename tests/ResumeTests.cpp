// Restarted transfers go on where they broke when the server named the file (ETag), and start from
// zero when it didn't, when the file changed, or when the answer isn't exactly the rest asked for.
#include "TestSupport.h"

using namespace vmtest;
using Kind = velmarine::FaultRule::Kind;

namespace
{
const std::string servedPath = "/files/software/part.bin";

std::string randomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    std::string bytes (size, '\0');
    for (auto& b : bytes)
        b = (char) random.nextInt (256);
    return bytes;
}

/** A served file and a local target, with one transfer at a time run to its end. */
struct ResumeBench
{
    ResumeBench()
    {
        server.start (0);
        url = juce::String (server.baseUrl() + servedPath); // also while the server is stopped
        serve (randomBytes (1 << 20, 1));
    }

    void serve (const std::string& bytes)
    {
        content = bytes;
        const auto file = root.file.getChildFile (juce::String (servedPath).substring (1));
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    /** Runs one task to its end; true when it finished without error. */
    bool run (ResumePoint resume = {})
    {
        task = std::make_unique<velMarineDownloadTask> (url, target, 5, 5, resume,
                                                        std::function<void()>(), -1, true);
        for (int i = 0; i < 2000 && ! task->isFinished(); ++i)
            juce::Thread::sleep (5);
        return task->isFinished() && ! task->hadError();
    }

    /** What a restart continues from, as the driver takes it: the task's point and the file on disk. */
    ResumePoint restartPoint()
    {
        auto point = task->resumePoint();
        task = nullptr;
        if (point.validator.isNotEmpty())
            point.offset = target.getSize();
        return point;
    }

    std::string targetBytes() const
    {
        juce::MemoryBlock data;
        target.loadFileAsData (data);
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    TempFolder root, local;
    velmarine::TestServer server { root.path().toStdString() };
    juce::File target = local.file.getChildFile ("part.bin");
    juce::String url;
    std::string content;
    std::unique_ptr<velMarineDownloadTask> task;
};
} // namespace

TEST (Resume, ABrokenTransferGoesOnWhereItBroke)
{
    ResumeBench bench;
    bench.server.setRule (servedPath, faultRule (Kind::cutAfter, 1, 300000));
    EXPECT_FALSE (bench.run());
    const auto point = bench.restartPoint();
    ASSERT_TRUE (point.validator.isNotEmpty());
    EXPECT_EQ (point.offset, 300000);

    EXPECT_TRUE (bench.run (point)) << bench.task->getErrorText();
    EXPECT_EQ (bench.targetBytes(), bench.content);
    EXPECT_EQ (bench.task->getTotalLength(), (juce::int64) bench.content.size());

    const auto requests = bench.server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].range, "");
    EXPECT_EQ (requests[1].range, "bytes=300000-");
    EXPECT_EQ (juce::String (requests[1].ifRange), point.validator);
}

TEST (Resume, ALineGoneForAWhileLosesNothing)
{
    // Cut part-way, then restarted (several times) while the server can't be reached at all: the bytes on disk
    // stay, and once the server answers again the transfer asks for the rest only.
    ResumeBench bench;
    const int port = bench.server.port();
    bench.server.setRule (servedPath, faultRule (Kind::cutAfter, 1, 300000));
    ASSERT_FALSE (bench.run());
    auto point = bench.restartPoint();
    ASSERT_EQ (point.offset, 300000);

    bench.server.stop();
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        EXPECT_FALSE (bench.run (point));
        EXPECT_FALSE (bench.task->hasServerAnswer());
        point = bench.restartPoint();
        EXPECT_EQ (point.offset, 300000) << "attempt " << attempt << " without an answer lost the bytes on disk";
    }

    ASSERT_TRUE (bench.server.start (port));
    EXPECT_TRUE (bench.run (point)) << bench.task->getErrorText();
    EXPECT_EQ (bench.targetBytes(), bench.content);
    const auto requests = bench.server.requests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests.back().range, "bytes=300000-");
}

TEST (Resume, RestartsFromZeroWhenTheRestCantBeTrusted)
{
    struct Case
    {
        const char* name;
        std::function<void (ResumeBench&)> between; // what happens between the broken transfer and the restart
        bool resumePossible;                        // the first answer named its file
        bool restartSucceeds;
    };
    const Case cases[] = {
        { "the file changed on the server: the whole new file comes",
          [] (ResumeBench& b)
          {
              b.serve (randomBytes ((1 << 20) + 7, 2));
          },
          true, true },
        { "a 206 that isn't the rest asked for is refused",
          [] (ResumeBench& b)
          {
              b.server.setRule (servedPath, faultRule (Kind::unaskedPartial, 1, 0));
          },
          true, false },
        { "no validator: nothing to resume from", [] (ResumeBench&) {}, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResumeBench bench;
        // a cut after 300000 bytes, with the file's ETag or (noValidator) without one
        bench.server.setRule (servedPath, faultRule (c.resumePossible ? Kind::cutAfter : Kind::noValidator, 1, 300000));
        ASSERT_FALSE (bench.run());
        c.between (bench);
        const auto point = bench.restartPoint();
        EXPECT_EQ (point.validator.isNotEmpty(), c.resumePossible);

        EXPECT_EQ (bench.run (point), c.restartSucceeds) << bench.task->getErrorText();
        if (c.restartSucceeds)
        {
            EXPECT_EQ (bench.targetBytes(), bench.content);
        }
        else
        {
            // an answer that couldn't be appended is not asked for again: the next start is from zero
            EXPECT_TRUE (bench.task->resumePoint().validator.isEmpty());
        }

        // whatever the restart got, a fresh start from zero always ends with the served file
        bench.server.clearRules();
        bench.task = nullptr;
        bench.target.deleteFile();
        EXPECT_TRUE (bench.run());
        EXPECT_EQ (bench.targetBytes(), bench.content);
    }
}

// A server that ignores If-Range sends its range of whatever file it holds now: only a 206 naming the
// same file (validator and total length) may go on the start on disk; any other starts over from zero.
TEST (Resume, ARangeOfAnotherFileIsNeverSplicedOn)
{
    struct Case
    {
        const char* name;
        std::string newContent; // empty: the file stays as it was
        std::string etag;       // the ETag the range answer carries: "" the file's own, "-" none, "old" the first answer's
        bool appended;
    };
    const Case cases[] = {
        { "the same file: the rest is appended", {}, "", true },
        { "a changed file with its new ETag", randomBytes (1 << 20, 3), "", false },
        { "a changed file without an ETag", randomBytes (1 << 20, 4), "-", false },
        { "a changed file of another length with the old ETag", randomBytes ((1 << 20) + 1000, 5), "old", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResumeBench bench;
        const auto first = bench.content;
        bench.server.setRule (servedPath, faultRule (Kind::cutAfter, 1, 500));
        ASSERT_FALSE (bench.run());
        auto point = bench.restartPoint();
        ASSERT_EQ (point.offset, 500);

        if (! c.newContent.empty())
            bench.serve (c.newContent);
        auto rule = faultRule (Kind::rangeIgnoringIfRange, -1);
        rule.etag = c.etag == "old" ? point.validator.toStdString() : c.etag;
        bench.server.setRule (servedPath, rule);

        EXPECT_EQ (bench.run (point), c.appended) << bench.task->getErrorText();
        const auto requests = bench.server.requests();
        ASSERT_EQ (requests.size(), 2u);
        EXPECT_EQ (requests[1].range, "bytes=500-");
        if (c.appended)
        {
            EXPECT_EQ (bench.targetBytes(), bench.content);
            continue;
        }

        // nothing of the old start stays for anything to be joined to, and the next start is from zero
        EXPECT_NE (bench.targetBytes(), first.substr (0, 500) + bench.content.substr (500));
        point = bench.restartPoint();
        EXPECT_EQ (point.offset, 0);
        EXPECT_TRUE (bench.run (point)) << bench.task->getErrorText();
        EXPECT_EQ (bench.targetBytes(), bench.content);
        EXPECT_EQ (bench.server.requests().back().range, "");
    }
}

// The hash a transfer takes as it writes stands for the file only when that transfer wrote it from its
// first byte and the file is still the one written; otherwise the check must read the file whole.
TEST (Resume, TheStreamedHashIsTheWrittenFilesOnlyWhenItCoversAllOfIt)
{
    ResumeBench bench;
    ASSERT_TRUE (bench.run());
    const auto whole = bench.task->streamedDigest();
    EXPECT_EQ (whole.sha256(), sha256OfFile (bench.target));
    EXPECT_EQ (whole.sha256(), sha256OfBytes (bench.content.data(), bench.content.size()));
    EXPECT_EQ (whole.coveringFile (bench.target), whole.sha256());

    // what was written, not what was meant: a damaged body's hash is the damaged file's
    bench.server.setRule (servedPath, faultRule (Kind::flipByte, 1, 4321));
    ASSERT_TRUE (bench.run());
    EXPECT_NE (bench.targetBytes(), bench.content);
    EXPECT_EQ (bench.task->streamedSha256(), sha256OfFile (bench.target));

    // a broken transfer has none, and neither has the one that appends the rest to its start
    bench.server.setRule (servedPath, faultRule (Kind::cutAfter, 1, 300000));
    ASSERT_FALSE (bench.run());
    EXPECT_TRUE (bench.task->streamedSha256().isEmpty());
    auto point = bench.restartPoint();
    ASSERT_EQ (point.offset, 300000);
    ASSERT_TRUE (bench.run (point)) << bench.task->getErrorText();
    EXPECT_EQ (bench.targetBytes(), bench.content);
    EXPECT_EQ (bench.server.requests().back().range, "bytes=300000-");
    EXPECT_TRUE (bench.task->streamedSha256().isEmpty()) << "a resumed transfer's hash would miss the file's start";

    // a restart the server answers with the whole (changed) file writes it from zero: its hash covers it
    bench.server.setRule (servedPath, faultRule (Kind::cutAfter, 1, 300000));
    ASSERT_FALSE (bench.run());
    point = bench.restartPoint();
    bench.serve (randomBytes ((1 << 20) + 7, 6));
    ASSERT_TRUE (bench.run (point)) << bench.task->getErrorText();
    EXPECT_EQ (bench.server.requests().back().range, "bytes=300000-");
    EXPECT_EQ (bench.targetBytes(), bench.content);
    const auto restarted = bench.task->streamedDigest();
    EXPECT_EQ (restarted.sha256(), sha256OfFile (bench.target));

    // renamed it is still the file written; grown, or replaced by a copy, it is not
    const auto renamed = bench.local.file.getChildFile ("renamed.bin");
    ASSERT_TRUE (bench.target.moveFileTo (renamed));
    EXPECT_EQ (restarted.coveringFile (renamed), restarted.sha256());
    const auto copy = bench.local.file.getChildFile ("copy.bin");
    ASSERT_TRUE (renamed.copyFileTo (copy));
    EXPECT_TRUE (restarted.coveringFile (copy).isEmpty());
    ASSERT_TRUE (renamed.appendData ("x", 1));
    EXPECT_TRUE (restarted.coveringFile (renamed).isEmpty());
}

TEST (Resume, AnInstallationOverALineThatBreaksEveryTransferArrives)
{
    // Every request of these files is cut after a third of the file: only transfers that go on where
    // they broke can ever bring them in.
    DemoServer demo;
    const std::string package = "/files/software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip";
    const std::string instrument = "/files/software/Wq7Hd4Lm/instruments/hornInF.zip";

    std::map<std::string, juce::int64> sizes;
    for (const auto& path : { package, instrument })
        sizes[path] = demo.serverRoot().getChildFile (juce::String (path).substring (1)).getSize();
    for (const auto& [path, size] : sizes)
    {
        ASSERT_GT (size, 3000) << path;
        demo.server.setRule (path, faultRule (Kind::cutAfter, -1, size / 3 + 1));
    }

    TempFolder target;
    MainComponent mc (testSettings (juce::String (demo.server.baseUrl())));
    startTestInstallation (mc, target.file);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return mc.stepLabel1.getText().startsWith ("velMarine successfully");
                            },
                            180000))
        << mc.stepLabel1.getText() << " | phase " << mc.installPhase;
    expectSameTree (demo.expectedTree ("2.1", false), target.file.getChildFile ("velMarine2 Standard"));

    // three pieces each: the first whole request and two that continue it
    for (const auto& [path, size] : sizes)
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (demo.server.requestCount (path), 3);
        for (const auto& r : demo.server.requests())
            if (r.path == path && ! r.range.empty())
            {
                EXPECT_FALSE (r.ifRange.empty());
            }
    }
}
