#pragma once

#include "gui/Notifier.h"
#include "platform/gfx/Gdi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CVisualOb;
class CWndOb;
class SkinInfo;
class CDC;
class IContextMenuBuilder;
class Window;

// The document-side owner of a visual object; told when the object goes so it drops its reference.
class VisualOwner
{
public:
    virtual ~VisualOwner() = default;
    virtual void OnVisualDestroyed(CVisualOb* visual) = 0;
    // A right-click menu command of a visual it owns; answers whether it was used.
    virtual bool OnMenuCommand(int32_t /*viewType*/, int32_t /*id*/, int32_t /*x*/, int32_t /*y*/)
    {
        return false;
    }
    // The user selected or deselected one of its visuals.
    virtual void OnVisualSelected(bool /*on*/) {}
};

// Flags of a visual object.
enum VisualFlags : uint32_t
{
    kVisSelected = 0x1,
    kVisUserWidth = 0x2,
    kVisCentred = 0x4,
    kVisVisible = 0x8,
    kVisFillWidth = 0x10,
    kVisUserHeight = 0x20,
    kVisReadOnly = 0x40,
    // Set by some stored control kinds; nothing reads it.
    kVisReserved80 = 0x80,
    kVisOwnedByParent = 0x100,
    kVisMovesWithSelection = 0x200,
    kVisRepaintOnSelect = 0x400,
    kVisFillHeight = 0x800,
    kVisMouseTransparent = 0x1000,
    kVisRightClickToParent = 0x2000,
    kVisTooltip = 0x4000,
    // Set by the bitmap controls and the queue monitor; nothing reads it.
    kVisReserved8000 = 0x8000,
    kVisAcceptsFocus = 0x10000,
    kVisRepaintOnSize = 0x40000,
    kVisCaptionFromParent = 0x80000,
    kVisNoScrollFrame = 0x100000,
    kVisSizeFollowsChild = 0x200000,
};

// Notifications a visual object reacts to besides 8 and 9.
inline constexpr int32_t kNotifyRaiseVisuals = 54;
inline constexpr int32_t kNotifyLowerVisuals = 55;

// A node of the panel's visual tree. The children are held front to back: the first is drawn last and
// hit first. A parent destroys the children still attached when it goes; children flagged 0x100 also go
// with DestroyOwnedChildren.
class CVisualOb : public Notifiable
{
public:
    static constexpr int32_t kPanelView = 128;
    static constexpr int32_t kStructureView = 256;
    static constexpr int32_t kDoubleClickMs = 200;

    CVisualOb() = default;
    explicit CVisualOb(VisualOwner* owner) : m_owner(owner) {}
    ~CVisualOb() override;

    // --- tree
    // Inserts in front of the first child with a lower z order; a child still held by another parent
    // leaves it first. Neither shows nor paints it.
    virtual void AddChild(CVisualOb* child);
    // Gives the child up without destroying it; an absent child is ignored.
    virtual void RemoveChild(CVisualOb* child);
    void AddOwnedChild(CVisualOb* child);
    // Hides, destroys its owned children, removes and deletes it.
    void DestroyChild(CVisualOb* child);
    void DestroyOwnedChildren();
    const std::vector<CVisualOb*>& Children() const { return m_children; }
    CVisualOb* GetParent() const { return m_parent; }
    virtual int32_t GetZOrder() const { return 100; }
    virtual void BringToFront();
    virtual void SendToBack();
    virtual void OnBroughtToFront();
    virtual void OnSentToBack();

    // The view the object belongs to: 128 panel, 256 structure; a child answers its parent's.
    virtual int32_t GetViewType() const;
    void SetViewType(int32_t view) { m_viewType = view; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    VisualOwner* GetOwner() const { return m_owner; }
    void SetOwner(VisualOwner* owner) { m_owner = owner; }

    // --- flags
    uint32_t GetFlags() const { return m_flags; }
    // Answers true when nothing changed.
    bool SetFlags(uint32_t mask, bool on);
    bool HasFlags(uint32_t mask) const { return (m_flags & mask) != 0; }
    bool IsVisible() const { return HasFlags(kVisVisible); }
    int32_t GetTabOrder() const { return m_tabOrder; }
    void SetTabOrder(int32_t order) { m_tabOrder = order; }

    // --- observer links
    // Watches the document object shown; when it goes (code 8) the parent destroys this node.
    void WatchOwner(Notifier* owner);
    Notifier* GetOwnerSource() const { return m_ownerSource; }
    // Whether this node shows the object passed as a notification argument (the object's own address).
    // Owner and source are bases of that object, at offsets of their own, so they compare as whole
    // objects.
    bool Shows(intptr_t object) const
    {
        if (object == 0)
            return false;
        const void* shown = reinterpret_cast<const void*>(object);
        return (m_ownerSource != nullptr && dynamic_cast<const void*>(m_ownerSource) == shown) ||
               (m_owner != nullptr && dynamic_cast<const void*>(m_owner) == shown);
    }
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

    // --- show, geometry, measuring
    virtual void Show();
    virtual void Hide();
    void ShowChildren();
    void HideChildren();
    virtual void SetRect(const CRect& rect);
    virtual CRect GetRect() const { return m_rect; }
    virtual CRect GetClientRect() const { return {0, 0, m_rect.Width(), m_rect.Height()}; }
    virtual void OnChildRectChanged(CVisualOb* child);
    void MoveBy(int32_t dx, int32_t dy);
    virtual void MoveChildrenBy(int32_t dx, int32_t dy);
    virtual bool ContainsPoint(int32_t x, int32_t y) const;
    virtual CSize GetMinimumSize() const { return {10, 10}; }
    virtual CSize Measure(int32_t maxWidth, int32_t maxHeight);
    CSize GetMeasuredSize() const { return m_measured; }
    CSize ClampMeasuredSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight,
                            int32_t minWidth, int32_t minHeight);
    CPoint GetChildrenExtent() const;
    virtual void KeepChildReachable(CVisualOb* child);
    virtual CPoint GetScrollOffset() const { return {}; }
    // The skin to draw with: the parent's; the root view and panel views answer their own.
    virtual SkinInfo* GetSkin() const;
    virtual std::wstring GetCaption() const;
    virtual int32_t GetGridSize() const { return 1; }
    virtual Window* GetMenuWindow() const;

    // --- coordinates
    virtual CPoint ToScreen(int32_t x, int32_t y) const;
    // A point of this node's coordinates in other's.
    CPoint MapPointTo(const CVisualOb* other, CPoint p) const;
    CWndOb* FindHostWindow() const;
    CRect GetRectInHostWindow() const;

    // --- painting
    virtual void Invalidate(bool /*erase*/) {}
    virtual void InvalidateRect(const CRect& /*rect*/) {}
    virtual void Paint(CDC& /*dc*/) {}
    // Children from the last to the first, each at its own origin and clipped to its rect, when the dc
    // can see its rect.
    void PaintChildren(CDC& dc);

    // --- selection
    virtual void SetSelected(bool on);
    bool IsSelected() const { return HasFlags(kVisSelected); }

    // --- mouse
    virtual CVisualOb* HitTest(int32_t x, int32_t y);
    virtual bool WantsMouse() const { return false; }
    virtual void SetCapture();
    virtual void HandleLButtonDown(uint32_t flags, int32_t x, int32_t y);
    virtual void HandleLButtonUp(uint32_t flags, int32_t x, int32_t y);
    virtual void HandleMouseMove(uint32_t flags, int32_t x, int32_t y);
    virtual void HandleLButtonDblClk(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    // A wheel turn over the object (delta in notches of 120, up positive); answers whether it was taken.
    virtual bool HandleMouseWheel(int32_t /*delta*/, int32_t /*x*/, int32_t /*y*/) { return false; }
    virtual void OnChildClicked(CVisualOb* child, bool takeFocus, intptr_t arg);
    virtual void OnChildReleased(CVisualOb* child);
    void NotifyParentClicked(intptr_t arg);
    void MoveSelectedBy(int32_t dx, int32_t dy);
    virtual void SnapMoveBy(int32_t dx, int32_t dy);

    // --- keyboard and focus
    // Each tree (an editor's panel, a detached object with its children) keeps its own focused object
    // and key listener, so that a key goes to the focus of the window it came to, whatever other
    // editors of the process have focused.
    CVisualOb* FocusedInTree() const;
    // The object of this tree named by SetKeyListener last; null when none.
    CVisualOb* KeyListenerInTree() const;
    // Focused, whether the object is one the user types into (a click on it brings the keyboard).
    virtual bool WantsKeys() const { return false; }
    // Focused, whether the user works it by keys now, typed or not (arrows, the space bar): a click that
    // focuses it gives its editor the keyboard, as typing does.
    virtual bool KeepsKeys() const { return WantsKeys(); }
    // Focused, whether it uses a key-down of `key` (0: none) typing `character` (0: none), asked
    // before the key is sent; by default the tree's key listener decides.
    virtual bool WantsKey(uint32_t key, uint32_t character) const;
    virtual void HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags);
    virtual void HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags);
    virtual void HandleChar(uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    virtual bool AcceptsFocus() const { return HasFlags(kVisAcceptsFocus); }
    virtual void SetFocus();
    virtual void KillFocus();
    virtual void OnChildFocused();
    // Tab and Enter move the focus; answers whether the key was one of them.
    bool DefaultChar(uint32_t key);
    void MoveFocus(bool forward);

    // --- context menu
    virtual void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y);
    virtual void OnContextMenuCommand(int32_t id, int32_t x, int32_t y);

    // --- process-wide state shared by every editor in the process
    static CVisualOb* GetCapture();
    static void ReleaseCapture();
    // The focused object of the tree that took a focus last.
    static CVisualOb* GetFocused();
    // The listener named last while it lives; it hears the keys of its own tree only.
    static CVisualOb* GetKeyListener();
    static void SetKeyListener(CVisualOb* listener);
    static CPoint& PointerPoint();
    static bool& Moved();
    static CVisualOb*& ContextTarget();
    // The millisecond clock presses are timed with; null restores the real one. The last press is
    // forgotten.
    static void SetClock(uint32_t (*clock)());
    static uint32_t Now();

protected:
    void SetRectField(const CRect& rect) { m_rect = rect; }
    // Moves a child to the place right behind another child in the list (drawn before it, hit after).
    void MoveChildBehind(CVisualOb* child, CVisualOb* before);
    // Inserts next to siblings by z order (as AddChild) without touching the parent link.
    void InsertByZOrder(CVisualOb* child, bool inFrontOfEqual);

private:
    CSize m_measured;
    CRect m_rect;
    VisualOwner* m_owner = nullptr;
    Notifier* m_ownerSource = nullptr;
    uint32_t m_flags = 0;
    CVisualOb* m_parent = nullptr;
    int32_t m_tabOrder = -1;
    std::vector<CVisualOb*> m_children;
    int32_t m_viewType = 0;
    int32_t m_id = 0;
    bool m_dying = false;
    CVisualOb* m_treeFocus = nullptr; // of a tree's root: the focused object of the tree
    uint64_t m_listenerStamp = 0;     // when SetKeyListener named it; 0: it is no listener

    CVisualOb* Root() const;
    // The tree's focus is dropped when it lies in this object's subtree, which leaves the tree.
    void ForgetFocusWithin();
};

// A GUI module that takes part in the tree but has no area.
class NonVisualOb : public CVisualOb
{
public:
    using CVisualOb::CVisualOb;
    void SetRect(const CRect&) override {}
    CRect GetRect() const override { return {}; }
    CRect GetClientRect() const override { return {}; }
    CSize GetMinimumSize() const override { return {0, 0}; }
};

// A panel layout group: children laid out on a grid of rows and columns whose sizes follow the
// children. In table layout the column widths are kept between layouts and set by the owner.
class CGroup : public CVisualOb
{
public:
    struct group_item
    {
        CVisualOb* child;
        int32_t row;
        int32_t column;
    };

    CGroup();
    bool IsTableLayout() const { return m_tableLayout; }
    void SetTableLayout(bool table) { m_tableLayout = table; }
    // Column widths; grown entries are 0.
    std::vector<int32_t>& ColumnWidths() { return m_columnWidths; }
    const std::vector<int32_t>& ColumnWidths() const { return m_columnWidths; }
    const std::vector<int32_t>& RowHeights() const { return m_rowHeights; }
    // The group's own insertion: the child joins the layout as the next row.
    virtual void InsertChild(CVisualOb* child);
    size_t CellCount() const { return m_items.size(); }
    void RemoveChild(CVisualOb* child) override;

    // Pixels added after every column and below every row (2 and 4 unless set).
    void SetSpacing(int32_t columnGap, int32_t rowGap);
    void SetDrawLines(bool rows, bool columns);
    void AddItem(CVisualOb* child, int32_t row, int32_t column);
    // The child takes row 0, column 0; every earlier item moves down a row.
    void InsertItemFirst(CVisualOb* child);
    int32_t RowCount() const { return m_largestRow + 1; }
    const std::vector<group_item>& Items() const { return m_items; }

    // The natural size; offered less, only the stretch row (last child filling its row's height) and
    // stretch column (last child filling its column's width) give way.
    // Focuses the child of the lowest tab order (the highest while Shift is down); without children
    // that take part in the tab order, the group itself.
    void SetFocus() override;
    // The child of `parent` with the lowest (or highest) tab order of 0 or more, or null.
    static CVisualOb* ChildByTabOrder(const CVisualOb& parent, bool highest);

    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    // Places the children; spare room goes to the only column, else the stretch column, and to the
    // stretch row.
    void SetRect(const CRect& rect) override;
    void OnChildRectChanged(CVisualOb* child) override;
    void Paint(CDC& dc) override;
    void Invalidate(bool erase) override;
    void InvalidateRect(const CRect& rect) override;

private:
    // Row heights and (unless in table layout) column widths from each item's child, measured anew or
    // from its last measured size; answers the stretch row and column (-1 when none).
    void CollectSizes(bool measure, int32_t maxWidth, int32_t maxHeight, int32_t& stretchRow,
                      int32_t& stretchColumn);
    bool HasItem(const CVisualOb* child) const;

    bool m_tableLayout = false;
    std::vector<int32_t> m_columnWidths;
    std::vector<int32_t> m_rowHeights;
    std::vector<group_item> m_items;
    int32_t m_largestRow = -1;
    int32_t m_rowGap = 4;
    int32_t m_columnGap = 2;
    bool m_drawRowLines = false;
    bool m_drawColumnLines = false;
    bool m_layingOut = false;
};

// A group that stacks every added child as a new row.
class CGroupStack : public CGroup
{
public:
    void AddChild(CVisualOb* child) override { AddItem(child, RowCount(), 0); }
};

// A group laid out as a table whose column widths its owner sets.
class CTableGroup : public CGroup
{
public:
    CTableGroup() { SetTableLayout(true); }
    // Grows the width list to column + 1 entries when needed (new entries 0) and sets the entry.
    // Throws std::out_of_range for a negative column.
    void SetColumnWidth(int32_t column, int32_t width);
};
