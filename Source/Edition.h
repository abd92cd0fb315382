// The library's two editions and the one place their words are spelt: the edition setting, the update record,
// the window's label, a new library's folder name, the end of a run and the demo library's trees all write and
// read them here. Plain C++, so that tools without the framework share them too.
#pragma once

#include <cstring>
#include <initializer_list>

enum class Edition
{
    standard,
    premium // adds the 96 kHz sound data (archiveLayout::premiumMark)
};

constexpr Edition editionOf (bool premium)
{
    return premium ? Edition::premium : Edition::standard;
}

/** "Standard" or "Premium". */
constexpr const char* editionName (Edition edition)
{
    return edition == Edition::premium ? "Premium" : "Standard";
}

/** The edition a word names, spelt exactly as editionName spells it; false (edition left alone) for any other. */
inline bool parseEdition (const char* word, Edition& edition)
{
    for (const auto e : { Edition::standard, Edition::premium })
        if (std::strcmp (word, editionName (e)) == 0)
        {
            edition = e;
            return true;
        }
    return false;
}
