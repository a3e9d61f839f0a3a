// SPDX-License-Identifier: GPL-3.0-or-later
#include "DorvelHostApplication.h"

#include "ui/MainContentComponent.h"
#include "ui/HostMainWindow.h"
#include "host/instrument/HostConstants.h"

DorvelHostApplication::DorvelHostApplication (const SupervisionProtocol::LifeHandOver& given)
    : handOver (given)
{
}

// shutdown lets everything go; should the framework not call it, the members go in the same
// order, the reverse of their declaration.
DorvelHostApplication::~DorvelHostApplication() = default;

const juce::String DorvelHostApplication::getApplicationName()
{
    return FENLOW_APPLICATION_NAME;
}

const juce::String DorvelHostApplication::getApplicationVersion()
{
    return FENLOW_APPLICATION_VERSION;
}

bool DorvelHostApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void DorvelHostApplication::initialise (const juce::String&)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&defaultLookAndFeel);
   #if JUCE_LINUX
    if (auto* display = XEventQueueWaker::getFrameworkDisplay())
    {
        xEventQueueWaker = std::make_unique<XEventQueueWaker> (display);
        detectableKeyRepeat = std::make_unique<DetectableKeyRepeat> (display);
    }
   #endif
    // Before the window: its first start may hold the device dialog open, and a termination
    // request then ends that as any other quit.
    terminationRequest = std::make_unique<TerminationRequest> ([this]
    {
        quitRequestedBySignal = true;
        systemRequestedQuit();
    });
    supervisedLife = std::make_unique<SupervisedLife> (handOver);
    hostWindow = std::make_unique<HostMainWindow> (HostConstants::instrumentCheckTimeoutMs, supervisedLife.get());
}

void DorvelHostApplication::shutdown()
{
    terminationRequest.reset();

    // The pointer is emptied before the window is deleted, so nothing reaches a half-deleted window.
    if (auto window = std::move (hostWindow))
        window.reset();

    supervisedLife.reset();

   #if JUCE_LINUX
    detectableKeyRepeat.reset();
    xEventQueueWaker.reset();
   #endif

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void DorvelHostApplication::anotherInstanceStarted (const juce::String&)
{
}

void DorvelHostApplication::systemRequestedQuit()
{
    if (supervisedLife != nullptr)
        supervisedLife->quitting();

    // The instrument goes while the message loop still runs (see releaseInstrument); the rest
    // goes after the loop has ended, in shutdown. Releasing serves messages in a loop of its own,
    // which is safe from a click but not from inside a framework message: from a modal dialog's
    // loop, or from the timer that takes a termination signal, it was seen to leave the host
    // running (the quit never ended the main loop). Then the instrument goes in shutdown, as before.
    if (hostWindow != nullptr && ! quitRequestedBySignal
        && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        hostWindow->getContent().releaseInstrument();

    juce::JUCEApplicationBase::quit();
}
