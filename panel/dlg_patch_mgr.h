#pragma once

#include "platform/windows/Dialog.h"

#include <cstdint>

class CUG_with_patches;

// "Patch Copy": copies the current program to a range of programs (counted from 1), never onto itself.
class dlg_patch_mgr : public CDialog
{
public:
    static constexpr int32_t kCopyButton = 1036;
    static constexpr int32_t kFromEdit = 1034;
    static constexpr int32_t kToEdit = 1035;
    static constexpr int32_t kFromSpin = 1029;
    static constexpr int32_t kToSpin = 1030;

    explicit dlg_patch_mgr(CUG_with_patches* module);

    // The copies for a range (counted from 0) around the current program; each call is (first, last).
    template<class CopyFn>
    static void CopyAround(int32_t from, int32_t to, int32_t current, CopyFn copy)
    {
        if (to < from)
        {
            const int32_t swap = from;
            from = to;
            to = swap;
        }
        if (from == current)
        {
            ++from;
        }
        if (to == current)
        {
            --to;
        }
        if (current > from && current < to)
        {
            copy(from, current - 1);
            from = current + 1;
        }
        if (from <= to)
        {
            copy(from, to);
        }
    }

protected:
    bool OnInitDialog() override;
    void OnItemNotify(int32_t id, int32_t code) override;

private:
    int32_t ReadPatchNumber(int32_t editId) const;
    void Copy();

    CUG_with_patches* m_module;
    int32_t m_from = 1;
    int32_t m_to = 1;
};
