// The rclone runner of the upload: child processes without a shell, listings read from rclone's JSON, and
// nothing of the storage's credentials in what is shown.
#include "Rclone.h"

namespace publish
{
juce::String withoutUrlCredentials (juce::String text)
{
    for (int from = text.indexOf ("://"); from >= 0; from = text.indexOf (from + 3, "://"))
    {
        int end = from + 3;
        while (end < text.length() && ! juce::CharacterFunctions::isWhitespace (text[end]) && text[end] != '/' && text[end] != '@')
            ++end;
        if (end < text.length() && text[end] == '@')
            text = text.substring (0, from + 3) + "***" + text.substring (end);
    }
    return text;
}

juce::String remoteForDisplay (const juce::String& remote)
{
    // "name,param=value:path" and ":backend,param=value:path" carry the storage's settings, keys among them
    int i = remote.startsWithChar (':') ? 1 : 0, comma = -1;
    juce::juce_wchar quote = 0;
    for (; i < remote.length(); ++i)
    {
        const auto c = remote[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '\'' || c == '"')
            quote = c;
        else if (c == ',' && comma < 0)
            comma = i;
        else if (c == ':')
            break;
    }
    return withoutUrlCredentials (comma < 0 ? remote : remote.substring (0, comma) + ",...:" + remote.substring (i + 1));
}

juce::String Rclone::at (const juce::String& path) const
{
    const auto& remote = options.remote;
    return remote.endsWithChar (':') || remote.endsWithChar ('/') ? remote + path : remote + "/" + path;
}

Rclone::Outcome Rclone::run (const juce::StringArray& arguments) const
{
    const auto log = work.getChildFile ("rclone.log");
    log.deleteFile();
    juce::StringArray command { options.rclone };
    command.addArray (arguments);
    command.addArray ({ "--log-file", log.getFullPathName(), "--log-level", "ERROR" });
    Outcome outcome;
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
    {
        outcome.messages = options.rclone + " could not be started (Debian's package rclone)";
        return outcome;
    }
    outcome.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    outcome.exitCode = (int) process.getExitCode();
    outcome.messages = withoutUrlCredentials (log.loadFileAsString().trim().replace (options.remote, remoteForDisplay (options.remote)));
    return outcome;
}

juce::Result Rclone::fail (const juce::String& what, const Outcome& outcome) const
{
    const auto last = outcome.messages.fromLastOccurrenceOf ("\n", false, false);
    return juce::Result::fail (what + " (rclone ended with " + juce::String (outcome.exitCode) + ")" + (last.isNotEmpty() ? ": " + last : juce::String()));
}

juce::File Rclone::pathList (const juce::StringArray& paths) const
{
    const auto file = work.getChildFile ("paths.txt");
    file.replaceWithText (paths.joinIntoString ("\n") + "\n", false, false, "\n");
    return file;
}

juce::Result listFiles (const Rclone& rclone, const juce::String& root, Listing& listing, const juce::File& filesFrom)
{
    listing.clear();
    juce::StringArray arguments { "lsjson", "-R", "--files-only", "--no-mimetype", "--no-modtime" };
    if (filesFrom != juce::File())
        arguments.addArray ({ "--files-from-raw", filesFrom.getFullPathName() });
    arguments.add (root);
    const auto outcome = rclone.run (arguments);
    if (outcome.exitCode == 3) // rclone's "directory not found": nothing uploaded there yet
        return juce::Result::ok();
    if (outcome.exitCode != 0)
        return rclone.fail ("can't list " + remoteForDisplay (root), outcome);
    const auto parsed = juce::JSON::parse (outcome.output);
    const auto* entries = parsed.getArray();
    if (entries == nullptr)
        return juce::Result::fail ("rclone listed " + remoteForDisplay (root) + " in a form this tool doesn't read");
    for (const auto& entry : *entries)
    {
        listing[entry.getProperty ("Path", {}).toString()] = { (juce::int64) entry.getProperty ("Size", -1) };
    }
    return juce::Result::ok();
}

juce::Result fetchRemoteFile (const Rclone& rclone, const juce::String& path, juce::MemoryBlock& bytes)
{
    const auto local = rclone.work.getChildFile ("fetched");
    local.deleteFile();
    const auto outcome = rclone.run ({ "copyto", rclone.at (path), local.getFullPathName() });
    if (outcome.exitCode != 0 || ! local.loadFileAsData (bytes))
        return rclone.fail ("can't read " + path + " on the remote", outcome);
    return juce::Result::ok();
}
} // namespace publish
