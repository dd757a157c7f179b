#pragma once

#include "catalogue/ModuleRegistration.h"
#include "document/CDocOb.h"

#include <cstdint>
#include <vector>

class IPlug;

// A wire from an output plug to an input plug inside one container.
class CLine2 : public CDocOb
{
    DECLARE_SERIAL(CLine2, CDocOb, 1)

public:
    // The "Line" type every wire is made of: no DSP object, it lists no pins.
    static const LibraryModuleRecord kRegistration;

    CLine2() = default;
    // The output (or a container IO plug whose partner is unused) becomes the source; the wire joins
    // both plugs' wire lists.
    CLine2(IPlug* a, IPlug* b);
    ~CLine2() override;

    void Serialize(CArchive& ar) override;
    DocRect GetRect(int32_t view) const override { return view == kStructureView ? m_rect : DocRect{}; }
    void SetRect(int32_t, const DocRect& rect) override { m_rect = rect; }
    void OffsetRect(int32_t view, int32_t dx, int32_t dy) override;
    std::wstring GetTitle() const override { return L"Line"; }
    std::wstring ImpliedModuleId() const override { return L"Line"; }

    IPlug* GetFrom() const { return m_from; }
    IPlug* GetTo() const { return m_to; }
    // The end that is not the given plug.
    IPlug* OtherEnd(const IPlug* plug) const { return m_from == plug ? m_to : m_from; }
    void DetachPlug(IPlug* plug);
    void ReattachToPlugs();
    const std::vector<DocPoint>& GetBendPoints() const { return m_bendPoints; }
    void InsertBendPoint(size_t position, int32_t x, int32_t y);
    void SetBendPoint(size_t position, double x, double y);
    void RemoveBendPoint(size_t position);

    // While a project is read, a plug that lists this wire says so; once both ends are known every such
    // plug must be one of them (a damaged project could otherwise leave a plug holding a wire that does
    // not point back at it).
    void NoteListedBy(IPlug* plug);
    void ForgetListedBy(IPlug* plug) { std::erase(m_listedBy, plug); }
    // Its record is being read: a plug read inside it that fails must not delete it.
    bool IsBeingRead() const { return m_reading; }

private:
    bool m_endsRead = false;
    bool m_reading = false;
    std::vector<IPlug*> m_listedBy;
    IPlug* m_from = nullptr;
    IPlug* m_to = nullptr;
    std::vector<DocPoint> m_bendPoints;
    DocRect m_rect;
};
