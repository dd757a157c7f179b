/*
 * Checks what the GUI modules share as document objects: their pins, their runtime classes and
 * their behaviour when wired neighbours are deleted. A table lists the expected class and pins of
 * each module, and one test walks it through the registry, a live document and creation by class
 * name. Two tests then delete one end of a wire and look at the surviving end, which must no
 * longer be attached. The last one wires hand-made control types and watches how a wire changes a
 * default of the control.
 */
#include "GuiModuleSupport.h"

#include "catalogue/InterfaceObject.h"
#include "panel/ui_control2.h"
#include "platform/mfc/CObject.h"

#include <gtest/gtest.h>

using namespace gui_module_test;

namespace
{
// One expected pin. Direction 1 is an output, which owns a value, and 0 an input, which follows
// one through a control; datatype is one of the k constants of the support header.
struct PinRow
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
};

// The id finds the type in the registry, while className is the name under which the runtime class
// is registered. The order of pins counts, as they are compared by index.
struct DocumentModuleRow
{
    const wchar_t* id;
    const char* className;
    std::vector<PinRow> pins;
};

const std::vector<DocumentModuleRow>& DocumentModules()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<DocumentModuleRow> rows = {
        {L"Bool Splitter", "ui_bool_splitter", {{L"In", 1, kBool}, {L"Spare", 0, kBool}}},
        {L"Bools to List", "ui_bools_to_enum", {{L"Value", 0, kEnum}, {L"Spare", 1, kBool}}},
        {L"Sdk2 Enum To IntText",
         "ui_conv_enum_int_text",
         {{L"Value (List)", 0, kEnum}, {L"Choice", 1, kInt}, {L"Item List", 1, kText}}},
        {L"Sdk2 IntText to Enum",
         "ui_conv_int_text_enum",
         {{L"Choice", 0, kInt}, {L"Item List", 0, kText}, {L"Value (List)", 1, kEnum}}},
        {L"List To Bools", "ui_enum_to_bools", {{L"Value", 1, kEnum}, {L"Spare", 0, kBool}}},
        {L"UiFloatScaler",
         "ui_float_scaler",
         {{L"Value Out", 1, kFloat},
          {L"Multiply by", 1, kFloat},
          {L"Add", 1, kFloat},
          {L"Value In", 0, kFloat}}},
        {L"Increment",
         "ui_incrementor",
         {{L"Value", 0, kEnum}, {L"Increment", 0, kBool}, {L"Decrement", 0, kBool}, {L"Wrap", 1, kBool}}},
        {L"Increment2",
         "ui_incrementor2",
         {{L"Value", 0, kEnum}, {L"Increment", 1, kBool}, {L"Decrement", 1, kBool}, {L"Wrap", 1, kBool}}},
        {L"PatchMemListIn_B",
         "ui_param_enum_in_B",
         {{L"Name", 1, kText}, {L"Value", 1, kEnum}, {L"List Out", 0, kEnum}}},
        {L"Text To Float",
         "ui_text_to_float",
         {{L"Value", 0, kFloat}, {L"Text", 1, kText}, {L"Decimal Places", 1, kEnum}}},
    };
    return rows;
}
} // namespace

TEST(GuiModuleFrame, DocumentModulesAreTheirOwnClassesWithTheirPinTables)
{
    GuiModuleDocument doc;
    for (const DocumentModuleRow& row : DocumentModules())
    {
        SCOPED_TRACE(std::string(row.className));
        Module_Info* type = ModuleRegistry::Instance().Find(row.id);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->CreateDspObject(), nullptr) << "GUI modules have no DSP half";
        // Asserted first, because the loop below indexes both pin lists by the same counter.
        ASSERT_EQ(type->DspPins().size(), row.pins.size());
        for (size_t i = 0; i < row.pins.size(); ++i)
        {
            const InterfaceObject* pin = type->FindDspPin(int32_t(i));
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->GetName(), row.pins[i].name) << i;
            EXPECT_EQ(pin->GetDirection(), row.pins[i].direction) << i;
            EXPECT_EQ(pin->GetDatatype(), row.pins[i].datatype) << i;
            EXPECT_NE(pin->GetFlags() & 0x400, 0) << i;
        }

        CUG* module = doc.Add(row.id);
        ASSERT_NE(module, nullptr);
        // Start empties its list of waiting modules, so each pass initialises only the module just
        // added, although all of them share one document.
        doc.Start();
        EXPECT_STREQ(module->GetRuntimeClass()->m_lpszClassName, row.className);
        // The archive reader makes the same class by name, with schema 1.
        const CRuntimeClass* runtimeClass = FindRuntimeClass(row.className);
        ASSERT_NE(runtimeClass, nullptr);
        EXPECT_EQ(runtimeClass->m_wSchema, 1u);
        // This second object is made outside the document, so the test owns it and has to free it.
        std::unique_ptr<CObject> made(runtimeClass->CreateObject());
        EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, row.className);

        // Every pin has storage: an output a value, an input a control.
        for (size_t i = 0; i < row.pins.size(); ++i)
        {
            IPlug* plug = module->GetPlug(i);
            ASSERT_NE(plug, nullptr);
            if (row.pins[i].direction == 1)
            {
                EXPECT_NE(plug->GetGuiValue(), nullptr) << i;
            }
            else
            {
                EXPECT_NE(plug->GetGuiPin(), nullptr) << i;
            }
        }
    }
}

// Destruction order: a module's own values and controls go while wires still reach them; neither side
// may keep a pointer to the other (the sanitizer build shows any use after free).
TEST(GuiModuleFrame, DeletingAModuleLetsWiredPartnersGoFirst)
{
    GuiModuleDocument doc;
    CUG* scaler = doc.Add(L"UiFloatScaler");
    IPlug* reader = doc.Probe(0, kFloat);
    IPlug* source = doc.Probe(1, kFloat, L"2");
    doc.Wire(scaler, L"Value Out", reader);
    doc.Wire(source, scaler, L"Value In");
    doc.Start();
    ASSERT_TRUE(ControlOf<float>(reader)->IsAttached());

    // The scaler sits between two surviving neighbours, which covers both cases at once: the
    // reader is attached to a value the scaler owns, and the source lists a control the scaler
    // owns.
    scaler->Delete();
    EXPECT_FALSE(ControlOf<float>(reader)->IsAttached()) << "the reader lets go of the module's value";
    EXPECT_TRUE(ValueOf<float>(source)->Controls().empty()) << "the module's control left the source";
    SetOwn(source, 3.0f); // nobody is told any more
}

TEST(GuiModuleFrame, DeletingTheSourceDetachesTheModulesOwnControl)
{
    GuiModuleDocument doc;
    CUG* scaler = doc.Add(L"UiFloatScaler");
    IPlug* source = doc.Probe(1, kFloat, L"2");
    doc.Wire(source, scaler, L"Value In");
    doc.Start();
    // This raw pointer outlives the source because the control belongs to the scaler, which is
    // deleted only at the end of the test.
    auto* own = ControlOf<float>(scaler->FindPlugByName(L"Value In"));
    ASSERT_TRUE(own->IsAttached());
    // A probe is handed out as its plug, so the module to delete is reached through the plug's
    // owner.
    source->GetOwner()->Delete();
    EXPECT_FALSE(own->IsAttached());
    scaler->Delete();
}

TEST(GuiModuleFrame, ArchivedControlTakesProgramChangeHandlingFromWhatItsOutputIsWiredTo)
{
    GuiModuleDocument doc;
    doctest_types::HandMadeType controlType(L"KvTest Control2");
    controlType.Add(true, 0, L"Value", 1, kFloat, 0x100000);
    controlType.Add(true, 1, L"Midi", 1, 2, 0);
    controlType.Add(true, 2, L"Ignore Program Change", 0, kBool, 0, L"0");
    doctest_types::HandMadeType targetType(L"KvTest Control2 Target");
    targetType.Add(true, 0, L"Level", 0, kFloat, 0x100000 | 0x2, L"0.5");
    targetType.Add(true, 1, L"Midi In", 0, 2, 0x2);

    // Creation by name needs no module type, and the result must still be usable as a CControl.
    std::unique_ptr<CObject> made(FindRuntimeClass("ui_control2")->CreateObject());
    ASSERT_NE(dynamic_cast<CControl*>(made.get()), nullptr);

    struct Case
    {
        const wchar_t* output;
        const wchar_t* input;
        const wchar_t* ignore;
    };
    // A MIDI output configures nothing; a wire from the value output takes the target's program handling.
    for (const Case& c : {Case{L"Midi", L"Midi In", L"0"}, Case{L"Value", L"Level", L"1"}})
    {
        // Add only knows types from the registry, so modules of these local types are built and
        // put into the root by hand.
        auto* control = new ui_control2(&controlType);
        auto* target = new CUG(&targetType);
        doc.root->AddChild(control);
        doc.root->AddChild(target);
        // Both ends are initialised before the wire is made, so a changed default can only come
        // from the wiring itself. "Ignore Program Change" starts at "0" and turns to "1" only in
        // the second case, where "Value" meets "Level".
        control->Initialise(false);
        target->Initialise(false);
        doc.Wire(control->FindPlugByName(c.output), target->FindPlugByName(c.input));
        EXPECT_EQ(control->FindPlugByName(L"Ignore Program Change")->GetDefault(), c.ignore) << c.output;
        // The two types are declared after doc and are therefore destroyed before it. The modules
        // have to go here, while their types still exist.
        control->Delete();
        target->Delete();
    }
}
