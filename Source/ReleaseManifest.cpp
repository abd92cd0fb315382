// The release manifest's text, its strict reader, and its Ed25519 signature (OpenSSL libcrypto): the
// publisher signs, the installer verifies with the key it was built with.
#include "ReleaseManifest.h"

#include "CatalogueLists.h"
#include "FileHashes.h"

#include "PosixFiles.h"

#include <openssl/evp.h>

#include <cstring>
#include <fcntl.h>
#include <memory>

const char* const releaseManifestPath = "files/software/velMarine release manifest.txt";

namespace
{
const char* const headerLine = "velMarine release manifest 1";
const char* const signaturePrefix = "signature ";
constexpr size_t keyBytes = 32, signatureBytes = 64;

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>;
using SignContext = std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)>;

bool isHexDigit (juce::juce_wchar c, bool lowercaseOnly)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (! lowercaseOnly && c >= 'A' && c <= 'F');
}

bool isHexText (const juce::String& text, int digits, bool lowercaseOnly)
{
    if (text.length() != digits)
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isHexDigit (*p, lowercaseOnly))
            return false;
    return true;
}

juce::MemoryBlock hexBytes (const juce::String& text)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (text);
    return bytes;
}

KeyHandle rawKey (const juce::String& hex, bool isPrivate)
{
    if (! isReleaseKeyText (hex))
        return { nullptr, &EVP_PKEY_free };
    const auto raw = hexBytes (hex);
    const auto* data = static_cast<const unsigned char*> (raw.getData());
    return { isPrivate ? EVP_PKEY_new_raw_private_key (EVP_PKEY_ED25519, nullptr, data, keyBytes)
                       : EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, data, keyBytes),
             &EVP_PKEY_free };
}

bool verifySignature (const juce::String& publicKeyHex, const void* data, size_t size, const juce::MemoryBlock& signature)
{
    const auto key = rawKey (publicKeyHex, false);
    SignContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes the message itself: no digest is named
    return key != nullptr && context != nullptr && signature.getSize() == signatureBytes
           && EVP_DigestVerifyInit (context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify (context.get(), static_cast<const unsigned char*> (signature.getData()), signature.getSize(),
                                static_cast<const unsigned char*> (data), size)
                  == 1;
}

bool readSize (const juce::String& text, juce::int64& size)
{
    if (text.isEmpty() || text.length() > 15 || ! text.containsOnly ("0123456789") || (text.length() > 1 && text[0] == '0'))
        return false;
    size = text.getLargeIntValue();
    return true;
}

bool isManifestPath (const juce::String& path)
{
    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '\\')
            return false;
    return isSafeRelativePath (path);
}
} // namespace

bool isReleaseKeyText (const juce::String& keyHex)
{
    return isHexText (keyHex, (int) keyBytes * 2, false);
}

juce::String releaseManifestText (const ReleaseManifest& manifest)
{
    juce::String text;
    text << headerLine << "\nversion " << formatListNumber (manifest.version) << "\n";
    for (const auto& [path, file] : manifest.files)
        text << juce::String (file.size) << " " << file.sha256 << " " << path << "\n";
    return text;
}

juce::Result signReleaseManifest (juce::MemoryBlock& text, const juce::String& privateKeyHex)
{
    const auto key = rawKey (privateKeyHex, true);
    if (key == nullptr)
        return juce::Result::fail ("the signing key is not 64 hex digits of an Ed25519 key");
    SignContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[signatureBytes];
    size_t length = sizeof (signature);
    if (context == nullptr || EVP_DigestSignInit (context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign (context.get(), signature, &length, static_cast<const unsigned char*> (text.getData()), text.getSize()) != 1
        || length != signatureBytes)
        return juce::Result::fail ("the manifest could not be signed");
    const auto line = signaturePrefix + juce::String::toHexString (signature, (int) length, 0) + "\n";
    text.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
    return juce::Result::ok();
}

juce::Result makeSigningKeyPair (const juce::File& privateKeyFile, const juce::File& publicKeyFile)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype (&EVP_PKEY_CTX_free)> context (EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (context == nullptr || EVP_PKEY_keygen_init (context.get()) != 1 || EVP_PKEY_keygen (context.get(), &made) != 1)
        return juce::Result::fail ("no key pair could be made");
    const KeyHandle key (made, &EVP_PKEY_free);
    unsigned char privateKey[keyBytes], publicKey[keyBytes];
    size_t privateLength = keyBytes, publicLength = keyBytes;
    if (EVP_PKEY_get_raw_private_key (key.get(), privateKey, &privateLength) != 1
        || EVP_PKEY_get_raw_public_key (key.get(), publicKey, &publicLength) != 1)
        return juce::Result::fail ("no key pair could be made");

    if (privateKeyFile.exists() || publicKeyFile.exists())
        return juce::Result::fail ("a key file is already there: no key is replaced");
    // the private key's file is readable by its owner only from the moment it exists
    const auto privateText = juce::String::toHexString (privateKey, (int) privateLength, 0) + "\n";
    const FileDescriptor out (::open (privateKeyFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (! out.isOpen() || ! writeAll (out.get(), privateText.toRawUTF8(), privateText.getNumBytesAsUTF8()))
        return juce::Result::fail ("can't write " + privateKeyFile.getFullPathName());
    const auto publicText = juce::String::toHexString (publicKey, (int) publicLength, 0) + "\n";
    if (! publicKeyFile.replaceWithData (publicText.toRawUTF8(), publicText.getNumBytesAsUTF8()))
        return juce::Result::fail ("can't write " + publicKeyFile.getFullPathName());
    return juce::Result::ok();
}

juce::String readKeyFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > 1024)
        return {};
    const auto line = file.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();
    return isReleaseKeyText (line) ? line : juce::String();
}

juce::Result parseReleaseManifest (const juce::MemoryBlock& bytes, const juce::String& publicKeyHex, ReleaseManifest& manifest)
{
    manifest = {};
    const auto fail = [] (const juce::String& why)
    {
        return juce::Result::fail ("release manifest: " + why);
    };
    if (bytes.getSize() > releaseManifestMaxBytes)
        return fail ("larger than any manifest can be");
    const auto* data = static_cast<const char*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (size == 0 || data[size - 1] != '\n')
        return fail ("it doesn't end with a complete line");
    if (std::memchr (data, 0, size) != nullptr || std::memchr (data, '\r', size) != nullptr)
        return fail ("it holds a NUL or a carriage return");
    if (! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return fail ("it isn't UTF-8");

    size_t lineStart = 0;
    int lineNumber = 0;
    bool sawSignature = false;
    juce::String previousPath;
    while (lineStart < size)
    {
        const auto* end = static_cast<const char*> (std::memchr (data + lineStart, '\n', size - lineStart));
        const auto lineEnd = (size_t) (end - data);
        const auto line = juce::String::fromUTF8 (data + lineStart, (int) (lineEnd - lineStart));
        const auto where = " (line " + juce::String (++lineNumber) + ")";
        if (sawSignature)
            return fail ("a line after the signature" + where);

        if (lineNumber == 1)
        {
            if (line != headerLine)
                return fail ("not a manifest this installer reads" + where);
        }
        else if (lineNumber == 2)
        {
            const auto text = line.fromFirstOccurrenceOf ("version ", false, false);
            double version = 0.0;
            if (! line.startsWith ("version ") || ! text.containsOnly ("0123456789.") || ! readListNumber (text, version)
                || formatListNumber (version) != text || ! (version > 0.0))
                return fail ("no release version" + where);
            manifest.version = version;
        }
        else if (line.startsWith (signaturePrefix))
        {
            sawSignature = true;
            const auto hex = line.substring ((int) std::strlen (signaturePrefix));
            if (! isHexText (hex, (int) signatureBytes * 2, true))
                return fail ("a malformed signature" + where);
            if (publicKeyHex.isNotEmpty())
            {
                if (! verifySignature (publicKeyHex, data, lineStart, hexBytes (hex)))
                    return fail ("its signature doesn't match the release key");
                manifest.isSigned = true;
            }
        }
        else
        {
            const auto sizeText = line.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
            const auto hash = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto path = rest.fromFirstOccurrenceOf (" ", false, false);
            ManifestFile file;
            if (! readSize (sizeText, file.size) || ! isHexText (hash, 64, true) || ! rest.containsChar (' '))
                return fail ("a malformed file line" + where);
            if (! isManifestPath (path))
                return fail ("a path that would leave the server root: " + path + where);
            if (manifest.files.size() > 0 && ! (previousPath < path))
                return fail ("a path twice or out of order: " + path + where);
            file.sha256 = hash;
            manifest.files.emplace (path, file);
            previousPath = path;
        }
        lineStart = lineEnd + 1;
    }
    if (lineNumber < 2)
        return fail ("no release version");
    if (publicKeyHex.isNotEmpty() && ! manifest.isSigned)
        return fail ("it isn't signed");
    return juce::Result::ok();
}

juce::Result manifestMismatch (const ReleaseManifest& manifest, const juce::String& path, juce::int64 size, const juce::String& sha256)
{
    const auto entry = manifest.files.find (path);
    if (entry == manifest.files.end())
        return juce::Result::fail ("the release manifest doesn't name " + path);
    if (entry->second.size != size)
        return juce::Result::fail (path + " has " + juce::String (size) + " bytes, the release manifest says " + juce::String (entry->second.size));
    if (entry->second.sha256 != sha256)
        return juce::Result::fail (path + " doesn't hold what the release manifest says (SHA-256 " + sha256 + ")");
    return juce::Result::ok();
}

juce::Result manifestMismatch (const ReleaseManifest* manifest, const juce::String& path, const juce::File& file)
{
    if (manifest == nullptr)
        return juce::Result::ok();
    const auto entry = manifest->files.find (path);
    if (entry == manifest->files.end())
        return juce::Result::fail ("the release manifest doesn't name " + path);
    // the size first: a file of another size is told without reading it
    const auto size = file.getSize();
    if (entry->second.size != size)
        return manifestMismatch (*manifest, path, size, {});
    return manifestMismatch (*manifest, path, size, sha256OfFile (file));
}
