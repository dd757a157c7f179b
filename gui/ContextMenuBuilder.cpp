/*
 * Collects the entries of a right-click menu, shows them as a popup and routes the chosen command
 * back to the object that added it. One shared builder holds the state, so the calls need an
 * order: Clear, then SetViewType and the adding methods, then Show. FindCommand turns a command id
 * into an item index, which the invoke methods run. That index follows the order Show sorted the
 * items into, so the list must not change in between.
 */
#include "gui/ContextMenuBuilder.h"

#include "gui/VisualObject.h"

#include <algorithm>

ContextMenuBuilder& ContextMenuBuilder::Instance()
{
    static ContextMenuBuilder builder;
    return builder;
}

void ContextMenuBuilder::Clear()
{
    m_items.clear();
    // SetViewType has to come after Clear, since the view type falls back to 256 here.
    m_viewType = 256;
    m_menu = std::make_shared<PopupMenu>();
}

void ContextMenuBuilder::AddItem(CVisualOb* target, int32_t id, const std::wstring& text, int32_t group,
                                 int32_t kind)
{
    m_items.push_back({group, id, text, nullptr, target, kind, false});
}

void ContextMenuBuilder::AddHandlerItem(VisualOwner* handler, int32_t id, const std::wstring& text,
                                        int32_t group, int32_t kind)
{
    m_items.push_back({group, id, text, handler, nullptr, kind, true});
}

void ContextMenuBuilder::AddItemWithId(CVisualOb* target, int32_t id, const std::wstring& text, int32_t group,
                                       int32_t kind)
{
    m_items.push_back({group, id, text, nullptr, target, kind, true});
}

int32_t ContextMenuBuilder::Show(int32_t x, int32_t y, Window* window)
{
    // Sorted once here and kept so: item i answers sequential command 41301 + i.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const Item& a, const Item& b) { return a.group < b.group; });
    m_menu = std::make_shared<PopupMenu>();
    PopupMenu* current = m_menu.get();
    std::vector<PopupMenu*> open;
    int32_t nextId = kFirstSequentialId;
    int32_t previousGroup = -1;
    int column = 0;
    for (const Item& item : m_items)
    {
        // Group separators always go to the top-level menu, even while a submenu is being filled.
        if (item.group != previousGroup && !current->entries.empty())
            m_menu->AppendSeparator();
        // Each item takes a number, even separators, submenu marks and fixed-id items, so ids stay
        // in step with indexes: with a separator at index 1, the item at index 2 gets 41303, and
        // FindCommand subtracts 41301 to get 2 again.
        const int32_t sequential = nextId++;
        previousGroup = item.group;
        switch (item.kind)
        {
            case kMenuSubmenu:
            {
                auto sub = std::make_shared<PopupMenu>();
                current->AppendSubmenu(sub, item.text);
                // These are raw pointers, so the parent menu has to keep the submenu alive until
                // the loop ends.
                open.push_back(sub.get());
                current = sub.get();
                column = 0;
                break;
            }
            case kMenuEndSubmenu:
                if (!open.empty())
                    open.pop_back();
                current = open.empty() ? m_menu.get() : open.back();
                column = 0;
                break;
            case kMenuSeparator:
                current->AppendSeparator();
                break;
            default:
            {
                uint32_t flags = MF_STRING;
                // The 33rd entry in a row opens a new column; separators are not counted, and
                // entering or leaving a submenu restarts the count.
                if (column >= kEntriesPerColumn)
                {
                    flags |= MF_MENUBARBREAK;
                    column = 0;
                }
                else
                {
                    ++column;
                }
                if (item.kind == kMenuChecked)
                    flags |= MF_CHECKED;
                current->AppendItem(flags, item.fixedId ? item.id : sequential, item.text);
                break;
            }
        }
    }
    return TrackPopupMenu(*m_menu, TPM_RIGHTBUTTON, x, y, window);
}

int32_t ContextMenuBuilder::FindCommand(int32_t commandId) const
{
    if (commandId >= kFirstSequentialId && commandId <= kLastSequentialId)
        return commandId - kFirstSequentialId;
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        if (m_items[i].id == commandId)
            return int32_t(i);
    }
    return -1;
}

bool ContextMenuBuilder::IsMenuCommand(int32_t id)
{
    return (id >= 34909 && id <= 34912) || (id >= 34915 && id <= 34924) || (id >= 34927 && id <= 35055) ||
           (id >= kFirstSequentialId && id <= kLastSequentialId);
}

// A target takes precedence over a handler. The fixed flag matters to handlers alone: they get -1
// for both coordinates, while a visual object gets the real x and y.
void ContextMenuBuilder::Invoke(int32_t index, int32_t x, int32_t y, bool fixed)
{
    if (index < 0 || size_t(index) >= m_items.size())
        return;
    // Copied, because the command may clear or refill m_items while it runs, which would leave a
    // reference dangling.
    const Item item = m_items[size_t(index)];
    if (item.target)
        item.target->OnContextMenuCommand(item.id, x, y);
    else if (item.handler)
        item.handler->OnMenuCommand(m_viewType, item.id, fixed ? -1 : x, fixed ? -1 : y);
}

void ContextMenuBuilder::InvokeItem(int32_t index, int32_t x, int32_t y)
{
    Invoke(index, x, y, false);
}

void ContextMenuBuilder::InvokeFixedIdItem(int32_t index, int32_t x, int32_t y)
{
    Invoke(index, x, y, true);
}
