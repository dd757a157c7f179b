/*
 * Feeds text to the console control through its message entry point, then checks which lines it
 * keeps, which redraw notifications it sends and what it paints. Print packs a string into bytes
 * in memory, wraps them in an input stream and passes them to OnMessage under the id 'prnt'; Shown
 * copies the kept lines out for comparison. The last test also builds the control's panel contents
 * in a window and captures the picture. It adds a skin to the shared SkinManager first and deletes
 * all skins at the end.
 */
#include "panel/Ctl_tty.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "core/FourCC.h"
#include "document/DocumentTestSupport.h"
#include "engine/queues/my_output_stream.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

// The console of the "Monitor" and "MIDI Monitor" modules: the last lines printed by the DSP side.

using namespace doctest_types;

namespace
{
// The bytes of one "prnt" message: a count of UTF-16 units and the units.
class PrintBytes : public my_output_stream
{
public:
    void Write(const void* data, int32_t count) override
    {
        const auto* b = static_cast<const uint8_t*>(data);
        // Appends, so a string written in several calls stays whole and in order.
        bytes.insert(bytes.end(), b, b + count);
    }
    std::vector<uint8_t> bytes;
};

void Print(Ctl_tty& console, const std::wstring& text)
{
    PrintBytes message;
    message.WriteWString(text);
    BytesInputStream stream(message.bytes);
    console.OnMessage(MakeFourCC('p', 'r', 'n', 't'), stream);
}

std::vector<std::wstring> Shown(const Ctl_tty& console)
{
    return {console.Lines().begin(), console.Lines().end()};
}

struct RedrawCounter : Notifiable
{
    // Counts code 28 alone and passes every notification on, so the base class still does its own
    // handling.
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        redraws += code == 28 ? 1 : 0;
        Notifiable::OnNotify(source, code, arg);
    }
    int redraws = 0;
};
} // namespace

TEST(ConsoleModule, EachLineOfAPrintedTextBecomesALine)
{
    using Lines = std::vector<std::wstring>;
    // A line feed at the end closes a line without opening an empty one: "a\n" gives one line,
    // "\n" alone gives one empty line and "" gives none. In "a\n<CLS>\nb" the tag removes the "a"
    // added before it by the same message, so only "b" remains.
    const struct
    {
        const wchar_t* text;
        Lines shown;
    } cases[] = {
        {L"a\nb", {L"a", L"b"}},
        {L"a\n", {L"a"}},
        {L"abc", {L"abc"}},
        {L"\n", {L""}},
        {L"", {}},
        {L"x\n\ny", {L"x", L"", L"y"}},
        {L"<CLS>", {}},
        {L"<note>\nkept", {L"kept"}},
        {L"a\n<CLS>\nb", {L"b"}},
    };
    for (const auto& c : cases)
    {
        Ctl_tty console;
        Print(console, c.text);
        // The failure text narrows wide characters one by one, which loses nothing because the
        // table is plain ASCII.
        EXPECT_EQ(Shown(console), c.shown)
            << "\"" << std::string(c.text, c.text + std::wcslen(c.text)) << "\"";
    }
}

TEST(ConsoleModule, ShowsTheLastSevenLinesAndClearsOnCls)
{
    Ctl_tty console;
    RedrawCounter counter;
    // The cast selects the watcher list of the CDocOb base; the removal below names the same base
    // to reach the same list.
    static_cast<CDocOb&>(console).AddWatcher(&counter);
    for (int i = 1; i <= 9; ++i)
    {
        Print(console, L"line " + std::to_wstring(i));
    }
    EXPECT_EQ(Shown(console), (std::vector<std::wstring>{L"line 3", L"line 4", L"line 5", L"line 6",
                                                         L"line 7", L"line 8", L"line 9"}));
    EXPECT_EQ(counter.redraws, 9) << "every message redraws";
    Print(console, L"<other>");
    EXPECT_EQ(console.Lines().size(), 7u) << "a line beginning with '<' is dropped";
    Print(console, L"<CLS>");
    EXPECT_TRUE(console.Lines().empty());
    static_cast<CDocOb&>(console).RemoveWatcher(&counter);

    // Other messages are the module's.
    PrintBytes other;
    other.WriteWString(L"ignored");
    BytesInputStream stream(other.bytes);
    // The payload is a well-formed string, so only the message id can be the reason that nothing
    // is added.
    console.OnMessage(MakeFourCC('x', 'x', 'x', 'x'), stream);
    EXPECT_TRUE(console.Lines().empty());
    EXPECT_EQ(console.GetPreferredSize(), (CSize{200, 100}));
}

TEST(ConsoleModule, MidiMonitorPanelShowsTheLastLines)
{
    EnsureTypes();
    auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
    skin->SetName(L"default");
    skin->AddFont(std::make_unique<SkinFontInfo>(L"tty", L"Courier New", 11, RGB(0, 255, 0)));
    SkinManager::Instance().AddSkin(std::move(skin));
    Module_Info* type = ModuleRegistry::Instance().Find(L"MIDI Monitor");
    ASSERT_NE(type, nullptr);
    Ctl_tty console(type);

    // The inner block makes root go out of scope before its host window is destroyed.
    Window* host = Window::CreateTopLevel({200, 100}, nullptr);
    {
        PanelRoot root(host);
        auto* view = new CMyView;
        root.AddOwnedChild(view);
        root.SetRect({0, 0, 200, 100});
        view->SetRect({0, 0, 200, 100});
        console.BuildPanelContents(view, 0);
        ASSERT_EQ(view->Children().size(), 1u);
        CVisualOb* area = view->Children()[0];
        EXPECT_EQ(area->Measure(400, 400), (CSize{200, 100}));
        root.Show();
        area->SetRect({0, 0, 200, 100});
        // Printed after the panel is shown, so the picture depends on the console updating a live
        // view. The numbers run from 60 to 68, and the seven lines kept are 62 to 68.
        for (int i = 1; i <= 9; ++i)
        {
            Print(console, L"Note On  ch 1  " + std::to_wstring(59 + i));
        }
        const WindowScript::Image picture = WindowScript::Capture(host);
        EXPECT_TRUE(reference_image::Matches(picture, "console_last_lines", 0.03));
        // Seven lines 12 pixels apart: nothing is drawn below the seventh.
        for (int32_t y = 84; y < 100; ++y)
        {
            for (int32_t x = 0; x < 200; ++x)
            {
                ASSERT_EQ(picture.At(x, y), 0u) << x << "," << y;
            }
        }
        root.Hide();
    }
    Window::Destroy(host);
    SkinManager::Instance().DeleteAll();
}
