// The publisher's memory of its items between publishes: fingerprints of the sources and the server files they became.
#include "PublishCache.h"

#include <openssl/evp.h>

#include <memory>

namespace publish
{
const char* const publishCacheName = ".velMarinePublish cache.txt";

namespace
{
constexpr const char* cacheHeader = "velMarinePublish cache 1";

juce::String sha256OfText (const juce::String& text)
{
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate (context.get(), text.toRawUTF8(), text.getNumBytesAsUTF8()) != 1
        || EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return {};
    return juce::String::toHexString (digest, (int) length, 0);
}

void describeSource (juce::String& text, const juce::File& source)
{
    // what a content change almost always changes; the archive's own fixed times and modes don't depend on these
    text << "\t" << source.getSize() << "\t" << source.getLastModificationTime().toMilliseconds() << "\t"
         << (source.isDirectory() ? "d" : source.isSymbolicLink() ? "l"
                                                                  : "f");
}
} // namespace

juce::String itemFingerprint (const PlannedItem& item)
{
    juce::String text;
    text << cacheHeader << "\n"
         << (int) item.kind << "\n";
    if (item.kind == PlannedItem::Kind::chunk)
    {
        describeSource (text, item.chunkFile);
        text << "\n";
    }
    for (const auto& entry : item.archive)
    {
        text << entry.path;
        if (entry.source != juce::File())
            describeSource (text, entry.source);
        text << "\n";
    }
    return sha256OfText (text);
}

PublishCache readPublishCache (const juce::File& serverFolder)
{
    PublishCache cache;
    juce::StringArray lines;
    lines.addLines (serverFolder.getChildFile (publishCacheName).loadFileAsString());
    if (lines.isEmpty() || lines[0] != cacheHeader)
        return cache;
    for (int i = 1; i < lines.size(); ++i)
    {
        if (lines[i].isEmpty())
            continue;
        const auto fields = juce::StringArray::fromTokens (lines[i], "\t", {});
        if (fields.size() != 5 || fields[1].length() != 64 || fields[4].length() != 64 || ! fields[3].containsOnly ("0123456789"))
            return {}; // a damaged cache is no cache: everything is archived again
        cache[fields[0]] = { fields[1], fields[2], fields[3].getLargeIntValue(), fields[4] };
    }
    return cache;
}

juce::Result writePublishCache (const juce::File& serverFolder, const PublishCache& cache)
{
    juce::String text;
    text << cacheHeader << "\n";
    for (const auto& [identity, item] : cache)
    {
        // an identity holding a tab or line break would read back as another line: it is left out, and archived next time
        if (identity.containsAnyOf ("\t\r\n") || item.webName.containsAnyOf ("\t\r\n"))
            continue;
        text << identity << "\t" << item.fingerprint << "\t" << item.webName << "\t" << item.size << "\t" << item.sha256 << "\n";
    }
    const auto target = serverFolder.getChildFile (publishCacheName);
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".publishing");
    if (! temporary.replaceWithText (text, false, false, "\n") || ! temporary.moveFileTo (target))
        return juce::Result::fail ("can't write " + target.getFullPathName());
    return juce::Result::ok();
}
} // namespace publish
