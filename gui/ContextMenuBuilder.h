#pragma once

#include "platform/windows/Window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVisualOb;
class VisualOwner;

// Item kinds of the right-click menu.
enum ContextMenuKind : int32_t
{
    kMenuPlain = 0,
    kMenuChecked = 1,
    kMenuSubmenu = 2,
    kMenuEndSubmenu = 3,
    kMenuSeparator = 5,
};

class IContextMenuBuilder
{
public:
    virtual ~IContextMenuBuilder() = default;
    virtual int32_t Show(int32_t x, int32_t y, Window* window) = 0;
    // An item run by a visual object, with a sequential command id.
    virtual void AddItem(CVisualOb* target, int32_t id, const std::wstring& text, int32_t group,
                         int32_t kind) = 0;
    // An item run by a document object, with its id as the command id.
    virtual void AddHandlerItem(VisualOwner* handler, int32_t id, const std::wstring& text, int32_t group,
                                int32_t kind) = 0;
    // An item run by a visual object, with its id as the command id.
    virtual void AddItemWithId(CVisualOb* target, int32_t id, const std::wstring& text, int32_t group,
                               int32_t kind) = 0;
    virtual int32_t GetViewType() const = 0;
};

// The one right-click menu of the process: items are grouped, built into a popup menu with separators,
// submenus, check marks and column breaks, and the chosen command is routed back to whoever added it.
class ContextMenuBuilder : public IContextMenuBuilder
{
public:
    static constexpr int32_t kFirstSequentialId = 41301;
    static constexpr int32_t kLastSequentialId = 42300;
    static constexpr int kEntriesPerColumn = 32;

    struct Item
    {
        int32_t group = 0;
        int32_t id = 0;
        std::wstring text;
        VisualOwner* handler = nullptr;
        CVisualOb* target = nullptr;
        int32_t kind = kMenuPlain;
        bool fixedId = false;
    };

    static ContextMenuBuilder& Instance();

    int32_t Show(int32_t x, int32_t y, Window* window) override;
    void AddItem(CVisualOb* target, int32_t id, const std::wstring& text, int32_t group,
                 int32_t kind) override;
    void AddHandlerItem(VisualOwner* handler, int32_t id, const std::wstring& text, int32_t group,
                        int32_t kind) override;
    void AddItemWithId(CVisualOb* target, int32_t id, const std::wstring& text, int32_t group,
                       int32_t kind) override;
    int32_t GetViewType() const override { return m_viewType; }

    void Clear();
    void SetViewType(int32_t view) { m_viewType = view; }
    // The item index a command id stands for; -1 when none.
    int32_t FindCommand(int32_t commandId) const;
    void InvokeItem(int32_t index, int32_t x, int32_t y);
    void InvokeFixedIdItem(int32_t index, int32_t x, int32_t y);
    // Whether a command id belongs to the menu (sequential or one of the fixed-id ranges).
    static bool IsMenuCommand(int32_t commandId);

    const std::vector<Item>& Items() const { return m_items; }
    // The popup built by the last Show.
    const PopupMenu& Menu() const { return *m_menu; }

private:
    void Invoke(int32_t index, int32_t x, int32_t y, bool fixed);

    int32_t m_viewType = 256;
    std::shared_ptr<PopupMenu> m_menu = std::make_shared<PopupMenu>();
    std::vector<Item> m_items;
};
