// The repair's items as a file: a header line, then one path of the server's folder a line, replaced whole.
#include "RepairItems.h"

#include "FilePlacement.h"
#include "ReleaseTextFormat.h"
#include "WorkingFolderNames.h"

#include "BelowTheWindow.h"

namespace
{
const char* const repairItemsHeader = "velMarine repair items";
constexpr size_t repairItemsMaxBytes = 64 * 1024 * 1024;
} // namespace

bool writeRepairItems (const juce::String& folder, const std::set<juce::String>& items)
{
    juce::String text;
    text << repairItemsHeader << "\n";
    for (const auto& item : items)
        text << item << "\n";
    // beside its name and renamed over it, as the record is: a crash leaves the whole file or none
    return replaceWithWholeText (juce::File (folder + workingLayout::repairItems), text);
}

std::shared_ptr<const std::set<juce::String>> readRepairItems (const juce::String& folder)
{
    const juce::File file (folder + workingLayout::repairItems);
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || file.getSize() > (juce::int64) repairItemsMaxBytes || ! file.loadFileAsData (bytes))
        return nullptr;
    auto items = std::make_shared<std::set<juce::String>>();
    const auto read = releaseText::forEachLine (bytes, repairItemsMaxBytes, "list of repair items", [&] (const juce::String& line, int number, size_t)
                                                {
                                                    if (number == 1)
                                                        return line == repairItemsHeader ? juce::Result::ok() : juce::Result::fail ("no header");
                                                    if (! releaseText::isFilePath (line))
                                                        return juce::Result::fail ("not a path");
                                                    items->insert (line);
                                                    return juce::Result::ok();
                                                });
    return read.wasOk() ? items : nullptr;
}
