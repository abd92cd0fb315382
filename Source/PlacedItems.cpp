// What a run has placed: one line per item at the end of a file beside the run's record.
#include "PlacedItems.h"

#include "BelowTheWindow.h"

namespace
{
const char* kindName (PlacedKind kind)
{
    switch (kind)
    {
        case PlacedKind::instrument: return "instrument";
        case PlacedKind::part: return "part";
        case PlacedKind::chunk: return "chunk";
    }
    return "";
}

// A field can't reach into the next one, nor end the line.
juce::String escaped (const juce::String& field)
{
    return field.replace ("%", "%25").replace ("\t", "%09").replace ("\n", "%0A").replace ("\r", "%0D");
}
} // namespace

juce::String placedItemLine (PlacedKind kind, const file5formats& e)
{
    juce::String line (kindName (kind));
    for (const auto* field : { &e.groupPath, &e.itemName, &e.partType, &e.partIndex, &e.webName })
        line << "\t" << escaped (*field);
    // Enough digits that the version reads back as the same number: an item of another release never matches.
    line << "\t" << juce::String (e.lastChanged, 15);
    return line;
}

void PlacedItems::load (const juce::File& source)
{
    std::lock_guard<std::mutex> guard (lock);
    out = nullptr;
    file = source;
    lines.clear();
    if (! source.existsAsFile())
        return;
    // Only whole lines: the last one may have been cut short by a kill.
    const auto text = source.loadFileAsString();
    auto all = juce::StringArray::fromTokens (text.upToLastOccurrenceOf ("\n", false, false), "\n", {});
    for (const auto& line : all)
        lines.insert (line);
}

void PlacedItems::add (PlacedKind kind, const file5formats& e)
{
    const auto line = placedItemLine (kind, e);
    std::lock_guard<std::mutex> guard (lock);
    lines.insert (line);
    if (file == juce::File())
        return;
    if (out == nullptr)
    {
        // Unbuffered: each line reaches the file with its own write, whole, at once.
        out = file.createOutputStream (0);
        if (out == nullptr)
            return;
    }
    const auto text = line + "\n";
    out->write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool PlacedItems::contains (PlacedKind kind, const file5formats& e) const
{
    const auto line = placedItemLine (kind, e);
    std::lock_guard<std::mutex> guard (lock);
    return lines.count (line) > 0;
}

void PlacedItems::reset()
{
    std::lock_guard<std::mutex> guard (lock);
    out = nullptr;
    file = juce::File();
    lines.clear();
}
