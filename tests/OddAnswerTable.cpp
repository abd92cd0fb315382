// The server's odd answers for the tests of every kind of download, and the one table of them.
#include "OddAnswerTable.h"

namespace vmtest
{
namespace
{
// Shared start of every rule here. A failFirst of 2 means the first two requests get the odd
// answer and the third the real file; -1 means every request gets the odd one.
velmarine::FaultRule oddAnswer (velmarine::FaultRule::Kind kind, int failFirst)
{
    velmarine::FaultRule rule;
    rule.kind = kind;
    rule.failFirst = failFirst;
    return rule;
}
} // namespace

const std::string ftpLocation = "ftp://127.0.0.1:21/x.zip";

velmarine::FaultRule bodiless (int status, int failFirst)
{
    auto rule = oddAnswer (velmarine::FaultRule::Kind::bodiless, failFirst);
    // With 302 this leaves location unset, which makes the redirect that leads nowhere.
    rule.status = status;
    return rule;
}

velmarine::FaultRule redirectTo (const std::string& location, int failFirst)
{
    auto rule = oddAnswer (velmarine::FaultRule::Kind::redirect, failFirst);
    rule.status = 302;
    rule.location = location;
    return rule;
}

velmarine::FaultRule unaskedPartial (long long bytes, int failFirst)
{
    auto rule = oddAnswer (velmarine::FaultRule::Kind::unaskedPartial, failFirst);
    rule.cutAfterBytes = bytes;
    return rule;
}

velmarine::FaultRule chunkedCut (long long bytes, int failFirst)
{
    auto rule = oddAnswer (velmarine::FaultRule::Kind::chunkedCut, failFirst);
    rule.cutAfterBytes = bytes;
    return rule;
}

velmarine::FaultRule endless (long long bound)
{
    // Callers can't choose a count here, so a repeated request meets the same body again.
    auto rule = oddAnswer (velmarine::FaultRule::Kind::endless, -1);
    rule.endlessBytes = bound;
    return rule;
}

juce::File served (DemoServer& demo, const std::string& path)
{
    // The leading slash has to go: getChildFile takes "/files/x.zip" as an absolute path and would
    // leave the server root.
    return demo.serverRoot().getChildFile (juce::String (path).substring (1));
}

velmarine::FaultRule gzipped (DemoServer& demo, const std::string& path, int failFirst)
{
    const auto file = served (demo, path);
    juce::MemoryBlock compressed;
    {
        // The inner scope matters: the zipper's destructor writes the gzip ending, then this
        // stream's destructor trims the block to the bytes written. Reading compressed any earlier
        // could give a wrong size.
        juce::MemoryOutputStream out (compressed, false);
        juce::GZIPCompressorOutputStream zipper (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        juce::FileInputStream in (file);
        EXPECT_TRUE (in.openedOk()) << path;
        zipper.writeFromInputStream (in, -1);
    }
    // hornInF.zip gets hornInF.zip.gz beside it and stays unchanged itself, so sizes taken from it
    // still hold.
    EXPECT_TRUE (file.getSiblingFile (file.getFileName() + ".gz").replaceWithData (compressed.getData(), compressed.getSize()));
    return oddAnswer (velmarine::FaultRule::Kind::encoded, failFirst);
}

std::vector<OddAnswer> answersThatAreNotTheFile (DemoServer& demo, const std::string& path)
{
    // Halves round down, so 5 bytes are cut after 2.
    const auto size = (long long) served (demo, path).getSize();
    return {
        { "304 without a body", bodiless (304) },
        { "302 without a location", bodiless (302) },
        { "204 without a body", bodiless (204) },
        { "gzip body", gzipped (demo, path) },
        { "206 with the whole file", unaskedPartial (0) },
        { "206 with the first half", unaskedPartial (size / 2) },
        { "chunked, cut after the first half", chunkedCut (size / 2) },
        { "chunked, every byte but no final chunk", chunkedCut (size) },
        { "redirect to ftp", redirectTo (ftpLocation) },
    };
}
} // namespace vmtest
