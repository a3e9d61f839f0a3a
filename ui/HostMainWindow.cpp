// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostMainWindow.h"

#include "host/HostConstants.h"
#include "host/MainContentComponent.h"
#include "host/TempoText.h"

HostMainWindow::HostMainWindow()
    : juce::DocumentWindow ("Fenlow Host",
                            juce::Colours::lightgrey,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            true)
{
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);

    // May show the device dialog, modally, before this window is visible.
    setContentOwned (new MainContentComponent (this), true);

    setColour (juce::DocumentWindow::textColourId, juce::Colours::black);
    setTitleBarTextCentred (true);

    optionsButton = makeTitleBarButton ("Options");
    keyboardButton = makeTitleBarButton ("Keyboard");

    // Setting the look and feel rebuilds the title-bar buttons and lays the title bar out; the
    // tempo field does not exist yet and is placed on the next layout.
    hostLookAndFeel = std::make_unique<HostWindowLookAndFeel>();
    setLookAndFeel (hostLookAndFeel.get());

    auto& content = getContent();

    bpmEditor = std::make_unique<BPMTextEditor>();
    bpmEditor->setLookAndFeel (hostLookAndFeel.get());
    bpmEditor->setFont (juce::Font ("Roboto", 14.0f, juce::Font::plain));
    bpmEditor->setSelectAllWhenFocused (true);
    juce::Component::addAndMakeVisible (bpmEditor.get(), -1);
    bpmEditor->setText (TempoText::withPrefix (juce::String (content.player.positionInfo.bpm.load (std::memory_order_relaxed))), true);
    bpmEditor->addListener (&content);

    optionsButton->setLookAndFeel (hostLookAndFeel.get());
    keyboardButton->setLookAndFeel (hostLookAndFeel.get());

    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    startTimer (HostConstants::pluginLoadDelayMs);
}

HostMainWindow::~HostMainWindow()
{
    // The controls go first, then the look and feel that they used; the content component goes
    // last, with the framework part of the window.
    optionsButton.reset();
    keyboardButton.reset();
    bpmEditor.reset();
    setLookAndFeel (nullptr);
}

std::unique_ptr<juce::TextButton> HostMainWindow::makeTitleBarButton (const juce::String& text)
{
    // The title-bar controls are children of the window itself, not of its content, so they
    // bypass ResizableWindow's content-only addAndMakeVisible.
    auto button = std::make_unique<juce::TextButton> (text);
    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                               | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    juce::Component::addAndMakeVisible (button.get(), -1);
    button->addListener (this);
    return button;
}

MainContentComponent& HostMainWindow::getContent() const
{
    return *static_cast<MainContentComponent*> (getContentComponent());
}

//==============================================================================
void HostMainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void HostMainWindow::buttonClicked (juce::Button* button)
{
    if (button == optionsButton.get())
        MainContentComponent::showAudioDeviceDialog (*getContent().deviceManager, {});
    else if (button == keyboardButton.get())
        getContent().showKeyboardWindow();
}

void HostMainWindow::timerCallback()
{
    getContent().loadPlugin();
}
