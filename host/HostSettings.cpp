// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSettings.h"

namespace HostSettings
{
    namespace
    {
        // A real settings file is a few hundred bytes deep by a handful of levels.
        constexpr juce::int64 maximumFileSize = 1024 * 1024;
        constexpr int maximumNestingDepth = 64;

        // Counts element nesting without parsing: '<' opens an element unless it starts a closing
        // tag, a comment, a processing instruction or a declaration; "/>" and "</" close one.
        int nestingDepthOf (const juce::String& text)
        {
            int depth = 0, deepest = 0;

            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            {
                if (*p == '<')
                {
                    auto next = p + 1;

                    if (*next == '/')
                        --depth;
                    else if (*next != '?' && *next != '!')
                        deepest = juce::jmax (deepest, ++depth);
                }
                else if (*p == '/' && *(p + 1) == '>')
                {
                    --depth;
                }
            }

            return deepest;
        }
    }

    juce::PropertiesFile::Options getOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "FenlowHost";
        options.filenameSuffix = "xml";
        options.folderName = "Tavimor";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.millisecondsBeforeSaving = 0;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return options;
    }

    bool isSafeToParse (const juce::File& file)
    {
        if (! file.existsAsFile())
            return true;

        if (file.getSize() > maximumFileSize)
            return false;

        const auto text = file.loadFileAsString();

        // Anything but XML is refused too: the framework would try it as its binary format,
        // whose compressed variant can unpack a small file into gigabytes.
        return text.trimStart().startsWithChar ('<')
            && ! text.containsIgnoreCase ("<!DOCTYPE")
            && ! text.containsIgnoreCase ("<!ENTITY")
            && nestingDepthOf (text) <= maximumNestingDepth;
    }

    std::unique_ptr<juce::PropertiesFile> open()
    {
        const auto options = getOptions();
        const auto file = options.getDefaultFile();

        if (! isSafeToParse (file))
        {
            const auto keptCopy = file.getSiblingFile (file.getFileName() + ".refused");

            if (! file.moveFileTo (keptCopy))
            {
                // The folder cannot be written, so nothing could be saved there at quit either:
                // run on defaults and leave the user's file untouched.
                return std::make_unique<juce::PropertiesFile> (juce::File(), options);
            }
        }

        return std::make_unique<juce::PropertiesFile> (options);
    }
}
