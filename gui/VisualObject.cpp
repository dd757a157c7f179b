#include "gui/VisualObject.h"

#include <algorithm>
#include <stdexcept>

CVisualOb::~CVisualOb()
{
    if (m_owner)
    {
        VisualOwner* owner = m_owner;
        m_owner = nullptr;
        owner->OnVisualDestroyed(this);
    }
    while (!m_children.empty())
    {
        CVisualOb* child = m_children.back();
        m_children.pop_back();
        child->m_parent = nullptr;
        delete child;
    }
    if (m_parent)
    {
        m_parent->RemoveChild(this);
    }
}

void CVisualOb::AddChild(CVisualOb* child)
{
    if (child == nullptr || child == this || child->m_parent == this)
    {
        return;
    }
    if (child->m_parent)
    {
        child->m_parent->RemoveChild(child);
    }
    child->m_parent = this;
    m_children.push_back(child);
}

void CVisualOb::RemoveChild(CVisualOb* child)
{
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
    {
        return;
    }
    m_children.erase(it);
    child->m_parent = nullptr;
    if (auto* group = dynamic_cast<CGroup*>(this))
    {
        group->ForgetCell(child);
    }
}

int32_t CVisualOb::GetViewType() const
{
    for (const CVisualOb* v = this; v; v = v->m_parent)
    {
        if (v->m_viewType != 0)
        {
            return v->m_viewType;
        }
    }
    return 0;
}

void CGroup::InsertChild(CVisualOb* child)
{
    if (child == nullptr || child == this)
    {
        return;
    }
    AddChild(child);
    if (std::find(m_cells.begin(), m_cells.end(), child) == m_cells.end())
    {
        m_cells.push_back(child);
    }
}

void CGroup::ForgetCell(CVisualOb* child)
{
    m_cells.erase(std::remove(m_cells.begin(), m_cells.end(), child), m_cells.end());
}

void CTableGroup::SetColumnWidth(int32_t column, int32_t width)
{
    if (column < 0)
    {
        throw std::out_of_range("CTableGroup::SetColumnWidth: negative column");
    }
    if (ColumnWidths().size() <= size_t(column))
    {
        ColumnWidths().resize(size_t(column) + 1, 0);
    }
    ColumnWidths()[size_t(column)] = width;
}
