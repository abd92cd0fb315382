// makeDemoLibrary.cpp: command-line front end of the demo library generator; writes a fake velMarine
// download-server folder (and the expected finished libraries) and tells what it wrote.

#include "demoLibrary/DemoLibrary.h"

#include "ArchiveLayout.h"
#include "Edition.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Goes to stdout whether help was asked for or the arguments were wrong; main tells the two apart
// by its exit code, 0 for help and 2 for a bad command line.
void printUsage()
{
    std::printf ("usage: makeDemoLibrary --out DIR --base-url URL [--size-mb N] [--library-version old|new] [--no-expected]\n"
                 "                       [--chunk-entries N] [--chunk-kib N] [--only-package-changes]\n"
                 "  --out DIR                 folder served at URL; files/software and expected are written below it\n"
                 "  --base-url URL            e.g. http://127.0.0.1:43123 (no trailing slash needed)\n"
                 "  --size-mb N               rough size of all sound data in MiB (default 3)\n"
                 "  --library-version V       old = 2.1 (default), new = 2.2\n"
                 "  --no-expected             skip the expected library trees (saves time and disk for benchmarks)\n"
                 "  --chunk-entries N         N chunk entries in place of the usual ones, none newer than 2.1\n"
                 "  --chunk-kib N             with --chunk-entries: Standard chunks of about N KiB, whatever --size-mb says\n"
                 "  --only-package-changes    2.2 differs from 2.1 in its main package only\n");
}

// Both counters start at zero, so the first use of a key in a map of these gives a sum that can be
// added to at once.
struct Tally
{
    long long files = 0;
    long long bytes = 0;
};

// Counts below one folder, split by its direct subfolders, so the summary shows what lies where.
std::map<std::string, Tally> tallyBySubfolder (const fs::path& folder)
{
    std::map<std::string, Tally> tallies;

    // The directory iterator throws on a folder that isn't there, so a missing one gives an empty
    // map and main prints a total of 0 files for it.
    if (! fs::is_directory (folder))
        return tallies;

    for (auto& item : fs::recursive_directory_iterator (folder))
    {
        // Folders aren't counted themselves, so a subfolder with no file in it doesn't show up in
        // the result.
        if (! item.is_regular_file())
            continue;

        const auto relative = item.path().lexically_relative (folder);
        const auto first = relative.begin()->string();
        // A path of one component is a file lying directly in the folder and is counted under ".",
        // while lists/a.txt is counted under "lists".
        const auto key = std::next (relative.begin()) == relative.end() ? std::string (".") : first;

        auto& t = tallies[key];
        ++t.files;
        // This is the length of the file at this path. Files that are hard links of one another
        // count in full at each path, so the sum can be more than the disk space in use.
        t.bytes += (long long) item.file_size();
    }

    return tallies;
}

std::string megabytes (long long bytes)
{
    char text[32];
    // The unit is 1048576 bytes, the same as for --size-mb: 1572864 bytes give "1.5 MB".
    std::snprintf (text, sizeof (text), "%.1f MB", (double) bytes / 1048576.0);
    return text;
}

} // namespace

// Returns 0 when the folder was written or help was asked for, 1 when the generator failed and 2
// for a bad command line. When an option is given twice, the later value replaces the earlier one.
int main (int argc, char* argv[])
{
    std::string outFolder;
    velmarine::DemoLibraryOptions options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches none of the branches that test this,
        // so it ends in the final else and is reported as incomplete.
        const bool hasValue = i + 1 < argc;

        if (arg == "--out" && hasValue)
        {
            outFolder = argv[++i];
        }
        else if (arg == "--base-url" && hasValue)
        {
            options.baseUrl = argv[++i];
        }
        else if (arg == "--size-mb" && hasValue)
        {
            char* end = nullptr;
            const double mb = std::strtod (argv[++i], &end);

            // i already points at the value here. end still at its start means no number was read,
            // and anything left after the number, as in "3x", is refused too. Fractions are
            // allowed: 0.5 gives 524288 bytes.
            if (end == argv[i] || *end != 0 || mb <= 0)
            {
                std::fprintf (stderr, "makeDemoLibrary: --size-mb needs a positive number\n");
                return 2;
            }

            options.targetBytes = (long long) (mb * 1048576.0);
        }
        else if (arg == "--library-version" && hasValue)
        {
            const std::string v = argv[++i];

            // Checked before the comparison below, which would otherwise take every word but "new"
            // for the old version.
            if (v != "old" && v != "new")
            {
                std::fprintf (stderr, "makeDemoLibrary: --library-version is old or new\n");
                return 2;
            }

            options.newerVersion = v == "new";
        }
        else if (arg == "--no-expected")
        {
            options.writeExpectedTrees = false;
        }
        else if (arg == "--chunk-entries" && hasValue)
        {
            char* end = nullptr;
            const long entries = std::strtol (argv[++i], &end, 10);

            // A number too big for long comes back as the largest long and fails the upper limit,
            // so errno needn't be looked at. The limit also keeps the cast to int below exact.
            if (end == argv[i] || *end != 0 || entries < 1 || entries > 1000000)
            {
                std::fprintf (stderr, "makeDemoLibrary: --chunk-entries needs a whole number from 1 to 1000000\n");
                return 2;
            }

            options.chunkEntries = (int) entries;
        }
        else if (arg == "--chunk-kib" && hasValue)
        {
            char* end = nullptr;
            const long kib = std::strtol (argv[++i], &end, 10);

            if (end == argv[i] || *end != 0 || kib < 1 || kib > 1048576)
            {
                std::fprintf (stderr, "makeDemoLibrary: --chunk-kib needs a whole number from 1 to 1048576\n");
                return 2;
            }

            // Widened before the multiplication, so the product is computed in 64 bits: the
            // largest value allowed, 1048576 KiB, gives 1073741824 bytes.
            options.standardChunkBytes = (long long) kib * 1024;
        }
        else if (arg == "--only-package-changes")
        {
            options.onlyPackageChanges = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            printUsage();
            return 0;
        }
        else
        {
            std::fprintf (stderr, "makeDemoLibrary: unknown or incomplete argument '%s'\n", arg.c_str());
            printUsage();
            return 2;
        }
    }

    if (outFolder.empty() || options.baseUrl.empty())
    {
        printUsage();
        return 2;
    }

    // A steady clock, so that setting the system time during a long run can't distort the seconds
    // shown.
    const auto start = std::chrono::steady_clock::now();
    const auto result = velmarine::writeDemoServerFolder (outFolder, options);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    if (! result.ok)
    {
        std::fprintf (stderr, "makeDemoLibrary: %s\n", result.error.c_str());
        return 1;
    }

    // Trimmed for the message only; the generator was given the address as typed. With a slash at
    // its end, the line below would show two slashes before "files".
    std::string baseUrl = options.baseUrl;

    while (! baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();

    const fs::path root (outFolder);
    std::printf ("velMarine demo library %.1f written to %s in %.2f s\n", result.libraryVersion, outFolder.c_str(), seconds);
    std::printf ("served at %s/files/software\n", baseUrl.c_str());

    for (const char* folder : archiveLayout::serverFolders)
    {
        const auto path = root / "files" / "software" / folder;
        Tally total;

        std::printf ("  files/software/%s\n", folder);

        // The map is sorted by name, so the lines come in the same order on every run. The total
        // is added up from the same tallies that are printed.
        for (auto& [name, t] : tallyBySubfolder (path))
        {
            std::printf ("    %-14s %5lld files %12s\n", name == "." ? "(top)" : name.c_str(), t.files, megabytes (t.bytes).c_str());
            total.files += t.files;
            total.bytes += t.bytes;
        }

        std::printf ("    %-14s %5lld files %12s\n", "total", total.files, megabytes (total.bytes).c_str());
    }

    // Both versions are listed whichever one --library-version chose, as the generator writes the
    // expected trees for both.
    if (options.writeExpectedTrees)
    {
        for (const char* version : { "2.1", "2.2" })
        {
            for (const auto e : { Edition::standard, Edition::premium })
            {
                const char* edition = editionName (e);
                Tally total;

                // Only the sum matters here, so the split by subfolder is added up again and the
                // names go unused.
                for (auto& [name, t] : tallyBySubfolder (root / "expected" / version / edition))
                {
                    total.files += t.files;
                    total.bytes += t.bytes;
                }

                std::printf ("  expected/%s/%-8s %5lld files %12s  manifest expected/%s/%s.txt\n", version, edition, total.files,
                             megabytes (total.bytes).c_str(), version, edition);
            }
        }
    }

    return 0;
}
