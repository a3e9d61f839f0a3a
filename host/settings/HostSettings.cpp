// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSettings.h"

#include <optional>
#include <sys/stat.h>

namespace HostSettings
{
    namespace
    {
        // A real settings file is a few hundred bytes deep by a handful of levels.
        constexpr juce::int64 maximumFileSize = 1024 * 1024;
        constexpr int maximumNestingDepth = 64;

        // The framework's XML reader recurses once per element level, and the properties file
        // parses every stored value again when it saves, so "&lt;" in a value opens elements
        // on the next save. Closing marks can be hidden from any quick scan (in text, comments or
        // attributes that the reader gives up on), but no element can be opened without a '<',
        // written as such or through a reference that starts with '&'. Their number therefore
        // bounds the depth of every parse, whatever a scan makes of the closing marks. A real
        // file has a few dozen.
        constexpr int maximumMarkupCount = 1024;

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
                        depth = juce::jmax (0, depth - 1);
                    else if (*next != '?' && *next != '!')
                        deepest = juce::jmax (deepest, ++depth);
                }
                else if (*p == '/' && *(p + 1) == '>')
                {
                    depth = juce::jmax (0, depth - 1);
                }
            }

            return deepest;
        }

        int markupCountOf (const juce::String& text)
        {
            int count = 0;

            for (auto c : text)
                if (c == '<' || c == '&')
                    ++count;

            return count;
        }

        // A named pipe would block the read for ever and a device (/dev/zero behind a link)
        // would never end, so only a regular file, after links, is read at all.
        bool isRegularFile (const juce::File& file)
        {
            struct stat info;
            return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
        }

        bool isSomethingAt (const juce::File& file)
        {
            struct stat info;
            return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        }

        // The text as the framework would read it, or nothing when the bytes are not UTF-8 (the
        // framework asserts on those and its reading of them is undefined).
        std::optional<juce::String> readUtf8 (const juce::File& file)
        {
            juce::FileInputStream in (file);

            if (! in.openedOk())
                return std::nullopt;

            juce::MemoryBlock bytes;

            if (in.readIntoMemoryBlock (bytes, maximumFileSize + 1) > (size_t) maximumFileSize)
                return std::nullopt;

            const auto* data = static_cast<const char*> (bytes.getData());

            if (bytes.isEmpty())
                return juce::String();

            if (! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
                return std::nullopt;

            return juce::String::fromUTF8 (data, (int) bytes.getSize());
        }

        // A file kept from an earlier refusal is kept too: the new one takes the next free name.
        juce::File keptCopyFor (const juce::File& file)
        {
            auto kept = file.getSiblingFile (file.getFileName() + ".refused");

            for (int n = 2; isSomethingAt (kept); ++n)
                kept = file.getSiblingFile (file.getFileName() + ".refused." + juce::String (n));

            return kept;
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
        // Nothing there, or a folder: the framework reads nothing and saving leaves it alone.
        if (! isSomethingAt (file) || file.isDirectory())
            return true;

        if (! isRegularFile (file) || file.getSize() > maximumFileSize)
            return false;

        const auto text = readUtf8 (file);

        // Anything but XML is refused too: the framework would try it as its binary format,
        // whose compressed variant can unpack a small file into gigabytes.
        return text.has_value()
            && text->trimStart().startsWithChar ('<')
            && ! text->containsIgnoreCase ("<!DOCTYPE")
            && ! text->containsIgnoreCase ("<!ENTITY")
            && markupCountOf (*text) <= maximumMarkupCount
            && nestingDepthOf (*text) <= maximumNestingDepth;
    }

    bool isReadableSettings (const juce::File& file)
    {
        if (! file.existsAsFile())
            return true;

        return isSafeToParse (file) && juce::parseXMLIfTagMatches (file, "PROPERTIES") != nullptr;
    }

    std::unique_ptr<juce::PropertiesFile> open()
    {
        const auto options = getOptions();
        const auto file = options.getDefaultFile();

        if (! isReadableSettings (file))
        {
            if (! file.moveFileTo (keptCopyFor (file)))
            {
                // The folder cannot be written, so nothing could be saved there later either:
                // run on defaults and leave the user's file untouched.
                return std::make_unique<juce::PropertiesFile> (juce::File(), options);
            }
        }

        return std::make_unique<juce::PropertiesFile> (options);
    }

    bool isAllowedInXml (juce::juce_wchar c) noexcept
    {
        return c == 0x9 || c == 0xa || c == 0xd
            || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    void removeCharactersXmlForbids (juce::XmlElement& element)
    {
        const auto allowed = [] (const juce::String& text)
        {
            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                if (! isAllowedInXml (*p))
                {
                    juce::String kept;

                    for (auto q = text.getCharPointer(); ! q.isEmpty(); ++q)
                        if (isAllowedInXml (*q))
                            kept += *q;

                    return kept;
                }

            return text;
        };

        if (element.isTextElement())
        {
            element.setText (allowed (element.getText()));
            return;
        }

        for (int i = 0; i < element.getNumAttributes(); ++i)
            element.setAttribute (element.getAttributeName (i), allowed (element.getAttributeValue (i)));

        for (auto* child : element.getChildIterator())
            removeCharactersXmlForbids (*child);
    }
}
