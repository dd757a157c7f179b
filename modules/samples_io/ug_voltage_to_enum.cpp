#include "modules/samples_io/ug_voltage_to_enum.h"

#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Signal in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L"Input signal"},
    {L"List Out", kPinOutput, DT_ENUM, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_voltage_to_enum::kPinCount);
} // namespace

const LibraryModuleRecord ug_voltage_to_enum::kRegistration = {
    L"Voltage To List", 499, StringId::kGroupConversion, &ModuleFrame::Factory<ug_voltage_to_enum>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_voltage_to_enum::ug_voltage_to_enum()
{
    SetProcess(&ug_voltage_to_enum::ProcessPerSample);
}

ug_base* ug_voltage_to_enum::CloneModule(CloneMap& cloneMap)
{
    ug_base* clone = ug_base::CloneModule(cloneMap);
    static_cast<ug_voltage_to_enum*>(clone)->listText = listText;
    return clone;
}

void ug_voltage_to_enum::SetupFromModule(const DocumentModuleFacts& facts)
{
    listText = facts.firstEnumOutputList;
}

void ug_voltage_to_enum::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {BufferMember(kSignalIn, &input), ValueMember(kListOut, &currentValue)});
}

void ug_voltage_to_enum::OpenModule()
{
    lowBound = highBound = kWindowEdge;
    currentValue = kNoItemSent;
    // Sized once here, so evaluating never allocates. A range list is not stored item by item: its
    // item at a position is the minimum plus the position, and it may span the whole int32 range.
    itemValues.clear();
    it_enum_list items(listText);
    isRange = items.IsRange();
    rangeMinimum = items.RangeMinimum();
    if (isRange)
    {
        itemTotal = items.RangeMinimum() <= items.RangeMaximum() ? items.GetCount() : 0;
    }
    else
    {
        for (items.First(); !items.IsDone(); items.Next())
        {
            itemValues.push_back(static_cast<int16_t>(items.Current().value));
        }
        itemTotal = static_cast<int64_t>(itemValues.size());
    }
    itemCount = static_cast<float>(itemTotal);
    ug_base::OpenModule();
}

void ug_voltage_to_enum::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin->index != kSignalIn)
    {
        return;
    }
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_voltage_to_enum::ProcessPerSample);
    }
    else
    {
        Evaluate(time, pin->GetValue());
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_voltage_to_enum::ProcessPerSample(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = in[i];
        if (x < lowBound || x > highBound)
        {
            Evaluate(clock + i, x);
        }
    }
}

void ug_voltage_to_enum::Evaluate(int64_t time, float x)
{
    if (itemCount < 1.0f)
    {
        return;
    }
    const float last = itemCount - 1.0f;
    const float d = std::floor(last * x + 0.5f);
    // Held in floating point before converting: NaN and values past the list pick an end item.
    int64_t index = 0;
    if (d >= last)
    {
        index = itemTotal - 1;
    }
    else if (d >= 1.0f)
    {
        // Below last, which is at most 2^31 here; float rounding of huge counts stays inside the list.
        index = std::min(static_cast<int64_t>(d), itemTotal - 1);
    }
    const int16_t value =
        isRange ? static_cast<int16_t>(rangeMinimum + index) : itemValues[static_cast<size_t>(index)];
    if (value == currentValue)
    {
        return;
    }
    currentValue = value;
    SendPinValue(time, pins[kListOut]);
    SetWindow(d);
}

void ug_voltage_to_enum::SetWindow(float d)
{
    if (std::isnan(d))
    {
        // A window that holds nothing: the next number evaluates again.
        lowBound = kWindowEdge;
        highBound = -kWindowEdge;
        return;
    }
    const float h = 1.0f / std::max(itemCount, 1.0f);
    lowBound = h * d - h / 3.0f;
    highBound = (d + 1.0f) * h + h / 3.0f;
    if (d == 0.0f)
    {
        lowBound = -kWindowEdge;
    }
    if (d >= itemCount - 1.0f)
    {
        highBound = kWindowEdge;
    }
}
