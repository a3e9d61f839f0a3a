// SPDX-License-Identifier: GPL-3.0-or-later
//
// The settings file is the one input the host reads before anything is on screen, so whatever
// sits at its path (left by a crash, another program, a full disk or a user) must leave the host
// starting on its default device, quitting cleanly, and keeping what was there.

#include "ui/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Puts one damaged, oversized or misplaced thing after another at the settings path, starts
    // and quits the host's content in this process, and checks the device it opened and what the
    // quit left on disk. Helpers write the hostile contents, snapshots taken before and after a
    // run show whether anything was altered, and the saved file is read back by two XML parsers.
    // The tests share one real path in the home folder, so the fixture empties it around each test
    // and the large test empties it again before each case.
    juce::File settings()       { return TestSupport::settingsFile(); }
    juce::File settingsFolder() { return settings().getParentDirectory(); }
    // With a suffix of ".2" this names FenlowHost.xml.refused.2, the copy expected when the plain
    // name is already taken.
    juce::File refusedCopy (const juce::String& suffix = {}) { return settings().getSiblingFile ("FenlowHost.xml.refused" + suffix); }

    // Outside the host's folder, so only an entity could bring its words into the settings.
    juce::File secretFile()     { return juce::File ("~/secret-words.txt"); }
    const char* const secretWords = "never-copy-these-words";

    // The values go in as they are, without escaping, so a caller can pass broken markup as well
    // as valid entries.
    juce::String properties (const juce::String& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
    }

    // The setup is nested as a child element of the VALUE, not written into a val attribute; cases
    // that want the attribute build their entry through properties() instead.
    juce::String audioSetup (const juce::String& deviceSetup)
    {
        return properties ("  <VALUE name=\"audioSetup\">" + deviceSetup + "</VALUE>\n");
    }

    // Without children the element closes itself; with them it gets a closing tag. The attributes
    // are inserted unescaped, so a case can give any text as a rate, size or mask.
    juce::String jackSetupWith (const juce::String& attributes, const juce::String& children = {})
    {
        return audioSetup ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" " + attributes
                           + (children.isEmpty() ? "/>" : ">" + children + "</DEVICESETUP>"));
    }

    // The folder is made first because clearHome() removes it. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void putText (const juce::String& text)
    {
        settingsFolder().createDirectory();
        ASSERT_TRUE (settings().replaceWithText (text));
    }

    void putBytes (const void* data, size_t size)
    {
        settingsFolder().createDirectory();
        ASSERT_TRUE (settings().replaceWithData (data, size));
    }

    // Takes a std::string because its length is explicit: the UTF-16 case holds null bytes, and a
    // plain C string would end at the first. Its 16 bytes are the two of the mark and seven
    // characters of two bytes.
    void putBytes (const std::string& bytes) { putBytes (bytes.data(), bytes.size()); }

    // symlink() fails when something already stands at the path, so the home has to be cleared
    // first. The target is not opened here, which lets a case point at an endless device.
    void putSymlinkTo (const char* target)
    {
        settingsFolder().createDirectory();
        ASSERT_EQ (::symlink (target, settings().getFullPathName().toRawUTF8()), 0);
    }

    //==============================================================================
    /** What is at a path, without following a link: the kind of thing, its bytes or its target. */
    struct Snapshot
    {
        // Stays 0 when nothing is at the path, so two snapshots of a missing file compare equal.
        mode_t kind = 0;
        juce::MemoryBlock bytes;
        juce::String linkTarget;

        // The sizes are compared before the bytes, so std::equal cannot run past the shorter
        // block. Bytes and link target stay empty for directories and pipes, which therefore
        // compare by kind alone.
        bool operator== (const Snapshot& other) const
        {
            // Not MemoryBlock's own ==, which passes the null data of an empty block to memcmp.
            const auto* data = static_cast<const char*> (bytes.getData());
            return kind == other.kind && linkTarget == other.linkTarget && bytes.getSize() == other.bytes.getSize()
                && std::equal (data, data + bytes.getSize(), static_cast<const char*> (other.bytes.getData()));
        }
    };

    Snapshot snapshotOf (const juce::File& file)
    {
        Snapshot s;
        struct stat info;

        // lstat describes a link itself, not what it points to; a refused link has to be kept as a
        // link.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return s;

        // Only the type bits are kept, so a change of permissions does not count as a difference.
        s.kind = info.st_mode & S_IFMT;

        // Only a regular file is read: opening a pipe that has no writer would block, and a link
        // to /dev/zero would never come to an end.
        if (S_ISREG (info.st_mode))
            file.loadFileAsData (s.bytes);
        else if (S_ISLNK (info.st_mode))
            s.linkTarget = file.getLinkedTarget().getFullPathName();

        return s;
    }

    //==============================================================================
    /** Closes any modal dialog the host shows while armed, and remembers that it did. */
    class DialogCloser final : private juce::Timer
    {
    public:
        // The timer fires on the message thread, so it also gets its turn while a modal dialog is
        // running its own loop there.
        DialogCloser()  { startTimer (20); }
        ~DialogCloser() override { stopTimer(); }

        bool closedOne = false;

    private:
        void timerCallback() override
        {
            // Nobody is here to answer a dialog, so it is dismissed with result 0 and remembered;
            // the test then reports it as a failure instead of waiting on it.
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
            {
                closedOne = true;
                dialog->exitModalState (0);
            }
        }
    };

    // The defaults stand for a run that opened no device: an empty type name cannot equal "JACK",
    // so such a run fails the comparison.
    struct Run
    {
        bool dialogShown = false;
        juce::String deviceType;
        double sampleRate = 0.0;
        int bufferSize = 0;
    };

    /** One start and quit of the host's content, as the application does it. */
    Run startAndQuit()
    {
        Run run;
        // Made before the content and destroyed after it, so it is armed during the whole start
        // and the whole quit.
        DialogCloser closer;

        {
            // The content is given a reference to the engine, so the engine comes first and is
            // destroyed last. Leaving this scope is the quit: the checks on saved files rely on it
            // having happened.
            HostEngine engine;
            MainContentComponent content (nullptr, engine);
            EXPECT_TRUE (TestSupport::runPostedMessages());

            if (auto* device = content.deviceManager.getCurrentAudioDevice())
            {
                run.deviceType = device->getTypeName();
                run.sampleRate = device->getCurrentSampleRate();
                run.bufferSize = device->getCurrentBufferSizeSamples();
            }
        }

        // Read only once the content is gone, so that a dialog shown while quitting counts too.
        run.dialogShown = closer.closedOne;
        return run;
    }

    /** Empty when the file at the settings path is a settings document whose "audioSetup" is
        empty or one DEVICESETUP; otherwise what is wrong with it. */
    // What another program's XML reader says of the file: Python's, which refuses anything XML 1.0
    // forbids (the framework's own reader is lenient). Empty when it reads the file.
    juce::String strictReaderRefusal (const juce::File& file)
    {
        juce::ChildProcess reader;

        // The path travels as an argument of its own, with no shell in between to quote it for.
        // The script catches the parser's exceptions and prints them, so a refusal still ends with
        // exit code 0, and another code means that Python itself failed.
        if (! reader.start (juce::StringArray { "python3", "-c",
                                                "import sys, xml.dom.minidom\n"
                                                "try:\n"
                                                "    xml.dom.minidom.parse(sys.argv[1])\n"
                                                "except Exception as e:\n"
                                                "    print(e)\n",
                                                file.getFullPathName() }))
            return "python3 could not be started";

        // Reading the output to its end comes before asking for the exit code, which is only
        // settled once the process has finished.
        const auto said = reader.readAllProcessOutput().trim();
        return reader.getExitCode() == 0 ? said : "python3 failed: " + said;
    }

    // Returns the first problem found, or an empty string. The first audioSetup entry decides the
    // answer; entries with other names are skipped.
    juce::String problemsWithSavedFile()
    {
        if (! settings().existsAsFile())
            return "no settings file";

        // Asked before the framework's parser, which would let through things XML 1.0 forbids,
        // such as the character reference &#1; that some of the cases put into device and MIDI
        // input names.
        if (const auto refusal = strictReaderRefusal (settings()); refusal.isNotEmpty())
            return "not XML 1.0 (" + refusal + "): " + settings().loadFileAsString().substring (0, 200);

        const auto xml = juce::XmlDocument::parse (settings());

        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
            return "not a settings document: " + settings().loadFileAsString().substring (0, 200);

        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        {
            if (value->getStringAttribute ("name") != HostSettings::audioSetupKey)
                continue;

            // An empty entry is a valid result: no setup was stored.
            if (value->getNumChildElements() == 0 && value->getStringAttribute ("val").isEmpty())
                return {};

            if (value->getNumChildElements() == 1 && value->getChildElement (0)->hasTagName ("DEVICESETUP"))
            {
                for (auto* input : value->getChildElement (0)->getChildWithTagNameIterator ("MIDIINPUT"))
                    if (input->getStringAttribute ("name").isEmpty())
                        return "a MIDI input that nothing can match was kept";

                return {};
            }

            return "audioSetup holds neither nothing nor one DEVICESETUP";
        }

        // Reached only when no entry of that name exists, since the loop returns as soon as it
        // meets one.
        return "no audioSetup entry";
    }

    // Chooses the checks made after a case's first quit: whether a refused copy must exist, must
    // not exist, or nothing on disk may have changed.
    enum class Fate
    {
        readOrIgnored,  // the host reads what it can of it and replaces it at quit
        keptAside,      // the host leaves it unread, keeps it as FenlowHost.xml.refused and saves anew
        cannotSave      // nothing can be written there: the host quits and leaves everything as it was
    };

    class HostileSettings : public testing::Test
    {
    protected:
        void SetUp() override    { clearHome(); }
        void TearDown() override { clearHome(); }

        // Also called between the cases of one test, so it has to cope with whatever the previous
        // case left: a folder, a plain file in its place, a link, or nothing.
        static void clearHome()
        {
            // An immutable folder from the test that makes one must not outlive it.
            [[maybe_unused]] const auto cleared = std::system (("chattr -i '" + settingsFolder().getFullPathName()
                                                                + "' 2>/dev/null").toRawUTF8());
            // The flag has to be off by now, because an immutable folder refuses to have its
            // entries deleted. Links are removed without following them, so /dev/zero and the like
            // are left alone. Results are ignored, as there may be nothing to delete.
            settingsFolder().deleteRecursively();
            settingsFolder().deleteFile();
            secretFile().deleteFile();
        }
    };
}

//==============================================================================
TEST_F (HostileSettings, whateverIsAtTheSettingsPathTheHostStartsOnItsDeviceQuitsAndLosesNothing)
{
    struct Case
    {
        const char* name;
        // A std::function, so that lambdas capturing the large strings below and lambdas capturing
        // nothing fit in the same table.
        std::function<void()> put;
        Fate fate;
    };

    // The fixed seed gives the same garbage in every run, so a failure can be repeated.
    juce::Random random (7);
    std::string garbage (4096, '\0');

    for (auto& c : garbage)
        c = (char) random.nextInt (256);

    // Fixes the first byte so that the garbage cannot happen to begin with '<'; the case that
    // wants that puts one in front.
    garbage[0] = '\x01';

    // 50 000 opening tags and no closing one: a parser that recurses for each element would go
    // that many calls deep.
    const auto deep = juce::String::repeatedString ("<a>", 50000);
    // The same nesting hidden in an attribute value: in the raw text it shows no tags, and they
    // appear only once the value has been unescaped and is parsed as XML itself.
    const auto escapedDeep = juce::String::repeatedString ("&lt;a&gt;", 50000);
    const auto longName = juce::String::repeatedString ("n", 100000);
    const auto manyChannels = juce::String::repeatedString ("1", 100000);

    // Documents that are damaged or dangerous to parse must be set aside, while well-formed ones
    // with absurd values must be read and replaced. The truncated case shows how fine the cut is:
    // its first 120 characters end inside the attribute name audioOutputDeviceName, after
    // "audioOutpu". The lambdas capture the strings above by reference, so those have to outlive
    // the loop. A failed ASSERT inside one ends only that lambda.
    const Case cases[] = {
        // Not a settings document at all.
        { "an empty file",                  [] { putText ({}); }, Fate::keptAside },
        { "truncated XML",                  [] { putText (jackSetupWith ("audioDeviceRate=\"48000\"").substring (0, 120)); }, Fate::keptAside },
        { "text that is not XML",           [] { putText ("audioSetup=JACK\nrate=48000\n"); }, Fate::keptAside },
        { "binary garbage",                 [&] { putBytes (garbage); }, Fate::keptAside },
        { "'<' then binary garbage",        [&] { putBytes ("<" + garbage); }, Fate::keptAside },
        { "invalid UTF-8 in a value",       [] { putBytes (std::string ("<PROPERTIES><VALUE name=\"audioSetup\" val=\"\xff\xfe\xc3(\"/></PROPERTIES>")); }, Fate::keptAside },
        { "UTF-16 with a byte-order mark",  [] { putBytes (std::string ("\xff\xfe<\0P\0R\0O\0P\0/\0>\0", 16)); }, Fate::keptAside },
        { "a 50 MB file",                   [] { putText ("<PROPERTIES>" + juce::String::repeatedString (" ", 50 * 1024 * 1024) + "</PROPERTIES>"); }, Fate::keptAside },
        { "the wrong root element",         [] { putText ("<SETTINGS><VALUE name=\"audioSetup\" val=\"\"/></SETTINGS>"); }, Fate::keptAside },

        // Made to overflow the reader's stack or make it read elsewhere.
        { "50 000 nested elements",                       [&] { putText (deep); }, Fate::keptAside },
        { "nesting behind '/>' marks in text",            [&] { putText ("<PROPERTIES>" + juce::String::repeatedString ("/>", 50000) + deep); }, Fate::keptAside },
        { "nesting behind closing tags in a comment",     [&] { putText ("<!--" + juce::String::repeatedString ("</b>", 50000) + "--><PROPERTIES>" + deep); }, Fate::keptAside },
        { "escaped nesting in another value",             [&] { putText (properties ("<VALUE name=\"other\" val=\"" + escapedDeep + "\"/>")); }, Fate::keptAside },
        { "escaped nesting as the audio setup",           [&] { putText (properties ("<VALUE name=\"audioSetup\" val=\"" + escapedDeep + "\"/>")); }, Fate::keptAside },
        { "a document type with an internal entity",      [] { putText ("<!DOCTYPE PROPERTIES [<!ENTITY t \"JACK\">]>" + jackSetupWith ("x=\"&t;\"")); }, Fate::keptAside },
        { "a document type with an external entity",
          [] { putText ("<!DOCTYPE PROPERTIES [<!ENTITY s SYSTEM \"" + secretFile().getFullPathName() + "\">]>"
                        + properties ("<VALUE name=\"leak\" val=\"&s;\"/>") + "\n"); },
          Fate::keptAside },

        // A settings document with contents the device manager must cope with.
        { "the right root with the wrong child",  [] { putText (properties ("<FOO name=\"audioSetup\"/>")); }, Fate::readOrIgnored },
        { "audioSetup holding text",              [] { putText (properties ("<VALUE name=\"audioSetup\" val=\"JACK please\"/>")); }, Fate::readOrIgnored },
        { "an absent device type",                [] { putText (audioSetup ("<DEVICESETUP deviceType=\"Nowhere\" audioOutputDeviceName=\"x\"/>")); }, Fate::readOrIgnored },
        { "an absent device",                     [] { putText (jackSetupWith ("audioInputDeviceName=\"gone\"").replace ("\"system\"", "\"gone\"")); }, Fate::readOrIgnored },
        { "rate 0",                               [] { putText (jackSetupWith ("audioDeviceRate=\"0\"")); }, Fate::readOrIgnored },
        { "a negative rate",                      [] { putText (jackSetupWith ("audioDeviceRate=\"-48000\"")); }, Fate::readOrIgnored },
        { "a huge rate",                          [] { putText (jackSetupWith ("audioDeviceRate=\"1e308\"")); }, Fate::readOrIgnored },
        { "a rate that is not a number",          [] { putText (jackSetupWith ("audioDeviceRate=\"fast\"")); }, Fate::readOrIgnored },
        { "buffer size 0",                        [] { putText (jackSetupWith ("audioDeviceBufferSize=\"0\"")); }, Fate::readOrIgnored },
        { "a negative buffer size",               [] { putText (jackSetupWith ("audioDeviceBufferSize=\"-1\"")); }, Fate::readOrIgnored },
        { "a huge buffer size",                   [] { putText (jackSetupWith ("audioDeviceBufferSize=\"2147483647\"")); }, Fate::readOrIgnored },
        { "a buffer size that is not a number",   [] { putText (jackSetupWith ("audioDeviceBufferSize=\"big\"")); }, Fate::readOrIgnored },
        { "empty channel masks",                  [] { putText (jackSetupWith ("audioDeviceInChans=\"\" audioDeviceOutChans=\"\"")); }, Fate::readOrIgnored },
        { "negative channel masks",               [] { putText (jackSetupWith ("audioDeviceInChans=\"-1\" audioDeviceOutChans=\"-11\"")); }, Fate::readOrIgnored },
        { "100 000-bit channel masks",            [&] { putText (jackSetupWith ("audioDeviceInChans=\"" + manyChannels + "\" audioDeviceOutChans=\"" + manyChannels + "\"")); }, Fate::readOrIgnored },
        { "channel masks that are not numbers",   [] { putText (jackSetupWith ("audioDeviceInChans=\"xyz\" audioDeviceOutChans=\"!?\"")); }, Fate::readOrIgnored },
        { "a MIDI input of unknown name",         [] { putText (jackSetupWith ({}, "<MIDIINPUT name=\"No Such Keyboard\" identifier=\"nowhere:0\"/>")); }, Fate::readOrIgnored },
        { "a MIDI input with an empty name",      [] { putText (jackSetupWith ({}, "<MIDIINPUT name=\"\" identifier=\"\"/>")); }, Fate::readOrIgnored },
        { "a MIDI input named in control characters",
          [] { putText (jackSetupWith ({}, "<MIDIINPUT name=\"&#1;&#2;\" identifier=\"&#3;\"/>")); }, Fate::readOrIgnored },
        { "a device named with a control character",
          [] { putText (jackSetupWith ("audioInputDeviceName=\"sys&#1;tem\"")); }, Fate::readOrIgnored },
        { "a MIDI input with a 100 000-character name",
          [&] { putText (jackSetupWith ({}, "<MIDIINPUT name=\"" + longName + "\" identifier=\"" + longName + "\"/>")); }, Fate::readOrIgnored },

        // Not a regular file.
        { "an empty directory",        [] { ASSERT_TRUE (settings().createDirectory()); }, Fate::cannotSave },
        { "a directory with a file",   [] { ASSERT_TRUE (settings().getChildFile ("keep.txt").create()); }, Fate::cannotSave },
        { "a named pipe",              [] { settingsFolder().createDirectory(); ASSERT_EQ (::mkfifo (settings().getFullPathName().toRawUTF8(), 0600), 0); }, Fate::keptAside },
        { "a link to /dev/zero",       [] { putSymlinkTo ("/dev/zero"); }, Fate::keptAside },
        { "a link to /dev/urandom",    [] { putSymlinkTo ("/dev/urandom"); }, Fate::keptAside },
        { "a link to a file of text",  [] { ASSERT_TRUE (secretFile().replaceWithText (secretWords)); putSymlinkTo (secretFile().getFullPathName().toRawUTF8()); }, Fate::keptAside },

        // The folder itself cannot be made: a file stands where it should be.
        { "a file named like the folder", [] { ASSERT_TRUE (settingsFolder().replaceWithText ("not a folder")); }, Fate::cannotSave },
    };

    int tried = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearHome();

        // The external entity points at this file, so it has to exist: were it missing, a parser
        // that resolved the entity would bring in nothing, and the search for the words below
        // would pass without proving anything.
        if (! secretFile().existsAsFile())
        {
            ASSERT_TRUE (secretFile().replaceWithText (secretWords));
        }

        c.put();
        // Taken after the case is in place and before the host starts. The folder gets a snapshot
        // too, for the case where a plain file stands in its place and the settings path inside it
        // cannot exist.
        const auto before = snapshotOf (settings());
        const auto folderBefore = snapshotOf (settingsFolder());

        const auto first = startAndQuit();
        ++tried;

        EXPECT_FALSE (first.dialogShown);
        // The same device, rate and buffer size are expected whatever the case asked for, so a
        // rate of 0 or a buffer size of 2147483647 must not get through to the open device.
        EXPECT_EQ (first.deviceType, "JACK");
        EXPECT_EQ (first.sampleRate, 48000.0);
        EXPECT_EQ (first.bufferSize, 512);

        switch (c.fate)
        {
            case Fate::keptAside:
                // The comparison covers the kind as well as the bytes, so a pipe must still be a
                // pipe and a link must still point at its old target.
                EXPECT_TRUE (snapshotOf (refusedCopy()) == before) << "the refused file was not kept as it was";
                EXPECT_EQ (problemsWithSavedFile(), "");
                break;

            case Fate::readOrIgnored:
                // A file the host could read must not be set aside, even when it used none of its
                // values.
                EXPECT_FALSE (refusedCopy().exists());
                EXPECT_EQ (problemsWithSavedFile(), "");
                break;

            case Fate::cannotSave:
                // Where a file stands in the folder's place the first comparison is between two
                // missing paths, and the second one, byte for byte, does the work.
                EXPECT_TRUE (snapshotOf (settings()) == before);
                EXPECT_TRUE (snapshotOf (settingsFolder()) == folderBefore);
                break;
        }

        // False for the cases that cannot save, where the path is a directory or does not exist;
        // they get no second run.
        if (settings().existsAsFile())
        {
            // Finding the words here would mean that the host had followed the entity or the link
            // and copied another file's contents into its own.
            EXPECT_FALSE (settings().loadFileAsString().contains (secretWords));

            // What the host wrote must carry it through the next run too.
            const auto second = startAndQuit();
            EXPECT_EQ (second.deviceType, "JACK");
            EXPECT_FALSE (second.dialogShown);
            EXPECT_EQ (problemsWithSavedFile(), "");
        }
    }

    // Catches a loop that ended early or a case that was passed over.
    EXPECT_EQ (tried, (int) std::size (cases));
}

TEST_F (HostileSettings, aSecondRefusalKeepsTheCopyKeptFromTheFirst)
{
    putText ("first hostile file");
    startAndQuit();
    ASSERT_EQ (refusedCopy().loadFileAsString(), "first hostile file");

    // Overwrites the good file saved by the first quit, while the first refused copy stays beside
    // it. The second refusal therefore finds its usual name taken and has to pick another.
    putText ("second hostile file");
    startAndQuit();

    EXPECT_EQ (refusedCopy().loadFileAsString(), "first hostile file");
    EXPECT_EQ (refusedCopy (".2").loadFileAsString(), "second hostile file");
    EXPECT_EQ (problemsWithSavedFile(), "");
}

TEST_F (HostileSettings, aRefusedFileInAFolderThatCannotBeWrittenIsLeftAsItWasAndTheHostStillQuits)
{
    // 101 opening tags without a closing one, so the host has to refuse the file and would
    // normally set it aside.
    putText ("<a>" + juce::String::repeatedString ("<a>", 100));
    const auto before = snapshotOf (settings());
    // An immutable folder lets nothing be created, renamed or deleted in it, not even by root,
    // whom permission bits do not stop. The lock comes after the file is written and its snapshot
    // taken. TearDown() lifts it again, also when a check fails.
    const auto lock = "chattr +i '" + settingsFolder().getFullPathName() + "' 2>&1";

    if (std::system (lock.toRawUTF8()) != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system; nothing else stops root writing";

    const auto run = startAndQuit();

    EXPECT_EQ (run.deviceType, "JACK");
    // The flag is on the folder, not on the file, so writing into the file in place would still
    // succeed; the comparison of its bytes would show that.
    EXPECT_TRUE (snapshotOf (settings()) == before);
    EXPECT_FALSE (refusedCopy().exists());
}

//==============================================================================
// The file is only ever replaced whole: a save writes a new file and renames it over the old one,
// so a reader (or a crash) at any moment of a save finds the old file or the new one, never a
// part. Held open across the save, the old file must be a different file from the one at the
// path afterwards, and still hold every byte it had.
namespace
{
    // Reads at explicit offsets and leaves the descriptor's own position alone, so the same
    // descriptor can be read in full before and after the save. A file of a little over 20 000
    // bytes takes four full reads and a shorter fifth; the next returns 0 and ends the loop, as an
    // error's -1 would.
    std::string readAll (int descriptor)
    {
        std::string bytes;
        char buffer[4096];
        off_t offset = 0;

        for (ssize_t n; (n = ::pread (descriptor, buffer, sizeof (buffer), offset)) > 0; offset += n)
            bytes.append (buffer, (size_t) n);

        return bytes;
    }
}

TEST_F (HostileSettings, theSaveAtQuitReplacesTheFileAndNeverWritesIntoTheOldOne)
{
    // A setup written by hand, unlike what the host stores, so that the quit has to save.
    const auto kept = juce::String::repeatedString ("k", 20000);
    putText (properties (R"(  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"/></VALUE>)"
                         "\n  <VALUE name=\"kept\" val=\"" + kept + "\"/>\n"));

    const auto path = settings().getFullPathName().toStdString();
    // Holding the file open keeps it alive after a rename has taken its name away. It also keeps
    // its inode number in use, so the new file cannot be given the same one and the comparison
    // below can be relied on.
    const int oldFile = ::open (path.c_str(), O_RDONLY);
    ASSERT_GE (oldFile, 0);
    struct stat before, oldAfter, newAfter;
    ASSERT_EQ (::fstat (oldFile, &before), 0);
    const auto oldBytes = readAll (oldFile);

    startAndQuit();

    // fstat goes through the descriptor to the old file, while stat goes through the path to
    // whatever stands there now.
    ASSERT_EQ (::fstat (oldFile, &oldAfter), 0);
    ASSERT_EQ (::stat (path.c_str(), &newAfter), 0);
    EXPECT_NE (newAfter.st_ino, before.st_ino) << "the host wrote into the old file instead of replacing it";
    EXPECT_EQ (readAll (oldFile), oldBytes);
    EXPECT_EQ (oldAfter.st_size, before.st_size);
    // The modification time, down to the nanosecond, would show a write into the old file even if
    // it left the same size and the same bytes.
    EXPECT_EQ (oldAfter.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ (oldAfter.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ::close (oldFile);

    EXPECT_EQ (problemsWithSavedFile(), juce::String());
    EXPECT_NE (settings().loadFileAsString().toStdString(), oldBytes) << "the quit saved nothing, so it proved nothing";
    const auto saved = juce::parseXMLIfTagMatches (settings(), "PROPERTIES");
    ASSERT_NE (saved, nullptr);
    // The 20 000-character entry beside the audio setup must come through the save complete: a
    // replacement holding only the audio setup would lose the user's other settings.
    EXPECT_EQ (saved->getChildByAttribute ("name", "kept")->getStringAttribute ("val"), kept);
}
