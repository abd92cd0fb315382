// A UTF-8 locale for the calling thread while libarchive reads entry names: the installer's unpacking
// and the publisher's check of its archives.
#pragma once

#include <locale.h>

/** libarchive converts entry names through the calling thread's locale; under the plain C locale
    names with letters such as "ä" come back empty. A UTF-8 locale for this thread only fixes that. */
struct ScopedUtf8Locale
{
    ScopedUtf8Locale()
    {
        for (auto* name : { "C.UTF-8", "en_US.UTF-8", "UTF-8" })
            if ((utf8 = newlocale (LC_CTYPE_MASK, name, nullptr)) != nullptr)
                break;
        if (utf8 != nullptr)
            previous = uselocale (utf8);
    }

    ~ScopedUtf8Locale()
    {
        if (utf8 != nullptr)
        {
            uselocale (previous);
            freelocale (utf8);
        }
    }

    ScopedUtf8Locale (const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator= (const ScopedUtf8Locale&) = delete;

    locale_t utf8 = nullptr, previous = nullptr;
};
