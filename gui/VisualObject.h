#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CVisualOb;

// The document-side owner of a visual object; told when the object goes so it drops its reference.
class VisualOwner
{
public:
    virtual ~VisualOwner() = default;
    virtual void OnVisualDestroyed(CVisualOb* visual) = 0;
};

// A node of the panel's visual tree. A parent owns its children and destroys them with itself.
class CVisualOb
{
public:
    static constexpr int32_t kPanelView = 128;
    static constexpr int32_t kStructureView = 256;

    CVisualOb() = default;
    virtual ~CVisualOb();
    CVisualOb(const CVisualOb&) = delete;
    CVisualOb& operator=(const CVisualOb&) = delete;

    // Takes ownership; a child still held by another parent leaves it first.
    virtual void AddChild(CVisualOb* child);
    // Gives the child up without destroying it.
    void RemoveChild(CVisualOb* child);
    const std::vector<CVisualOb*>& Children() const { return m_children; }
    CVisualOb* GetParent() const { return m_parent; }

    // The view the object belongs to: 128 panel, 256 structure; a child answers its parent's.
    int32_t GetViewType() const;
    void SetViewType(int32_t view) { m_viewType = view; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    VisualOwner* GetOwner() const { return m_owner; }
    void SetOwner(VisualOwner* owner) { m_owner = owner; }

private:
    CVisualOb* m_parent = nullptr;
    std::vector<CVisualOb*> m_children;
    VisualOwner* m_owner = nullptr;
    int32_t m_viewType = 0;
    int32_t m_id = 0;
};

// A panel layout group: children laid out on a grid. In table layout the column widths are kept
// between layouts and set by the owner.
class CGroup : public CVisualOb
{
public:
    bool IsTableLayout() const { return m_tableLayout; }
    void SetTableLayout(bool table) { m_tableLayout = table; }
    // Column widths; grown entries are 0.
    std::vector<int32_t>& ColumnWidths() { return m_columnWidths; }
    const std::vector<int32_t>& ColumnWidths() const { return m_columnWidths; }
    // The group's own insertion: the child joins the layout as the next cell.
    virtual void InsertChild(CVisualOb* child);
    size_t CellCount() const { return m_cells.size(); }

private:
    bool m_tableLayout = false;
    std::vector<int32_t> m_columnWidths;
    std::vector<CVisualOb*> m_cells;

    friend class CVisualOb;
    void ForgetCell(CVisualOb* child);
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
