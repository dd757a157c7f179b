/*
 * Copies the module's current program over a range the user enters. Programs count from 0 in the
 * module and from 1 in the dialog, so OnInitDialog and Copy convert between the two. Copy reads
 * both boxes, lets CopyAround split the range around the current program, and reports to the patch
 * manager if anything was copied.
 */
#include "panel/dlg_patch_mgr.h"

#include "document/CUG_with_patches.h"
#include "presets/CPatchManager.h"

#include <algorithm>

namespace
{
constexpr int32_t kFirstPatch = 1;
constexpr int32_t kLastPatch = 128;

DialogTemplate PatchCopyTemplate()
{
    using K = DialogItemKind;
    DialogTemplate t;
    t.caption = L"Patch Copy";
    t.cx = 197;
    t.cy = 89;
    t.font = L"MS Sans Serif";
    t.items = {
        {K::text, -1, L"Copy current patch", 7, 7, 120, 10, true},
        {K::text, -1, L"To range", 7, 29, 40, 10, true},
        {K::edit, dlg_patch_mgr::kFromEdit, L"", 50, 26, 30, 14, true},
        {K::upDown, dlg_patch_mgr::kFromSpin, L"", 80, 26, 11, 14, true},
        {K::edit, dlg_patch_mgr::kToEdit, L"", 105, 26, 30, 14, true},
        {K::upDown, dlg_patch_mgr::kToSpin, L"", 135, 26, 11, 14, true},
        {K::defaultButton, dlg_patch_mgr::kCopyButton, L"Copy", 30, 64, 50, 14, true},
        {K::button, IDCANCEL, L"Cancel", 110, 64, 50, 14, true},
    };
    return t;
}
} // namespace

dlg_patch_mgr::dlg_patch_mgr(CUG_with_patches* module) : CDialog(PatchCopyTemplate()), m_module(module) {}

bool dlg_patch_mgr::OnInitDialog()
{
    const int32_t current = m_module ? m_module->GetCurrentProgram() : 0;
    // Suggests the program after the current one: index 0 is patch 1, so the boxes start at 2. At
    // index 127 the sum 129 is clamped to 128, the current patch itself, and copying that range
    // does nothing.
    m_from = m_to = std::clamp(current + 2, kFirstPatch, kLastPatch);
    for (const auto& [spin, value] : {std::pair{kFromSpin, m_from}, std::pair{kToSpin, m_to}})
    {
        if (CSpinButtonCtrl* control = GetSpin(spin))
        {
            control->SetRange(kFirstPatch, kLastPatch);
            control->SetPos(value);
        }
    }
    return true;
}

int32_t dlg_patch_mgr::ReadPatchNumber(int32_t editId) const
{
    bool ok = false;
    const int32_t value = GetDlgItemInt(editId, &ok);
    // The boxes take only patch numbers; what they cannot read keeps the number set at opening.
    return ok ? std::clamp(value, kFirstPatch, kLastPatch) : (editId == kFromEdit ? m_from : m_to);
}

void dlg_patch_mgr::Copy()
{
    if (m_module != nullptr)
    {
        bool copied = false;
        // The numbers may come in either order. With 3 and 6 entered and index 3 current, the
        // range 2 to 5 becomes two calls, (2, 2) and (4, 5).
        CopyAround(ReadPatchNumber(kFromEdit) - 1, ReadPatchNumber(kToEdit) - 1,
                   m_module->GetCurrentProgram(),
                   [this, &copied](int32_t first, int32_t last)
                   {
                       m_module->CopyPrograms(first, last);
                       copied = true;
                   });
        // Programs other than the current one took the copy: no host parameter tells the host so.
        auto* manager = dynamic_cast<CPatchManager*>(m_module->GetPatchManager());
        // If the range held just the current program, the lambda did not run and there is no
        // change to report.
        if (copied && manager != nullptr)
        {
            manager->ReportUserStateChange();
        }
    }
    EndDialog(IDOK);
}

void dlg_patch_mgr::OnItemNotify(int32_t id, int32_t code)
{
    if (id == kCopyButton && code == BN_CLICKED)
    {
        Copy();
    }
}
