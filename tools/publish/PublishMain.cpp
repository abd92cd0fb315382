// velMarinePublish's command line: publish a library folder as a release, or check a server tree.
#include "Publish.h"
#include "Upload.h"

#include <iostream>

namespace
{
// Returns the status as well as printing, so a caller can leave with return usage(). The 2 marks a
// command line that can't be used; work that was tried and failed gives 1.
int usage()
{
    std::cerr << "usage: velMarinePublish LIBRARY_FOLDER SERVER_FOLDER --version V --base-url URL [--previous OLD_SERVER_FOLDER] "
                 "[--describe FILE] [--signing-key PRIVATE_KEY_FILE] [--rehash] [--stage | --upload REMOTE]\n"
                 "       velMarinePublish --check SERVER_FOLDER [--public-key PUBLIC_KEY_FILE] [--stage]\n"
                 "       velMarinePublish --make-key-pair PRIVATE_KEY_FILE PUBLIC_KEY_FILE\n"
                 "       velMarinePublish --upload SERVER_FOLDER REMOTE\n"
                 "       velMarinePublish --prune-before VERSION REMOTE\n";
    return 2;
}

// getChildFile returns an absolute path as it stands and resolves a relative one against the
// working directory. A juce::File built straight from a relative path would trip JUCE's assertion
// in a debug build.
juce::File argumentFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

// The modes are tried in turn, key pair, check, upload commands, and whatever none of them takes
// is parsed as a publish.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() == 3 && args[0] == "--make-key-pair")
    {
        const auto result = makeSigningKeyPair (argumentFile (args[1]), argumentFile (args[2]));
        if (result.failed())
            std::cerr << "no key pair: " << result.getErrorMessage() << std::endl;
        else
            std::cout << "the private key is in " << args[1] << " (keep it off the server and out of the repository), the public key in "
                      << args[2] << " (build the installer with it: -DVELMARINE_RELEASE_PUBLIC_KEY=" << readKeyFile (argumentFile (args[2]))
                      << ")" << std::endl;
        return result.wasOk() ? 0 : 1;
    }

    if (args.size() >= 2 && args[0] == "--check")
    {
        juce::String publicKey, keyFile;
        bool staged = false;
        // Arguments 0 and 1 are --check and the folder. A repeated option fails its own condition
        // and ends in usage, as does --public-key without a value.
        for (int i = 2; i < args.size(); ++i)
        {
            if (args[i] == "--public-key" && i + 1 < args.size() && keyFile.isEmpty())
                keyFile = args[++i];
            else if (args[i] == "--stage" && ! staged)
                staged = true;
            else
                return usage();
        }
        // The key is read only when a file was named. An unreadable key has to stop here: passed
        // on empty, it would look like a check without a key, and the tree could be reported
        // complete with its signature never compared.
        if (keyFile.isNotEmpty() && (publicKey = readKeyFile (argumentFile (keyFile))).isEmpty())
        {
            std::cerr << "the public key file holds no key (64 hex digits): " << keyFile << std::endl;
            return 2;
        }
        const auto result = publish::checkServerTree (argumentFile (args[1]), publicKey, staged);
        std::cout << (result.wasOk() ? juce::String (staged ? "the staged release is complete" : "the server tree is complete")
                                     : "problem: " + result.getErrorMessage())
                  << std::endl;
        return result.wasOk() ? 0 : 1;
    }

    // A negative status means the arguments are no upload command. This has to run before the loop
    // below, where --upload takes one value: "--upload tree remote" would make "tree" the remote
    // and leave a single positional argument.
    if (const auto status = publish::runUploadCommand (args); status >= 0)
        return status;

    publish::PublishOptions options;
    juce::String remote;
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // An option that needs a value but comes last matches none of its branches and reaches the
        // "--" test, which gives usage instead of reading past the end.
        const bool hasValue = i + 1 < args.size();
        if (a == "--version" && hasValue)
            options.version = args[++i];
        else if (a == "--base-url" && hasValue)
            options.baseUrl = args[++i];
        else if (a == "--previous" && hasValue)
            options.previousFolder = argumentFile (args[++i]);
        else if (a == "--describe" && hasValue)
            options.describeFile = argumentFile (args[++i]);
        else if (a == "--upload" && hasValue)
            remote = args[++i];
        else if (a == "--rehash")
            options.rehash = true;
        else if (a == "--stage")
            options.stage = true;
        else if (a == "--signing-key" && hasValue)
            options.signingKeyFile = argumentFile (args[++i]);
        else if (a.startsWith ("--"))
            return usage();
        else
            positional.add (a);
    }
    if (positional.size() != 2 || options.version.isEmpty() || options.baseUrl.isEmpty())
        return usage();
    options.libraryFolder = argumentFile (positional[0]);
    options.serverFolder = argumentFile (positional[1]);
    if (remote.isNotEmpty())
    {
        // published beside the release the remote serves, which the upload then leaves whole until the version file
        options.besideLiveRelease = true;
        // Asked before anything is published, so a remote that fails this check costs no archiving
        // and leaves the server folder as it was.
        if (const auto served = publish::checkRemoteServesTree ({ options.serverFolder, remote, "rclone", {} }); served.failed())
        {
            std::cerr << "not published: " << served.getErrorMessage() << std::endl;
            return 1;
        }
    }

    // The report's lists are printed before its result is looked at, so a failed publish still
    // shows the notes and the files it had recorded as written.
    const auto report = publish::publishRelease (options);
    for (const auto& note : report.notes)
        std::cout << "note: " << note << "\n";
    for (const auto& path : report.changedItems)
        std::cout << "new or changed: " << path << "\n";
    for (const auto& path : report.written)
        std::cout << "written: " << path << "\n";
    if (report.result.failed())
    {
        std::cerr << "not published: " << report.result.getErrorMessage() << std::endl;
        return 1;
    }
    std::cout << (options.stage ? "staged version " : "published version ") << options.version << ": " << report.changedItems.size() << " new or changed items" << std::endl;
    // With a remote, the upload's status becomes the program's, so a release published locally can
    // still end in a failure status.
    return remote.isNotEmpty() ? publish::uploadPublishedTree (options.serverFolder, remote) : 0;
}
