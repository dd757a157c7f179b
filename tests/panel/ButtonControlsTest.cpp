/*
 * Drives two small panel buttons with injected mouse and keys and compares what they write. The
 * push button is tied to a recording parameter and a recording float, which log writes so that
 * short pulses can be checked afterwards. The browse button asks a scripted dialog for a file name
 * through the document container it watches. Both tests share a fixture that builds the panel and
 * checks on the way out that no window is left.
 */
#include "panel/CMyBrowseButton2.h"
#include "panel/CMyButton.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "ScriptedDocument.h"
#include "gui/PanelView.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The momentary push button over a value and the file-browse button.

namespace
{
// A value seen through the facade; records every normalised write.
class PressedParameter : public generic_parameter
{
public:
    float GetNormalised() override { return normalised; }
    void SetNormalised(float x) override
    {
        // Logged before it is stored and announced, so a watcher that writes again from the
        // notification would appear later in the list.
        writes.push_back(x);
        normalised = x;
        NotifyValueChanged();
    }
    bool KeepsPerPatchValues() override { return false; }
    std::wstring GetValueText() override { return {}; }
    void SetValueFromText(const std::wstring&) override {}
    std::wstring GetName() override { return L"Trigger"; }
    void SetName(const std::wstring&) override {}
    int32_t GetDatatype() override { return 3; }
    std::wstring GetEnumList() override { return {}; }
    std::wstring GetHint() override { return {}; }

    float normalised = 0.5f;
    std::vector<float> writes;
};

class RecordedFloat : public variable<float, MetaData_ranged<float>>
{
public:
    // Logs a write that comes from a control and then hands it to the base class, so the variable
    // still behaves as usual.
    void SetFromControl(const float& value, generic_control* control) override
    {
        written.push_back(value);
        variable<float, MetaData_ranged<float>>::SetFromControl(value, control);
    }
    std::vector<float> written;
};

using scripted_document::DialogHost;
using scripted_document::DocumentContainer;

class ButtonControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = Window::CreateTopLevel({60, 30}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 60, 30});
        view->SetRect({0, 0, 60, 30});
    }
    void TearDown() override
    {
        ::SetFocus(nullptr);
        root->Hide();
        root.reset();
        Window::Destroy(host);
        EXPECT_EQ(Window::LiveCount(), 0u);
    }
    template<class T>
    T* Place(T* control, const CRect& rect)
    {
        control->SetFlags(kVisUserWidth | kVisUserHeight, true);
        view->AddChild(control);
        control->SetRect(rect);
        return control;
    }

    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
};
} // namespace

TEST_F(ButtonControls, PlainButtonHoldsItsValueAtOneOnlyWhilePressed)
{
    PressedParameter value;
    RecordedFloat position;
    auto* button = Place(new CMyButton, {4, 4, 24, 19});
    button->Watch(&value);
    button->Position().Attach(&position);
    EXPECT_EQ(button->GetFlags() & CMyButton::kFlags, CMyButton::kFlags);
    EXPECT_EQ(button->Measure(100, 100), (CSize{20, 15})) << "no caption";
    root->Show();
    host->PaintPending();
    EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(host), "plain_button"));
    EXPECT_TRUE(value.writes.empty()) << "showing follows nothing";

    WindowScript::MouseDown(host, 10, 10);
    EXPECT_TRUE(button->IsPushed());
    // Released outside it is still a release.
    WindowScript::MouseUp(host, 50, 25);
    EXPECT_FALSE(button->IsPushed());
    // The space bar presses it as the mouse does.
    typed_keys::Down(VK_SPACE);
    typed_keys::Up(VK_SPACE);
    // The first 1 and 0 come from the mouse, the second pair from the space bar. The parameter and
    // the position pin must each get the full list, without a repeated write.
    const std::vector<float> pulses = {1.0f, 0.0f, 1.0f, 0.0f};
    EXPECT_EQ(value.writes, pulses);
    EXPECT_EQ(position.written, pulses);
}

TEST_F(ButtonControls, BrowseButtonOffersTheFileAndTakesTheAcceptedChoice)
{
    DialogHost dialogs;
    scripted_document::Document document(&dialogs);
    DocumentContainer container(&document);
    auto* browse = Place(new CMyBrowseButton2, {30, 4, 51, 25});
    browse->WatchOwner(&container);
    browse->m_fileName.SetValueFromText(L"old.wav");
    browse->m_extension.SetValueFromText(L"wav");
    EXPECT_EQ(browse->Measure(100, 100), (CSize{20, 20}));
    // The button reaches the dialog host from its container by way of the document, so that chain
    // has to be in place before the first click.
    EXPECT_EQ(browse->FindDocumentHost(), &dialogs);
    root->Show();
    host->PaintPending();
    EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(host), "browse_button"));

    struct Case
    {
        std::wstring answer;
        std::wstring after;
    };
    const Case cases[] = {{L"", L"old.wav"}, {L"new.wav", L"new.wav"}};
    for (const Case& c : cases)
    {
        // Set before the click, because the dialog is answered while the click is handled. The
        // first answer leaves old.wav in place, the second replaces it.
        dialogs.answer = c.answer;
        WindowScript::MouseDown(host, 40, 14);
        WindowScript::MouseUp(host, 40, 14);
        EXPECT_EQ(browse->m_fileName.GetValue(), c.after);
    }
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_TRUE(dialogs.asked[0].forReading);
    EXPECT_EQ(dialogs.asked[0].extension, L"wav");
    EXPECT_EQ(dialogs.asked[0].offered, L"old.wav");

    // A press released outside is no click.
    WindowScript::MouseDown(host, 40, 14);
    WindowScript::MouseUp(host, 5, 5);
    EXPECT_EQ(dialogs.asked.size(), 2u);
    root->Hide();
    // The dialogs, document and container are locals and end with the test, before TearDown
    // deletes the panel. The button watches that container, so it must go first; taking it out of
    // the view before the delete keeps the view from holding a dead pointer.
    view->RemoveChild(browse);
    delete browse;
}
