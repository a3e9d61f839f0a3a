// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostMainWindow.h"

#include "DesktopScaleFromDpi.h"
#include "MainContentComponent.h"
#include "TempoText.h"
#include "host/instrument/HostConstants.h"
#include "host/supervision/SupervisedLife.h"

#include <FenlowResources.h>

HostMainWindow::HostMainWindow (int instrumentCheckTimeoutMs, SupervisedLife* life)
    : juce::DocumentWindow ("Fenlow Host",
                            juce::Colours::lightgrey,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            true),
      supervisedLife (life)
{
    // The host's own scale, 1, times what the framework's display scale misses where the
    // desktop publishes its scale only as a font resolution (the framework multiplies every
    // display's scale by this factor).
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f * DesktopScaleFromDpi::missingFactor());
    setTitleBarHeight (titleBarHeight);

    engine = std::make_unique<HostEngine> (instrumentCheckTimeoutMs);

    // May show the device dialog, modally, before this window is visible.
    setContentOwned (new MainContentComponent (this, *engine, life), true);

    setColour (juce::DocumentWindow::textColourId, juce::Colours::black);
    setTitleBarTextCentred (true);

    optionsButton = makeTitleBarButton ("Options");
    keyboardButton = makeTitleBarButton ("Keyboard");

    // Setting the look and feel rebuilds the title-bar buttons, and the window lays the title bar
    // out; the tempo field does not exist yet and is placed on the next layout.
    hostLookAndFeel = std::make_unique<HostWindowLookAndFeel>();
    setLookAndFeel (hostLookAndFeel.get());

    auto& content = getContent();
    auto& player = engine->getPlayer();
    const auto* handOver = life != nullptr ? &life->getHandOver() : nullptr;

    if (handOver != nullptr && handOver->hasTempo)
        player.positionInfo.bpm.store (handOver->tempo, std::memory_order_relaxed);

    bpmEditor = std::make_unique<BPMTextEditor>();
    bpmEditor->setLookAndFeel (hostLookAndFeel.get());
    bpmEditor->setFont (juce::Font ("Roboto", 14.0f, juce::Font::plain));
    bpmEditor->setSelectAllWhenFocused (true);
    juce::Component::addAndMakeVisible (bpmEditor.get(), -1);
    bpmEditor->setText (TempoText::withPrefix (juce::String (player.positionInfo.bpm.load (std::memory_order_relaxed))), true);
    content.attachTempoField (*bpmEditor);

    optionsButton->setLookAndFeel (hostLookAndFeel.get());
    keyboardButton->setLookAndFeel (hostLookAndFeel.get());

    fixedSize = std::make_unique<FixedWindowSize> (*this);

    if (handOver != nullptr && handOver->hasWindowPosition)
        setTopLeftPosition (handOver->windowX, handOver->windowY);
    else
        centreWithSize (getWidth(), getHeight());

    // The native window was made by the framework's constructor, before this class's override
    // of addToDesktop could see it.
    giveNativeWindowItsIcon();
    setVisible (true);

    // After a crash the musician waits for the instrument: it loads as soon as its trial allows.
    startTimer (life != nullptr && life->isRestart() ? HostConstants::pluginLoadDelayAfterCrashMs
                                                     : HostConstants::pluginLoadDelayMs);
}

HostMainWindow::~HostMainWindow()
{
    // The controls go first, then the look and feel that they used, then the content component
    // (its keyboard window; the editor leaves it) and last the engine, which stores the device
    // setup and tears down what makes sound.
    fixedSize.reset();
    optionsButton.reset();
    keyboardButton.reset();
    bpmEditor.reset();
    setLookAndFeel (nullptr);
    clearContentComponent();
    engine.reset();
}

void HostMainWindow::addToDesktop (int windowStyleFlags, void* nativeWindowToAttachTo)
{
    juce::DocumentWindow::addToDesktop (windowStyleFlags, nativeWindowToAttachTo);
    giveNativeWindowItsIcon();
}

void HostMainWindow::giveNativeWindowItsIcon()
{
    if (auto* peer = getPeer())
        peer->setIcon (juce::ImageCache::getFromMemory (FenlowResources::fenlowhost128_png,
                                                        FenlowResources::fenlowhost128_pngSize));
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
juce::BorderSize<int> HostMainWindow::getBorderThickness()
{
    return juce::BorderSize<int> (borderThickness);
}

void HostMainWindow::paintOverChildren (juce::Graphics&)
{
    if (fixedSize != nullptr)
        fixedSize->windowPainted();
}

void HostMainWindow::resized()
{
    juce::DocumentWindow::resized();
    layOutTitleBar (getTitleBarArea());
}

void HostMainWindow::layOutTitleBar (juce::Rectangle<int> titleBarArea)
{
    const auto x = titleBarArea.getX();
    const auto y = titleBarArea.getY() + controlTop;

    if (auto* close = getCloseButton())
        close->setBounds (titleBarArea.getRight() - closeFromRight, y, closeSize, closeSize);

    // Back to the empty bounds it was created with: the title is fitted between the buttons,
    // so an empty one at the left edge leaves it no room.
    if (auto* minimise = getMinimiseButton())
        minimise->setBounds ({});

    if (optionsButton != nullptr)
        optionsButton->setBounds (x + optionsX, y, buttonWidth, controlHeight);

    if (keyboardButton != nullptr)
        keyboardButton->setBounds (x + keyboardX, y, buttonWidth, controlHeight);

    if (bpmEditor != nullptr)
        bpmEditor->setBounds (x + tempoX, y, tempoWidth, controlHeight);
}

//==============================================================================
void HostMainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void HostMainWindow::moved()
{
    juce::DocumentWindow::moved();

    if (supervisedLife != nullptr && isOnDesktop())
        supervisedLife->windowMoved (getPosition());
}

void HostMainWindow::buttonClicked (juce::Button* button)
{
    if (button == optionsButton.get())
        MainContentComponent::showAudioDeviceDialog (engine->getDeviceManager(), {});
    else if (button == keyboardButton.get())
        getContent().showKeyboardWindow();
}

void HostMainWindow::timerCallback()
{
    getContent().loadPlugin();
}
