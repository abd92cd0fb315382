// The release manifest's text, its strict reader, and its Ed25519 signature (OpenSSL libcrypto): the
// publisher signs, the installer verifies with the key it was built with.
#include "ReleaseManifest.h"

#include "FileHashes.h"
#include "FormatRules.h"

#include "PosixFiles.h"
#include "ReleaseTextFormat.h"

#include <openssl/evp.h>

#include <cstring>
#include <fcntl.h>
#include <memory>

#include "BelowTheWindow.h"

namespace
{
const char* const headerLine = "velMarine release manifest 1";
const char* const signaturePrefix = "signature ";
// Raw Ed25519 sizes. As hex text they double: 64 digits for a key, 128 for a signature.
constexpr size_t keyBytes = 32, signatureBytes = 64;

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>;
using SignContext = std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)>;

// loadFromHexString skips characters that aren't hex digits, so callers check the text first;
// otherwise the block could come out shorter than the length they go on to use.
juce::MemoryBlock hexBytes (const juce::String& text)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (text);
    return bytes;
}

// Gives a null handle for malformed text as well as for a key OpenSSL refuses, so callers test
// only for null. The text check comes first because OpenSSL is told to read keyBytes bytes
// whatever raw holds.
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

// False covers a malformed public key and a failed OpenSSL call too, not just a wrong signature.
// The tests for null and for the signature's size must stay ahead of the calls that use them.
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

} // namespace

bool isReleaseKeyText (const juce::String& keyHex)
{
    // Uppercase digits pass here, unlike in the manifest's hashes and signature, which must be
    // lowercase.
    return releaseText::isHexText (keyHex, (int) keyBytes * 2, false);
}

juce::String releaseManifestText (const ReleaseManifest& manifest)
{
    juce::String text;
    text << headerLine << "\nversion " << formatListNumber (manifest.version) << "\n";
    // The map iterates in the order of juce::String's operator<, the same comparison
    // parseReleaseManifest demands between neighbouring lines; another container or ordering would
    // write text the reader refuses.
    for (const auto& [path, file] : manifest.files)
        text << juce::String (file.size) << " " << file.sha256 << " " << path << "\n";
    return text;
}

// Signs text as it stands and changes it only on success. It must be called once per text: a
// second signature line would be refused as a line after the signature.
juce::Result signReleaseManifest (juce::MemoryBlock& text, const juce::String& privateKeyHex)
{
    const auto key = rawKey (privateKeyHex, true);
    if (key == nullptr)
        return juce::Result::fail ("the signing key is not 64 hex digits of an Ed25519 key");
    SignContext context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[signatureBytes];
    // In: the room in the buffer. Out: the bytes written, which must be the full 64.
    size_t length = sizeof (signature);
    if (context == nullptr || EVP_DigestSignInit (context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign (context.get(), signature, &length, static_cast<const unsigned char*> (text.getData()), text.getSize()) != 1
        || length != signatureBytes)
        return juce::Result::fail ("the manifest could not be signed");
    // Group size 0 keeps spaces out of the digits: the reader wants exactly 128 lowercase ones
    // after the prefix.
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
    // Takes ownership straight after generation, so the failure returns below free the key.
    const KeyHandle key (made, &EVP_PKEY_free);
    unsigned char privateKey[keyBytes], publicKey[keyBytes];
    size_t privateLength = keyBytes, publicLength = keyBytes;
    if (EVP_PKEY_get_raw_private_key (key.get(), privateKey, &privateLength) != 1
        || EVP_PKEY_get_raw_public_key (key.get(), publicKey, &publicLength) != 1)
        return juce::Result::fail ("no key pair could be made");

    // Both names are checked before either file is written, so a refusal leaves no half of a new
    // pair behind.
    if (privateKeyFile.exists() || publicKeyFile.exists())
        return juce::Result::fail ("a key file is already there: no key is replaced");
    // the private key's file is readable by its owner only from the moment it exists
    const auto privateText = juce::String::toHexString (privateKey, (int) privateLength, 0) + "\n";
    // O_EXCL makes the open fail if something took the name after the check above, a symbolic link
    // included.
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
    // A key file as written here is 65 bytes, 64 digits and a newline, so a much larger file is
    // turned away before it is loaded.
    if (! file.existsAsFile() || file.getSize() > 1024)
        return {};
    const auto line = file.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();
    return isReleaseKeyText (line) ? line : juce::String();
}

juce::Result readReleaseManifest (const juce::MemoryBlock& bytes, const juce::String& publicKeyHex, ReleaseManifest& manifest)
{
    manifest = {};
    bool sawSignature = false;
    juce::String previousPath;
    const auto* data = static_cast<const char*> (bytes.getData());
    auto result = releaseText::forEachLine (
        bytes, releaseManifestMaxBytes, "manifest",
        [&] (const juce::String& line, int number, size_t offset)
        {
            const auto where = " (line " + juce::String (number) + ")";
            if (sawSignature)
                return juce::Result::fail ("a line after the signature" + where);
            if (number == 1)
                return line == headerLine ? juce::Result::ok() : juce::Result::fail ("not a manifest this installer reads" + where);
            if (number == 2)
                return releaseText::readVersionLine (line, manifest.version) ? juce::Result::ok()
                                                                             : juce::Result::fail ("no release version" + where);
            if (line.startsWith (signaturePrefix))
            {
                sawSignature = true;
                const auto hex = line.substring ((int) std::strlen (signaturePrefix));
                if (! releaseText::isHexText (hex, (int) signatureBytes * 2, true))
                    return juce::Result::fail ("a malformed signature" + where);
                if (publicKeyHex.isNotEmpty())
                {
                    // the signature covers every byte before its line
                    if (! verifySignature (publicKeyHex, data, offset, hexBytes (hex)))
                        return juce::Result::fail ("it is signed with another key, or was changed after it was signed");
                    manifest.isSigned = true;
                }
                return juce::Result::ok();
            }

            const auto sizeText = line.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
            const auto hash = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto path = rest.fromFirstOccurrenceOf (" ", false, false);
            ManifestFile file;
            if (! releaseText::readSize (sizeText, file.size) || ! releaseText::isHexText (hash, 64, true) || ! rest.containsChar (' '))
                return juce::Result::fail ("a malformed file line" + where);
            if (path.getNumBytesAsUTF8() > (size_t) releaseManifestPathMaxBytes)
                return juce::Result::fail ("a path of " + juce::String ((juce::int64) path.getNumBytesAsUTF8()) + " bytes, longer than any the release places"
                                           + where);
            if (! releaseText::isFilePath (path))
                return juce::Result::fail ("a path that would leave the server root: " + path + where);
            if (! manifest.files.empty() && ! (previousPath < path))
                return juce::Result::fail ("a path twice or out of order: " + path + where);
            file.sha256 = hash;
            manifest.files.emplace (path, file);
            previousPath = path;
            return juce::Result::ok();
        });
    if (result.wasOk() && manifest.version <= 0.0)
        result = juce::Result::fail ("no release version");
    if (result.wasOk() && publicKeyHex.isNotEmpty() && ! manifest.isSigned)
        result = juce::Result::fail ("it isn't signed");
    if (result.failed())
        manifest = {};
    return result;
}

juce::Result parseReleaseManifest (const juce::MemoryBlock& bytes, const juce::String& publicKeyHex, ReleaseManifest& manifest)
{
    const auto result = readReleaseManifest (bytes, publicKeyHex, manifest);
    return result.failed() ? juce::Result::fail ("release manifest: " + result.getErrorMessage()) : result;
}

// The hash comparison is case-sensitive and the manifest's digits are lowercase, so sha256 must be
// lowercase too.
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

juce::Result manifestMismatch (const ReleaseManifest* manifest, const juce::String& path, const juce::File& file, const juce::String& knownSha256)
{
    // No manifest means nothing to compare with, which counts as a match.
    if (manifest == nullptr)
        return juce::Result::ok();
    const auto entry = manifest->files.find (path);
    if (entry == manifest->files.end())
        return juce::Result::fail ("the release manifest doesn't name " + path);
    // the size first: a file of another size is told without reading it
    const auto size = file.getSize();
    // The empty hash is not looked at: the sizes are known to differ, so the other overload
    // returns at its size check and words the message.
    if (entry->second.size != size)
        return manifestMismatch (*manifest, path, size, {});
    return manifestMismatch (*manifest, path, size, knownSha256.isNotEmpty() ? knownSha256 : sha256OfFile (file));
}
