// How the library's disk compares names, and the catalogue entries whose folders or files would meet on it.
#include "CatalogueLists.h"
#include "DiskNames.h"

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
#else
 #include <unicode/unorm2.h>
 #include <unicode/ustring.h>
#endif

#include <cstring>
#include <string>
#include <unordered_map>

#include "BelowTheWindow.h"

namespace
{
// Plain ASCII has one form and a case fold of its own: most names need no Unicode tables at all.
bool asciiKey (const juce::String& name, juce::String& key)
{
    const char* utf8 = name.toRawUTF8();
    const auto length = std::strlen (utf8);
    std::string lower (length, '\0');
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (unsigned char) utf8[i];
        if (c >= 0x80)
            return false;
        lower[i] = (char) (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    key = juce::String (lower);
    return true;
}
} // namespace

static juce::String unicodeKey (const juce::String& name);

juce::String diskNameKey (const juce::String& name)
{
    juce::String key;
    return asciiKey (name, key) ? key : unicodeKey (name);
}

#if JUCE_MAC
static juce::String unicodeKey (const juce::String& name)
{
    // the system's own normaliser and case fold, which its volumes compare names with
    CFStringRef source = name.toCFString();
    CFMutableStringRef text = CFStringCreateMutableCopy (kCFAllocatorDefault, 0, source);
    CFRelease (source);
    if (text == nullptr)
        return name.toLowerCase();
    CFStringNormalize (text, kCFStringNormalizationFormD);
    CFStringFold (text, kCFCompareCaseInsensitive, nullptr);
    CFStringNormalize (text, kCFStringNormalizationFormD);
    const auto key = juce::String::fromCFString (text);
    CFRelease (text);
    return key;
}
#else
namespace
{
// One ICU call with its preflight: the length first, then the text.
template <typename Call>
bool icuText (std::u16string& out, Call&& call)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call (nullptr, 0, &status);
    if (U_FAILURE (status) && status != U_BUFFER_OVERFLOW_ERROR)
        return false;
    out.assign ((size_t) length + 1, u'\0');
    status = U_ZERO_ERROR;
    call (out.data(), length + 1, &status);
    out.resize ((size_t) length);
    return U_SUCCESS (status);
}
} // namespace

static juce::String unicodeKey (const juce::String& name)
{
    // Unicode's canonical caseless match: NFD, full case fold, NFD again (the fold can undo a decomposition)
    const char* utf8 = name.toRawUTF8();
    const auto bytes = (int32_t) std::strlen (utf8);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance (&status);
    std::u16string wide, decomposed, folded, key;
    const bool ok = U_SUCCESS (status)
                    && icuText (wide,
                                [&] (UChar* d, int32_t n, UErrorCode* e)
                                {
                                    int32_t length = 0;
                                    u_strFromUTF8 (d, n, &length, utf8, bytes, e);
                                    return length;
                                })
                    && icuText (decomposed,
                                [&] (UChar* d, int32_t n, UErrorCode* e)
                                {
                                    return unorm2_normalize (nfd, wide.data(), (int32_t) wide.size(), d, n, e);
                                })
                    && icuText (folded,
                                [&] (UChar* d, int32_t n, UErrorCode* e)
                                {
                                    return u_strFoldCase (d, n, decomposed.data(), (int32_t) decomposed.size(), U_FOLD_CASE_DEFAULT, e);
                                })
                    && icuText (key,
                                [&] (UChar* d, int32_t n, UErrorCode* e)
                                {
                                    return unorm2_normalize (nfd, folded.data(), (int32_t) folded.size(), d, n, e);
                                });
    if (! ok)
        return name.toLowerCase();
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (key.c_str())));
}
#endif

namespace
{
struct GroupFacts
{
    juce::String spelling; // the first spelling met; each entry shares its text
    juce::String clash;    // why every entry of this group is left out; empty when none is
};

struct ChunkFileFacts
{
    juce::String spelling;
    bool clash = false;
};
} // namespace

void leaveOutClashingEntries (std::vector<file5formats>& instruments, std::vector<file5formats>& bigInstruments,
                              std::vector<file5formats>& chunks,
                              const std::function<void (const file5formats& entry, int list, const juce::String& text)>& note)
{
    // the key of the last spelling is kept: the chunks of one instrument follow each other
    juce::String lastSpelling;
    std::string lastKey;
    bool anyKey = false;
    auto keyOf = [&] (const juce::String& spelling) -> const std::string&
    {
        if (! anyKey || spelling != lastSpelling)
        {
            lastSpelling = spelling;
            lastKey = diskNameKey (spelling).toStdString();
            anyKey = true;
        }
        return lastKey;
    };

    std::unordered_map<std::string, GroupFacts> groups;
    groups.reserve (instruments.size() + bigInstruments.size() + chunks.size());
    for (auto* list : { &instruments, &bigInstruments, &chunks })
    {
        for (const auto& e : *list)
        {
            auto& g = groups[keyOf (e.groupPath)];
            if (g.spelling.isEmpty())
                g.spelling = e.groupPath;
            else if (g.spelling != e.groupPath && g.clash.isEmpty())
                g.clash = "\"" + g.spelling + "\" and \"" + e.groupPath + "\" are one folder on the disk";
        }
    }

    // A group inside another is deleted or parked whenever the outer one is rebuilt, and the inner one's
    // rebuild deletes part of the outer: neither can be worked on safely.
    for (auto& [key, g] : groups)
    {
        for (auto slash = key.find ('/'); slash != std::string::npos; slash = key.find ('/', slash + 1))
        {
            const auto outer = groups.find (key.substr (0, slash));
            if (outer == groups.end())
                continue;
            const auto why = "group \"" + outer->second.spelling + "\" holds group \"" + g.spelling + "\"";
            if (g.clash.isEmpty())
                g.clash = why;
            if (outer->second.clash.isEmpty())
                outer->second.clash = why;
        }
    }

    // a chunk's file by its group and name as the disk sees them; a hash stands for the key, as a
    // collision can only leave an entry out, never let one through
    std::vector<size_t> chunkFileKeys;
    chunkFileKeys.reserve (chunks.size());
    std::unordered_map<size_t, ChunkFileFacts> chunkFiles;
    chunkFiles.reserve (chunks.size());
    for (const auto& e : chunks)
    {
        const auto fileKey = std::hash<std::string>() (keyOf (e.groupPath) + '/' + diskNameKey (e.itemName).toStdString());
        chunkFileKeys.push_back (fileKey);
        auto& f = chunkFiles[fileKey];
        if (f.spelling.isEmpty())
            f.spelling = e.itemName;
        else if (f.spelling != e.itemName)
            f.clash = true;
    }

    auto sweep = [&] (std::vector<file5formats>& list, const char* listName, int listIndex)
    {
        const bool isChunk = listIndex == 2;
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i)
        {
            auto& e = list[i];
            auto why = groups[keyOf (e.groupPath)].clash;
            if (why.isEmpty() && isChunk && chunkFiles[chunkFileKeys[i]].clash)
                why = "another chunk of the group is the same file on the disk as \"" + e.itemName + "\"";
            if (why.isNotEmpty())
            {
                note (e, listIndex, juce::String (listName) + ": " + e.groupPath + " " + e.itemName + ": " + why);
                continue;
            }
            if (kept != i)
                list[kept] = std::move (e);
            ++kept;
        }
        list.erase (list.begin() + (std::ptrdiff_t) kept, list.end());
    };
    sweep (instruments, "instruments", 0);
    sweep (bigInstruments, "big instruments", 1);
    sweep (chunks, "chunks", 2);
}
