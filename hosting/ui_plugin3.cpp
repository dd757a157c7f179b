#include "hosting/ui_plugin3.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info3.h"
#include "core/StringHelpers.h"
#include "document/CUG.h"
#include "document/CUG2.h"
#include "document/IKvDocument.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/Notifier.h"
#include "gui/Skins.h"
#include "hosting/ModuleDrawing.h"
#include "hosting/ModuleText.h"
#include "hosting/ug_plugin3.h"
#include "hosting/ui_plugin3_hwnd.h"
#include "platform/gfx/Gdi.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
CRect RectOf(const gmpi::MpRect& r)
{
    return CRect{r.left, r.top, r.right, r.bottom};
}

IKvDocument* DocumentOf(const CUG* module)
{
    return module != nullptr ? module->GetDocument() : nullptr;
}
} // namespace

// ------------------------------------------------------------------------------------ shared host

Sdk3GuiHostBase::~Sdk3GuiHostBase()
{
    ReleaseInterface(m_userInterface);
}

CUG* Sdk3GuiHostBase::OwnerModule()
{
    return dynamic_cast<CUG*>(Visual().GetOwner());
}

void Sdk3GuiHostBase::WatchOwnerModule()
{
    CVisualOb& visual = Visual();
    if (visual.GetOwnerSource() == nullptr)
    {
        if (auto* module = dynamic_cast<CUG2*>(visual.GetOwner()))
        {
            visual.WatchOwner(module);
        }
    }
}

bool Sdk3GuiHostBase::OnOwnerNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code != kNotifySdkMessage || source == nullptr || source != Visual().GetOwnerSource())
    {
        return false;
    }
    const auto* notice = reinterpret_cast<const SdkMessageNotice*>(arg);
    if (notice != nullptr && m_userInterface != nullptr)
    {
        m_userInterface->ReceiveAudioMessage(notice->id, notice->size, notice->data);
    }
    return true;
}

void Sdk3GuiHostBase::BuildModuleMenu(IContextMenuBuilder& builder)
{
    if (m_userInterface == nullptr)
    {
        return;
    }
    m_menuBuilder = &builder;
    m_userInterface->BuildContextMenu();
    m_menuBuilder = nullptr;
}

bool Sdk3GuiHostBase::RunModuleMenuCommand(int32_t id)
{
    if (id < kFirstModuleMenuCommand || id > kLastModuleMenuCommand)
    {
        return false;
    }
    if (m_userInterface != nullptr)
    {
        m_userInterface->ContextMenuCommand(id - kFirstModuleMenuCommand);
    }
    return true;
}

void Sdk3GuiHostBase::OnGuiPinChanged(int32_t index, int32_t voice)
{
    IGuiPin* pin = FindPin(index);
    if (pin == nullptr || m_userInterface == nullptr || !IsGuiPinVoice(voice))
    {
        return;
    }
    void* data = nullptr;
    int32_t size = 0;
    pin->GetValueRaw(&data, &size, voice);
    const std::unique_ptr<uint8_t[]> copy(static_cast<uint8_t*>(data));
    m_userInterface->ReceivePinValue(index, voice, size, copy.get());
    m_userInterface->ReceivePinNotify(index, voice);
}

int32_t Sdk3GuiHostBase::CheckPinDeclaration(int32_t pinId, int32_t datatype)
{
    const InterfaceObject* pin = nullptr;
    if (m_moduleType != nullptr)
    {
        const auto& pins = m_moduleType->GuiPinMap();
        const auto found = pins.find(pinId);
        pin = found != pins.end() ? found->second : nullptr;
    }
    if (pin != nullptr && pin->GetDatatype() == datatype)
    {
        return gmpi::kResultOk;
    }
    AfxMessageBox(PinDeclarationMismatchText(m_moduleType ? m_moduleType->GetName() : std::wstring(), pinId),
                  MB_ICONERROR);
    return gmpi::kResultFail;
}

// ------------------------------------------------------------------------------------ composited host

ui_plugin3::ui_plugin3(Module_Info3_base* moduleType) : Sdk3GuiHostBase(moduleType)
{
    SetFlags(kVisUserWidth | kVisFillWidth | kVisUserHeight | kVisFillHeight, true);
}

ui_plugin3::~ui_plugin3()
{
    ReleaseInterface(m_graphics);
}

void ui_plugin3::QueryPluginInterfaces(gmpi::IMpUnknown* object)
{
    if (object == nullptr)
    {
        return;
    }
    ReleaseInterface(m_graphics);
    ReleaseInterface(m_userInterface);
    m_userInterface = Ask<gmpi::IMpUserInterface>(object, gmpi::kIidUserInterface);
    m_graphics = Ask<gmpi::IKvGraphicsComposited>(object, gmpi::kIidKvGraphicsComposited);
}

void* ui_plugin3::GraphicsHostFace(const gmpi::InterfaceId& iid)
{
    return iid == gmpi::kIidKvGraphicsHostComposited
               ? static_cast<gmpi::IKvGraphicsHostComposited*>(&m_graphicsHost)
               : nullptr;
}

void ui_plugin3::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (!OnOwnerNotify(source, code, arg))
    {
        CPaintObject::OnNotify(source, code, arg);
    }
}

void ui_plugin3::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CPaintObject::AddContextMenuItems(builder, x, y);
    BuildModuleMenu(builder);
}

void ui_plugin3::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    if (!RunModuleMenuCommand(id))
    {
        CPaintObject::OnContextMenuCommand(id, x, y);
    }
}

void ui_plugin3::Show()
{
    WatchOwnerModule();
    CPaintObject::Show();
    if (m_userInterface != nullptr)
    {
        m_userInterface->Activate();
    }
    if (m_graphics != nullptr)
    {
        m_graphics->Shown();
    }
}

void ui_plugin3::Hide()
{
    CPaintObject::Hide();
    if (m_graphics != nullptr)
    {
        m_graphics->Hidden();
    }
}

void ui_plugin3::SetRect(const CRect& rect)
{
    CPaintObject::SetRect(rect);
    if (m_graphics != nullptr)
    {
        const CRect r = GetRect();
        m_graphics->Arrange(r.top, r.bottom, r.left, r.right);
    }
}

CSize ui_plugin3::Measure(int32_t maxWidth, int32_t maxHeight)
{
    gmpi::MpSize size{0, 0};
    if (m_graphics == nullptr || m_graphics->Measure(maxWidth, maxHeight, &size) != gmpi::kResultOk)
    {
        return ClampMeasuredSize(0, 0, 0, 0, 0, 0);
    }
    const int32_t width = std::max(0, size.width);
    const int32_t height = std::max(0, size.height);
    return ClampMeasuredSize(width, height, width, height, width, height);
}

void ui_plugin3::OnPaint(CDC& dc)
{
    if (m_graphics == nullptr)
    {
        return;
    }
    // The module paints within its own rectangle, whatever it draws.
    dc.SaveDC();
    dc.IntersectClipRect(GetClientRect());
    ModuleDrawingContext context(dc);
    m_graphics->Paint(context.Handle());
    dc.RestoreDC(-1);
}

void ui_plugin3::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    if (m_graphics != nullptr)
    {
        m_graphics->PointerDown(int32_t(flags), x, y);
    }
}

void ui_plugin3::OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    if (m_graphics != nullptr)
    {
        m_graphics->PointerUp(int32_t(flags), x, y);
    }
}

void ui_plugin3::OnMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    if (m_graphics != nullptr)
    {
        m_graphics->PointerMove(int32_t(flags), x, y);
    }
}

// ------------------------------------------------------------------------------------ host face

int32_t Sdk3GuiHostBase::QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface)
{
    if (returnInterface == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnInterface = nullptr;
    if (iid == nullptr)
    {
        return gmpi::kResultNoInterface;
    }
    if (*iid == gmpi::kIidUnknown || *iid == gmpi::kIidUserInterfaceHost)
    {
        *returnInterface = static_cast<gmpi::IMpUserInterfaceHost*>(this);
        return gmpi::kResultOk;
    }
    *returnInterface = GraphicsHostFace(*iid);
    return *returnInterface != nullptr ? gmpi::kResultOk : gmpi::kResultNoInterface;
}

int32_t Sdk3GuiHostBase::SetPinValue(int32_t pinId, int32_t size, const void* value, int32_t voice)
{
    IGuiPin* pin = FindPin(pinId);
    if (pin == nullptr || !IsGuiPinVoice(voice) || size < 0 || (size > 0 && value == nullptr))
    {
        return gmpi::kResultFail;
    }
    pin->SetValueRaw(value, size, voice);
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::SendAudioMessage(int32_t messageId, int32_t size, const void* bytes)
{
    if (size < 0 || (size > 0 && bytes == nullptr))
    {
        return gmpi::kResultFail;
    }
    CUG* module = OwnerModule();
    IKvDocument* document = DocumentOf(module);
    IDocumentHost* host = document != nullptr ? document->GetHost() : nullptr;
    // Without a running engine there is nobody to hear it: dropped, as the module expects.
    if (host == nullptr || !host->IsDspRunning())
    {
        return gmpi::kResultOk;
    }
    std::vector<uint8_t> payload(8 + size_t(size));
    std::memcpy(payload.data(), &messageId, 4);
    std::memcpy(payload.data() + 4, &size, 4);
    if (size > 0)
    {
        std::memcpy(payload.data() + 8, bytes, size_t(size));
    }
    host->SendToDsp(module->Handle(), QueueMessageId::sdk, payload);
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::GetHandle(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    const CUG* module = OwnerModule();
    *returnValue = module != nullptr ? module->Handle() : -1;
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::GetHostName(int32_t bufferSize, gmpi::MpChar* buffer)
{
    return WriteModuleText(std::u16string(u"Korvane"), bufferSize, buffer);
}

int32_t Sdk3GuiHostBase::GetHostVersion(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = kModuleHostVersion;
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::GetZero(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = 0;
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::FindFile(const gmpi::MpChar* fileName, int32_t bufferSize, gmpi::MpChar* buffer)
{
    IKvDocument* document = DocumentOf(OwnerModule());
    IDocumentHost* host = document != nullptr ? document->GetHost() : nullptr;
    const std::wstring name = ReadModuleText(fileName);
    return WriteModuleText(host != nullptr ? host->ResolveFilePath(name, L"") : std::wstring(), bufferSize,
                           buffer);
}

int32_t Sdk3GuiHostBase::AddContextMenuItem(const gmpi::MpChar* text, int32_t index)
{
    // Only while the menu is built, and only ids the module's range holds.
    if (m_menuBuilder == nullptr || index < 0 || index > kLastModuleMenuCommand - kFirstModuleMenuCommand)
    {
        return gmpi::kResultFail;
    }
    m_menuBuilder->AddItem(&Visual(), kFirstModuleMenuCommand + index, ReadModuleText(text), 100, kMenuPlain);
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::GetPinCount(int32_t* returnCount)
{
    if (returnCount == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnCount = int32_t(PinCount());
    return gmpi::kResultOk;
}

int32_t Sdk3GuiHostBase::OpenDataFile(const gmpi::MpChar* fileName, gmpi::IProtectedFile** returnFile)
{
    if (returnFile == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnFile = nullptr;
    IKvDocument* document = DocumentOf(OwnerModule());
    IDocumentHost* host = document != nullptr ? document->GetHost() : nullptr;
    std::unique_ptr<CFile> file(host != nullptr ? host->OpenDataFile(ReadModuleText(fileName), L"",
                                                                     CFile::modeRead | CFile::typeBinary)
                                                : nullptr);
    if (!file)
    {
        return gmpi::kResultFail;
    }
    *returnFile = MakeProtectedFile(std::move(file));
    return gmpi::kResultOk;
}

// ------------------------------------------------------------------------------------ graphics host face

int32_t ui_plugin3::CompositedHostFace::SetCapture()
{
    m_outer.CPaintObject::SetCapture();
    return gmpi::kResultOk;
}

int32_t ui_plugin3::CompositedHostFace::GetCapture(int32_t* returnValue)
{
    if (returnValue == nullptr)
    {
        return gmpi::kResultFail;
    }
    *returnValue = CVisualOb::GetCapture() == &m_outer ? 1 : 0;
    return gmpi::kResultOk;
}

int32_t ui_plugin3::CompositedHostFace::ReleaseCapture()
{
    if (CVisualOb::GetCapture() == &m_outer)
    {
        CVisualOb::ReleaseCapture();
    }
    return gmpi::kResultOk;
}

int32_t ui_plugin3::CompositedHostFace::InvalidateRect(const gmpi::MpRect* rect)
{
    m_outer.CPaintObject::InvalidateRect(rect != nullptr ? RectOf(*rect) : m_outer.GetClientRect());
    return gmpi::kResultOk;
}

int32_t ui_plugin3::CompositedHostFace::ToScreen(gmpi::MpPoint* point)
{
    if (point == nullptr)
    {
        return gmpi::kResultFail;
    }
    const CPoint screen = m_outer.CPaintObject::ToScreen(point->x, point->y);
    point->x = screen.x;
    point->y = screen.y;
    return gmpi::kResultOk;
}

int32_t ui_plugin3::CompositedHostFace::GetFontInfo(const gmpi::MpChar* category,
                                                    gmpi::MpFontInfo* returnInfo, void** returnFont)
{
    return GetSkinFontInfo(m_outer, category, returnInfo, returnFont);
}

int32_t GetSkinFontInfo(const CVisualOb& visual, const gmpi::MpChar* category, gmpi::MpFontInfo* returnInfo,
                        void** returnFont)
{
    SkinInfo* skin = visual.GetSkin();
    SkinFontInfo* font = skin != nullptr ? skin->FindFont(ReadModuleText(category)) : nullptr;
    if (font == nullptr || returnInfo == nullptr)
    {
        return gmpi::kResultFail;
    }
    returnInfo->size = font->m_size;
    returnInfo->colour = font->m_colour;
    returnInfo->backgroundColour = font->m_background;
    returnInfo->flags = font->m_flags;
    returnInfo->averageCharacterHeight = font->GetAverageCharSize().cy;
    if (returnFont != nullptr)
    {
        *returnFont = font->GetFont();
    }
    return gmpi::kResultOk;
}

namespace
{
// A window of its own for graphics kind 1, the panel's paint for any other; visual owns the face.
Sdk3GuiHostBase* MakeGuiFace(Module_Info3_base& type, std::unique_ptr<CVisualOb>& visual)
{
    if (type.GetGraphicsApi() == 1)
    {
        auto* windowed = new ui_plugin3_hwnd(&type);
        visual.reset(windowed);
        return windowed;
    }
    auto* painted = new ui_plugin3(&type);
    visual.reset(painted);
    return painted;
}
} // namespace

// ------------------------------------------------------------------------------------ factory

CVisualOb* MakeSdk3GuiHost(Module_Info3& type, void* getFactoryEntry)
{
    if (getFactoryEntry == nullptr)
    {
        return new kvm_gui_placeholder;
    }
    auto getFactory = reinterpret_cast<MpGetFactoryFunction>(getFactoryEntry);
    void* unknown = nullptr;
    if (getFactory(&unknown) != gmpi::kResultOk || unknown == nullptr)
    {
        return nullptr;
    }
    void* made = nullptr;
    static_cast<gmpi::IMpUnknown*>(unknown)->QueryInterface(&gmpi::kIidModuleFactory, &made);
    static_cast<gmpi::IMpUnknown*>(unknown)->Release();
    auto* factory = static_cast<gmpi::IModuleFactory*>(made);
    if (factory == nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<CVisualOb> visual;
    Sdk3GuiHostBase* host = MakeGuiFace(type, visual);
    const std::u16string id = WStringToUtf16(type.GetUniqueId());
    void* object = nullptr;
    const int32_t result = factory->CreateInstance(id.c_str(), gmpi::kModuleKindGui,
                                                   static_cast<gmpi::IMpUserInterfaceHost*>(host), &object);
    factory->Release();
    if (result != gmpi::kResultOk || object == nullptr)
    {
        if (object != nullptr)
        {
            static_cast<gmpi::IMpUnknown*>(object)->Release();
        }
        AfxMessageBox(
            L"Fail to instansiate module GUI class. check RegisterPlugin() matches XML file module id",
            MB_ICONERROR);
        return nullptr;
    }
    host->QueryPluginInterfaces(static_cast<gmpi::IMpUnknown*>(object));
    static_cast<gmpi::IMpUnknown*>(object)->Release();
    return visual.release();
}

CVisualOb* MakeSdk3InternalGuiHost(Module_Info3_internal& type)
{
    if (!type.HasGui() || type.GetGuiCreate() == nullptr)
    {
        return new kvm_gui_placeholder;
    }
    std::unique_ptr<CVisualOb> visual;
    Sdk3GuiHostBase* host = MakeGuiFace(type, visual);
    gmpi::IMpUnknown* made = nullptr;
    try
    {
        made = type.GetGuiCreate()(static_cast<gmpi::IMpUserInterfaceHost*>(host));
    }
    catch (...)
    {
        made = nullptr;
    }
    if (made == nullptr)
    {
        AfxMessageBox(
            L"Fail to instansiate module GUI class. check RegisterPlugin() matches XML file module id",
            MB_ICONERROR);
        return nullptr;
    }
    // As for the audio half: the reference added here keeps a new object alive while the host asks
    // it for its faces, which then hold it.
    made->AddRef();
    host->QueryPluginInterfaces(made);
    made->Release();
    return visual.release();
}
