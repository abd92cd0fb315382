// Where the download server is and which edition a new installation gets: build defaults,
// environment overrides, and the check that refuses a bad value before any request is made.
#include "Configuration.h"
#include "FormatRules.h"
#include "ReleaseManifest.h"
#include "SpeedLimit.h"

#ifndef VELMARINE_DEFAULT_SERVER_URL
 // Merges build defaults with two environment variables into one InstallerSettings.
 // installerSettingsFromEnvironment reads the variables and hands them to makeInstallerSettings,
 // which takes the default for an empty text, then judges the key, the URL and the edition in that
 // order. A failed check puts its message in settings.error, so a caller has to look there before
 // using the rest.
 #define VELMARINE_DEFAULT_SERVER_URL "http://127.0.0.1:47180"
#endif
#ifndef VELMARINE_DEFAULT_RELEASE_PUBLIC_KEY
 #define VELMARINE_DEFAULT_RELEASE_PUBLIC_KEY ""
#endif
#ifndef VELMARINE_DEFAULT_EDITION
 // An expression, expanded where makeInstallerSettings uses it; the juce::String around it there
 // takes a quoted word from the build as well.
 #define VELMARINE_DEFAULT_EDITION editionName (Edition::standard)
#endif
#if ! defined(VELMARINE_INSTALLER_VERSION) || ! defined(VELMARINE_SELF_UPDATE_TOKEN)
 #error "The build sets the installer's version (CMakeLists.txt)"
#endif

#include "BelowTheWindow.h"

juce::String installerVersion()
{
    return VELMARINE_INSTALLER_VERSION;
}

juce::String applicationVersionText()
{
    return installerVersion() + " ARM63";
}

juce::String installerUserAgent()
{
    return "velMarineInstaller/" + installerVersion();
}

juce::String ownInstallerToken()
{
    return VELMARINE_SELF_UPDATE_TOKEN;
}

InstallerSettings makeInstallerSettings (const juce::String& urlSetting, const juce::String& editionSetting)
{
    InstallerSettings settings;
    settings.downloadServerBaseUrl = urlSetting.isNotEmpty() ? urlSetting : juce::String (VELMARINE_DEFAULT_SERVER_URL);
    const juce::String edition = editionSetting.isNotEmpty() ? editionSetting : juce::String (VELMARINE_DEFAULT_EDITION);

    settings.releasePublicKey = juce::String (VELMARINE_DEFAULT_RELEASE_PUBLIC_KEY).trim();

    const auto urlCheck = checkServerBaseUrl (settings.downloadServerBaseUrl);
    // The first failed check wins, so one message is reported at a time. The edition is parsed
    // only once key and URL have passed, and isPremium stays false in a refused result. An empty
    // key skips its check and is no error.
    if (settings.releasePublicKey.isNotEmpty() && ! isReleaseKeyText (settings.releasePublicKey))
        settings.error = "The release key this installer was built with is not 64 hex digits.";
    else if (urlCheck.failed())
        settings.error = "The download server setting VELMARINE_SERVER_URL (\"" + settings.downloadServerBaseUrl
                         + "\") " + urlCheck.getErrorMessage() + ".";
    else if (Edition chosen {}; parseEdition (edition.toRawUTF8(), chosen))
        settings.isPremium = chosen == Edition::premium;
    else
        settings.error = "The edition setting VELMARINE_EDITION (\"" + edition + "\") must be " + editionName (Edition::standard) + " or "
                         + editionName (Edition::premium) + ".";

    return settings;
}

InstallerSettings installerSettingsFromEnvironment()
{
    auto settings = makeInstallerSettings (juce::SystemStats::getEnvironmentVariable ("VELMARINE_SERVER_URL", {}),
                                           juce::SystemStats::getEnvironmentVariable ("VELMARINE_EDITION", {}));
    // Set here and not in makeInstallerSettings, so settings built directly from texts name no
    // preferences file.
    settings.preferencesFile = defaultPreferencesFile();
    return settings;
}
