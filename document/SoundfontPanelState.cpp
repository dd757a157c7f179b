/*
 * Turns a "File Name" text into a loaded bank and 16 channel selections, and turns those back into
 * text. SetFileNameText splits the text, loads the file if it is another one, applies the
 * selections and then publishes the bank. Menu choices change the current channel's entry and the
 * panel's bank together, and publish only the selections. The panel's bank stays on this side, and
 * the audio side gets a copy. While no bank is loaded, applying a text and choosing a bank or
 * patch do nothing.
 */
#include "document/SoundfontPanelState.h"

#include "core/RiffChunkReader.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace
{
// The reader's reasons are ASCII apart from names taken from the file, whose bytes are read as Latin-1.
std::wstring LatinText(const std::string& text)
{
    std::wstring wide;
    // The cast keeps a byte above 127 from being sign-extended where char is signed: byte 0xE9
    // becomes U+00E9, not U+FFE9.
    for (char c : text)
        wide += wchar_t(uint8_t(c));
    return wide;
}

std::wstring RightAligned3(int value)
{
    // Banks 0 to 255 and programs -1 to 127 all fit in three characters, so the fields keep their
    // fixed positions: 5 becomes two spaces and "5", -1 becomes " -1".
    std::wstring text = std::to_wstring(value);
    while (text.size() < 3)
        text.insert(text.begin(), L' ');
    return text;
}

// The number in the 3 characters at position p: spaces, then an optional '-', then digits. False when
// the field runs past the text or holds anything else.
bool NumberAt(const std::wstring& text, size_t p, int& number)
{
    // The first test must come first: the sizes are unsigned, so with p past the end the
    // subtraction would wrap to a huge number and pass.
    if (p > text.size() || text.size() - p < 3)
        return false;
    size_t i = p;
    while (i < p + 3 && text[i] == L' ')
        ++i;
    int sign = 1;
    if (i < p + 3 && text[i] == L'-')
    {
        sign = -1;
        ++i;
    }
    // The field ran out before a digit: three spaces, or a '-' in the last place.
    if (i == p + 3)
        return false;
    int value = 0;
    for (; i < p + 3; ++i)
    {
        if (!std::iswdigit(text[i]))
            return false;
        value = value * 10 + (text[i] - L'0');
    }
    number = sign * value;
    return true;
}

constexpr int kNoBank = 255;

// The 16 channels of a stored selection text. A damaged text (a field past the end or not a number, a
// channel without its comma, a bank or program out of range) gives false and leaves `out` alone.
bool ParseSelections(const std::wstring& text, ChannelSelection (&out)[16])
{
    ChannelSelection parsed[16];
    // Position 0 is the leading comma. In ",  0   5 1," the bank is at 1 to 3, the program at 5 to
    // 7, the flag at 9 and the closing comma at 10, so the next channel starts at 11.
    size_t p = 1;
    uint8_t enabled = 1;
    for (ChannelSelection& s : parsed)
    {
        int bank = 0, program = 0;
        if (!NumberAt(text, p, bank) || !NumberAt(text, p + 4, program))
            return false;
        // Bank 255 is a channel that selects nothing, as the oscillator stores its unused channels.
        if ((bank < 0 || bank > 128) && bank != kNoBank)
            return false;
        if (program < -1 || program > 127)
            return false;
        const size_t comma = text.find(L',', p);
        if (comma == std::wstring::npos)
            return false;
        // A channel without its flag keeps the previous channel's.
        if (comma >= p + 8 && p + 8 < text.size())
            enabled = text[p + 8] != L'0' ? 1 : 0;
        s.bank = uint8_t(bank);
        s.program = int8_t(program);
        s.enabled = enabled;
        p = comma + 1;
    }
    std::copy(std::begin(parsed), std::end(parsed), std::begin(out));
    return true;
}
} // namespace

SoundfontPanelState::SoundfontPanelState(std::shared_ptr<SoundfontBankChannel> channel, bool multiChannel,
                                         FileOpener opener)
    : channel(std::move(channel)), multiChannel(multiChannel), opener(std::move(opener))
{
}

// The first comma ends the path. The selection keeps that comma, which is why ParseSelections
// starts at position 1; a text without a comma is all path.
void SoundfontPanelState::SplitFileName(const std::wstring& text, std::wstring& path, std::wstring& selection)
{
    const size_t comma = text.find(L',');
    path = text.substr(0, comma);
    selection = comma == std::wstring::npos ? std::wstring() : text.substr(comma);
}

// An empty path answers true and leaves the loaded file and the selections as they are.
bool SoundfontPanelState::SetFileNameText(const std::wstring& text, std::wstring& message)
{
    std::wstring path, selection;
    SplitFileName(text, path, selection);
    if (path.empty())
        return true;
    const bool loaded = LoadSoundfont(path, message);
    if (!loaded)
        return false;
    // After a fresh load the stored text is "x". A selection part is empty or starts with a comma,
    // so it always differs and the new bank is published. The same file with the same selection
    // publishes nothing.
    const std::wstring before = storedSelectionText;
    ApplySelectionText(selection);
    if (storedSelectionText != before)
        PublishBank();
    return true;
}

std::wstring SoundfontPanelState::FileNameText() const
{
    if (loadedFileName.empty())
        return std::wstring();
    return loadedFileName + SelectionText();
}

// Success publishes nothing yet, because the new bank still lacks its selections; SetFileNameText
// does so once they are applied. Naming the loaded path again does not reread the file. A failure
// leaves no bank and no file name.
bool SoundfontPanelState::LoadSoundfont(const std::wstring& path, std::wstring& message)
{
    if (path == loadedFileName && bank)
        return true;
    loadedFileName.clear();
    storedSelectionText = L"x"; // the next apply always runs
    bank.reset();
    std::unique_ptr<ByteSource> source = opener ? opener(path) : nullptr;
    std::shared_ptr<const SoundfontFile> file;
    std::string reason;
    if (source == nullptr || SoundfontFile::Read(*source, file, reason) != 0)
    {
        message = L"Can't load file: " + path;
        if (source != nullptr)
        {
            message += L". This is not a valid SoundFont file (" + LatinText(reason) + L")";
        }
        PublishBank(); // the DSP side gives up the bank it played
        return false;
    }
    if (!file->Damage().empty())
    {
        message = L"The SoundFont file " + path + L" is damaged (" + LatinText(file->Damage()) +
                  L"); what it reaches plays silence";
    }
    loadedFileName = path;
    bank = std::make_unique<SoundfontBank>(file);
    return true;
}

void SoundfontPanelState::ApplySelectionText(const std::wstring& text)
{
    if (!bank || text == storedSelectionText)
        return;
    // A complete text has 16 * 10 + 1 = 161 characters. One without the flags and the spaces
    // before them has 16 * 8 + 1 = 129 and still passes the length test.
    storedSelectionText = text;
    // A short or damaged text gives the defaults a path alone gives.
    const bool full = text.size() > 127 && ParseSelections(text, selections);
    if (!full)
    {
        for (ChannelSelection& s : selections)
            s = {0, 0, 1};
    }
    // A single-channel module takes only the first entry of the text into its bank.
    for (int ch = 0; ch < (multiChannel ? 16 : 1); ++ch)
        ApplyToBank(ch);
    if (!full)
    {
        // Index 9 is MIDI channel 10, the drum channel by General MIDI convention, and bank 128 is
        // the SoundFont percussion bank.
        bank->SetChannelBank(9, 128);
        for (int ch = 0; ch < 16; ++ch)
        {
            // The bank's own values are read back so that the panel and the stored selections
            // agree with it, channel 9 included.
            selections[ch].bank = bank->Selection(ch).bank;
            selections[ch].program = bank->Selection(ch).program;
        }
    }
    PublishSelections();
}

void SoundfontPanelState::ApplyToBank(int ch)
{
    bank->SetChannelBank(ch, selections[ch].bank);
    bank->SetChannelProgram(ch, selections[ch].program);
    bank->SetEnabled(ch, selections[ch].enabled != 0);
}

std::wstring SoundfontPanelState::SelectionText() const
{
    std::wstring text;
    for (const ChannelSelection& s : selections)
        text +=
            L"," + RightAligned3(s.bank) + L" " + RightAligned3(s.program) + L" " + (s.enabled ? L"1" : L"0");
    return text + L",";
}

std::wstring SoundfontPanelState::SaveSelectionText()
{
    storedSelectionText = SelectionText();
    return storedSelectionText;
}

bool SoundfontPanelState::ChooseBank(int value)
{
    if (!bank || value < 0 || value > 128)
        return false;
    ChannelSelection& s = selections[currentChannel];
    if (s.bank != value)
    {
        s.bank = uint8_t(value);
        bank->SetChannelBank(currentChannel, value);
    }
    // The new bank may have nothing playable under the channel's program. If it has no playable
    // program at all, the answer is negative and the program stays.
    if (bank->CheckPreset(value, s.program) != 0)
    {
        const int first = bank->FirstPlayableProgram(value);
        if (first >= 0)
            ChoosePatch(first);
    }
    PublishSelections();
    return true;
}

bool SoundfontPanelState::ChoosePatch(int value)
{
    if (!bank || value < 0 || value > 127)
        return false;
    ChannelSelection& s = selections[currentChannel];
    if (s.program != value)
    {
        s.program = int8_t(value);
        bank->SetChannelProgram(currentChannel, value);
    }
    PublishSelections();
    return true;
}

void SoundfontPanelState::ChooseChannel(int ch)
{
    if (multiChannel && ch >= 0 && ch < 16)
        currentChannel = ch;
    // Runs for a refused channel too, and then stores the unchanged one again.
    if (channel)
        channel->currentChannel.store(currentChannel);
}

void SoundfontPanelState::SetEnabled(int ch, bool enabled)
{
    selections[ch & 15].enabled = enabled ? 1 : 0;
    if (bank)
        bank->SetEnabled(ch, enabled);
    PublishSelections();
}

void SoundfontPanelState::Unload()
{
    bank.reset();
    loadedFileName.clear();
    storedSelectionText.clear();
    PublishBank();
}

void SoundfontPanelState::PublishSelections()
{
    if (!channel)
        return;
    for (int ch = 0; ch < 16; ++ch)
        channel->selections[ch].store(SoundfontBankChannel::Pack(selections[ch]));
    // A change made as a consequence of another carries that one's stamp; an origin of 0 gets a
    // new stamp.
    const uint32_t origin = SharedProgramValues::Consequences::Origin();
    channel->selectionsOrigin.store(origin != 0 ? origin : SharedProgramValues::NextStamp(),
                                    std::memory_order_release);
    channel->currentChannel.store(currentChannel);
    // Raised last, so that a reader who sees the new count with acquire ordering also sees the
    // words, origin and channel stored before it.
    channel->selectionsPublished.fetch_add(1, std::memory_order_acq_rel);
}

void SoundfontPanelState::PublishBank()
{
    ++publications;
    if (!channel)
        return;
    PublishSelections();
    // The audio side gets its own copy, so later menu choices here never touch the bank it plays.
    // A null bank tells it to give up the old one.
    channel->Publish(bank ? std::make_unique<SoundfontBank>(*bank) : nullptr);
}
