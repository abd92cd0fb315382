// The shape of the sources, read from their includes: no file reaches back to itself, and every file that
// doesn't work on the component refuses the window's headers.
#include "TestSupport.h"

#include <map>

namespace
{
/** A source file with its header ("Unpack" for Unpack.h and Unpack.cpp), and the project headers each includes. */
struct SourceTree
{
    std::map<juce::String, std::set<juce::String>> includesOf;   // by file name
    std::map<juce::String, std::set<juce::String>> roomIncludes; // by file stem: the other stems its files include
};

juce::StringArray quotedIncludes (const juce::File& file)
{
    juce::StringArray found;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    for (const auto& line : lines)
        if (const auto trimmed = line.trim(); trimmed.startsWith ("#include \""))
            found.add (trimmed.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    return found;
}

SourceTree readSources()
{
    SourceTree tree;
    const juce::File folder (juce::String (VELMARINE_SOURCE_DIR) + "/Source");
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.h;*.cpp");
    std::set<juce::String> names;
    for (const auto& f : files)
        names.insert (f.getFileName());
    for (const auto& f : files)
        for (const auto& included : quotedIncludes (f))
            if (names.count (included) != 0)
            {
                tree.includesOf[f.getFileName()].insert (included);
                const auto from = f.getFileNameWithoutExtension(), to = juce::File (folder.getChildFile (included)).getFileNameWithoutExtension();
                if (from != to)
                    tree.roomIncludes[from].insert (to);
            }
    return tree;
}

/** A path of stems from one back to itself, or empty when the includes make no circle. */
juce::StringArray findCircle (const std::map<juce::String, std::set<juce::String>>& edges)
{
    std::map<juce::String, int> state; // 1: on the path, 2: done
    juce::StringArray path, circle;
    std::function<bool (const juce::String&)> visit = [&] (const juce::String& stem)
    {
        state[stem] = 1;
        path.add (stem);
        if (const auto next = edges.find (stem); next != edges.end())
            for (const auto& to : next->second)
            {
                if (state[to] == 1)
                {
                    for (int i = path.indexOf (to); i < path.size(); ++i)
                        circle.add (path[i]);
                    circle.add (to);
                    return true;
                }
                if (state[to] == 0 && visit (to))
                    return true;
            }
        path.remove (path.size() - 1);
        state[stem] = 2;
        return false;
    };
    for (const auto& [stem, to] : edges)
        if (state[stem] == 0 && visit (stem))
            break;
    return circle;
}
} // namespace

TEST (SourceStructure, NoSourceReachesBackToItselfThroughItsIncludes)
{
    const auto tree = readSources();
    ASSERT_GT (tree.roomIncludes.size(), 20u) << "no sources found under " << VELMARINE_SOURCE_DIR;
    // A header with its source is one piece: MainComponent.h including a header whose source includes
    // MainComponent.h is a circle as much as two headers including each other.
    EXPECT_EQ (findCircle (tree.roomIncludes).joinIntoString (" -> "), juce::String());

    // The check itself finds one where there is one: a header the component's includes reaching back to it.
    auto withCircle = tree.roomIncludes;
    ASSERT_FALSE (withCircle["MainComponent"].empty());
    withCircle[*withCircle["MainComponent"].begin()].insert ("MainComponent");
    EXPECT_NE (findCircle (withCircle).joinIntoString (" -> "), juce::String());
}

TEST (SourceStructure, EveryFileThatDoesntWorkOnTheComponentRefusesTheWindow)
{
    const auto tree = readSources();
    for (const auto& [name, includes] : tree.includesOf)
    {
        if (! name.endsWith (".cpp") || name == "Main.cpp" || includes.count ("MainComponent.h") != 0)
            continue;
        // the guard stops the build when a GUI header came in with any of the includes before it
        const auto all = quotedIncludes (juce::File (juce::String (VELMARINE_SOURCE_DIR) + "/Source/" + name));
        EXPECT_EQ (all[all.size() - 1], "BelowTheWindow.h") << name;
    }
}
