// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/**
    The per-user host settings file: where it lives and how it is opened.

    The file holds one key, "audioSetup", with the device manager's state. It is read once at start,
    written whenever the setup changes and once more at quit (DeviceSetupSaver), on the message
    thread.
*/
namespace HostSettings
{
    inline constexpr const char* audioSetupKey = "audioSetup";

    /** The framework's properties-file options for the host settings file. */
    juce::PropertiesFile::Options getOptions();

    /** Opens the host settings file. A file that could make the framework's XML reader crash,
        hang or read other files (too large, nested too deeply, too much markup, not UTF-8, not a
        regular file, or carrying a document type declaration) is not parsed, and neither is one
        that is not a settings document: it counts as no saved state and is replaced when the setup
        is next written. The refused file is kept beside it as "FenlowHost.xml.refused"
        (".refused.2" and on when an earlier copy is there), so nothing the user had is lost.
    */
    std::unique_ptr<juce::PropertiesFile> open();

    /** True when the framework's XML reader can be given this file's text safely, including
        every stored value that the properties file parses again when it saves. */
    bool isSafeToParse (const juce::File& file);

    /** True when nothing is there, or the file is safe to parse and a settings document. */
    bool isReadableSettings (const juce::File& file);

    /** Whether XML 1.0 allows the character in a document at all (a damaged file may have made the
        framework read one it forbids, such as "&#1;", which the framework would write back so). */
    bool isAllowedInXml (juce::juce_wchar c) noexcept;

    /** Takes every character that XML 1.0 forbids out of the element's attribute values and text,
        and those of its children, so that what the host writes is read by any XML reader. */
    void removeCharactersXmlForbids (juce::XmlElement& element);
}
