#pragma once

#include "modules/sources/SoundfontBank.h"
#include "modules/sources/SoundfontBankChannel.h"

#include <functional>
#include <memory>
#include <string>

class ByteSource;

// The GUI-side state of a SoundFont module's panel: the loaded file, its bank for menus and checks, the
// 16 channel selections and the text that stores all of it in the module's "File Name" value: the path,
// then per channel "," + bank and program right-aligned in 3 + " " + enabled, then a final ",".
//
// Every file change publishes a bank of its own to the audio side (which then gets notification 9);
// a selection chosen while the engine runs is published as packed words (notification 1).
class SoundfontPanelState
{
public:
    // Opens a file by path for reading (a disk file or a project's embedded file); null when it cannot.
    using FileOpener = std::function<std::unique_ptr<ByteSource>(const std::wstring& path)>;

    SoundfontPanelState(std::shared_ptr<SoundfontBankChannel> channel, bool multiChannel, FileOpener opener);

    // The whole "File Name" text changed (typed, loaded from a project or a preset). Loads the path
    // when it differs from the loaded one and applies the selection text. False when the file could not
    // be loaded; message then holds the reason. A file that loads but holds samples or references that
    // can never play is kept, and message names the damage.
    bool SetFileNameText(const std::wstring& text, std::wstring& message);
    // Path + selection text, as stored.
    std::wstring FileNameText() const;

    static void SplitFileName(const std::wstring& text, std::wstring& path, std::wstring& selection);
    std::wstring SelectionText() const;
    // The selections as they are stored now: the next "File Name" text applies only when its selection
    // part differs (a path alone, loaded again, then resets a choice made since).
    std::wstring SaveSelectionText();

    // Menu or pin choices for the current channel; values outside 0-128 (bank) or 0-127 (patch) are
    // ignored. Choosing a bank in which the channel's program has nothing playable moves to the bank's
    // first playable program. Answer true when the selection changed.
    bool ChooseBank(int bank);
    bool ChoosePatch(int program);
    void ChooseChannel(int channel);
    void SetEnabled(int channel, bool enabled);
    void Unload();

    const SoundfontBank* Bank() const { return bank.get(); }
    const ChannelSelection& Selection(int channel) const { return selections[channel & 15]; }
    int CurrentChannel() const { return currentChannel; }
    const std::wstring& LoadedFileName() const { return loadedFileName; }
    // Bumped whenever a bank (or none) is published: the DSP side is due notification 9.
    int BankPublications() const { return publications; }

private:
    bool LoadSoundfont(const std::wstring& path, std::wstring& message);
    void ApplySelectionText(const std::wstring& text);
    void PublishBank();
    void PublishSelections();
    void ApplyToBank(int channel);

    std::shared_ptr<SoundfontBankChannel> channel;
    bool multiChannel;
    FileOpener opener;
    std::unique_ptr<SoundfontBank> bank;
    ChannelSelection selections[16];
    int currentChannel = 0;
    std::wstring loadedFileName;
    std::wstring storedSelectionText;
    int publications = 0;
};
