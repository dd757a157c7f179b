/*
 * Compares the module catalogue and the serialisable classes with tables written out here. The
 * suite runs the load-time registrations once into the process-wide catalogue, and the tests then
 * read that shared state. Rows with the same id are first folded into one expected type, since a
 * type can be registered in two halves. Types and classes not registered yet are printed and do
 * not fail, while those listed as present must be found. The last tests cover a second run of the
 * list, creating classes by name and the order of the unload routines.
 */
#include "shell/LoadTimeRegistrations.h"
#include "catalogue/ExitRoutines.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/PersistanceRegistry.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "platform/mfc/CObject.h"
#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// The load-time registrations of the built-in module types, in load order: id, registration form,
// name and group string ids (-1: the form gives none), the flags the form gives and what the
// type's factory makes.
struct RegistrationRow
{
    // Counts from 1 without gaps, which a test below checks against the row's position in the
    // array.
    int order;
    // The key of the catalogue. It is not unique in this table: "Container" and "KV Patch
    // Automator" each have two rows.
    const wchar_t* id;
    // Form 1 rows carry flag 0x1000 and tell nothing of their pins. Forms 2 and 4 state a pin
    // count, and form 3 is a GUI half with a menu path and no string ids.
    int form;
    // A value of -1 must not reach the expected type, where it would hide the id given by the
    // other half. 0 is a real value and is compared like the rest.
    int32_t nameStringId;
    int32_t groupStringId;
    // The flags of this row alone. A type with two rows ends up with the flags of both joined.
    uint32_t flags;
    // Read by the tests only to find the row without a DSP factory, by comparing the whole text.
    // The rest is there for the reader, so changing the wording of that one entry would break the
    // check on "Line".
    const char* made;
};

const RegistrationRow kRegistrationTable[] = {
    {1, L"KV Default Setter", 1, 151, 32829, 0x1100, "DSP ug_default_setter"},
    {2, L"Feedback Delay", 1, 524, 324, 0x1100, "DSP ug_feedback_delay"},
    {3, L"Feedback Delay - MIDI", 1, 526, 324, 0x1100, "DSP ug_feedback_delay_midi"},
    {4, L"Line", 1, 32829, 32829, 0x1100, "none (no DSP factory)"},
    {5, L"Container", 3, -1, -1, 0x180, "GUI control_group_auto_size; menu path \"Container\""},
    {6, L"VST Plugin", 1, 440, 32829, 0x1188, "DSP ug_vst_plugin"},
    {7, L"Image2", 3, -1, -1, 0x180, "GUI CMyBmpCtrl3; menu path \"Sub-Controls/Image2\""},
    {8, L"ImageJoystick", 3, -1, -1, 0x180,
     "GUI CMyBmpCtrl3Joystick; menu path \"Sub-Controls/Joystick Image2\""},
    {9, L"ImageTinted", 3, -1, -1, 0x180, "GUI CMyBmpCtrl3Tinted; menu path \"Sub-Controls/Tinted Image2\""},
    {10, L"Panel Group2", 3, -1, -1, 0x180, "GUI CPanelBoxWnd; menu path \"Controls/Panel Group2\""},
    {11, L"KV Patch Automator", 3, -1, -1, 0x2080,
     "GUI CPatchSelDecorator; menu path \"MIDI/Patch Automator\""},
    {12, L"Step Sequencer", 1, 444, 32829, 0x1180, "DSP ug_step_sequencer"},
    {13, L"8 Stage Env", 1, 450, 32829, 0x1100, "DSP ug_8_stage"},
    {14, L"Float Adder2", 1, 155, 32829, 0x1008, "DSP ug_adder2"},
    {15, L"Voice Combiner", 1, 518, 324, 0x1100, "DSP ug_voice_combiner"},
    {16, L"ADSR", 1, 402, 144, 0x1100, "DSP ug_adsr"},
    {17, L"Clipper", 1, 419, 317, 0x1100, "DSP ug_clipper"},
    {18, L"List Entry", 1, 407, 32828, 0x1180, "DSP ug_combobox"},
    {19, L"Comparator", 1, 498, 303, 0x1100, "DSP ug_comparator"},
    {20, L"Container", 2, 403, 0, 0x103, "document CContainer, DSP ug_container; 4 pins"},
    {21, L"X-Mix", 1, 442, 303, 0x1100, "DSP ug_cross_fade"},
    {22, L"Trigger to MIDI", 1, 484, 292, 0x1100, "DSP ug_cv_midi"},
    {23, L"Delay", 1, 417, 32829, 0x1100, "DSP ug_delay"},
    {24, L"Delay2", 1, 517, 317, 0x1100, "DSP ug_delay2"},
    {25, L"Denormal Detector", 1, 505, 150, 0x1100, "DSP ug_denormal_detect"},
    {26, L"Denormal Cleaner", 1, 504, 150, 0x1100, "DSP ug_denormal_stop"},
    {27, L"Drum Trigger", 1, 414, 32829, 0x1160, "DSP ug_drum_trigger"},
    {28, L"Multistage Env", 1, 496, 32829, 0x1180, "DSP ug_envelope_ms"},
    {29, L"1 Pole LP", 1, 458, 301, 0x1100, "DSP ug_filter_1pole"},
    {30, L"1 Pole HP", 1, 501, 301, 0x1100, "DSP ug_filter_1pole_hp"},
    {31, L"All Pass", 1, 467, 301, 0x1100, "DSP ug_filter_allpass"},
    {32, L"Moog Filter", 1, 448, 301, 0x1100, "DSP ug_filter_biquad"},
    {33, L"Parametric EQ", 1, 509, 32829, 0x1100, "DSP ug_filter_eq_parametric"},
    {34, L"SV Filter", 1, 412, 301, 0x1100, "DSP ug_filter_sv"},
    {35, L"Fixed Values", 1, 462, 32828, 0x1100, "DSP ug_fixed_values"},
    {36, L"FloatToVolts", 4, 141, 299, 0x100, "DSP ug_float_to_volts; 3 pins"},
    {37, L"Freq Analyser", 1, 468, 32828, 0x1180, "DSP ug_freq_anal"},
    {38, L"Inverter", 1, 426, 144, 0x1100, "DSP ug_inverter"},
    {39, L"IO Mod", 1, 404, 0, 0x1106, "DSP ug_io_mod"},
    {40, L"Peak Meter", 1, 460, 32829, 0x1180, "DSP ug_peak_meter"},
    {41, L"LED Indicator", 1, 449, 32829, 0x1180, "DSP ug_led"},
    {42, L"Binary Counter", 1, 482, 325, 0x1100, "DSP ug_logic_Bin_Count"},
    {43, L"Step Counter2", 1, 525, 325, 0x1100, "DSP ug_logic_counter2"},
    {44, L"Step Counter", 1, 493, 32829, 0x1100, "DSP ug_logic_counter"},
    {45, L"Decade Counter", 1, 483, 32829, 0x1100, "DSP ug_logic_decade"},
    {46, L"NOR Gate", 1, 357, 325, 0x1100, "DSP ug_logic_NOR"},
    {47, L"NAND Gate", 1, 455, 325, 0x1100, "DSP ug_logic_NAND"},
    {48, L"XOR Gate", 1, 454, 325, 0x1100, "DSP ug_logic_XOR"},
    {49, L"OR Gate", 1, 453, 325, 0x1100, "DSP ug_logic_OR"},
    {50, L"AND Gate", 1, 452, 325, 0x1100, "DSP ug_logic_AND"},
    {51, L"NOT Gate", 1, 456, 325, 0x1100, "DSP ug_logic_not"},
    {52, L"Shift Register", 1, 485, 325, 0x1100, "DSP ug_logic_shift"},
    {53, L"Subtract", 1, 508, 312, 0x1100, "DSP ug_math_sub"},
    {54, L"Multiply", 1, 506, 312, 0x1100, "DSP ug_math_mult"},
    {55, L"Divide", 1, 507, 312, 0x1100, "DSP ug_math_div"},
    {56, L"Ceil", 1, 512, 312, 0x1100, "DSP ug_math_ceil"},
    {57, L"Floor", 1, 511, 312, 0x1100, "DSP ug_math_floor"},
    {58, L"MIDI Automator", 1, 490, 32829, 0x1140, "DSP ug_midi_automator"},
    {59, L"MIDI Automator Output", 1, 491, 32829, 0x1008, "DSP ug_patch_automator_out"},
    {60, L"Controllers", 1, 431, 292, 0x1100, "DSP ug_midi_controllers"},
    {61, L"MIDI Filter", 1, 492, 292, 0x1100, "DSP ug_midi_filter"},
    {62, L"MIDI In", 1, 416, 292, 0x1100, "DSP ug_midi_in"},
    {63, L"KeyBoard", 1, 464, 32828, 0x1180, "DSP ug_midi_keyboard"},
    {64, L"MIDI Monitor", 1, 477, 150, 0x1180, "DSP ug_midi_monitor"},
    {65, L"MIDI Out", 1, 430, 292, 0x1100, "DSP ug_midi_out"},
    {66, L"MIDI Recorder", 1, 481, 32829, 0x1100, "DSP ug_midi_recorder"},
    {67, L"Midi to CV", 1, 409, 292, 0x1160, "DSP ug_midi_to_cv"},
    {68, L"Monitor", 1, 420, 150, 0x1180, "DSP ug_monitor"},
    {69, L"Monostable", 1, 489, 325, 0x1100, "DSP ug_monostable"},
    {70, L"Ring Modulator", 1, 461, 317, 0x1100, "DSP ug_multiplier"},
    {71, L"Level Adj", 1, 411, 303, 0x1100, "DSP ug_multiplier"},
    {72, L"Button", 1, 0, 32829, 0x1108, "DSP ug_obs_UPushButton"},
    {73, L"Switch_obs", 1, 0, 32829, 0x1108, "DSP ug_obs_USwitch_v1"},
    {74, L"Switch2_obs", 1, 0, 32829, 0x1108, "DSP ug_obs_USwitch2_v1"},
    {75, L"Soundfont Oscillator", 1, 514, 144, 0x1180, "DSP ug_osc_sf"},
    {76, L"Oscillator", 1, 32819, 32820, 0x1100, "DSP ug_oscillator2"},
    {77, L"Phase Dist Osc", 1, 32822, 32820, 0x1100, "DSP ug_oscillator_pd"},
    {78, L"Pan", 1, 437, 303, 0x1100, "DSP ug_pan"},
    {79, L"KV Patch Automator", 4, 415, 292, 0x140, "DSP ug_patch_automator; 5 pins"},
    {80, L"KV Patch Parameter Setter", 1, 146, 32829, 0x1100, "DSP ug_patch_param_setter"},
    {81, L"KV Patch Parameter Watcher", 1, 153, 32829, 0x1100, "DSP ug_patch_param_watcher"},
    {82, L"Peak Follower", 1, 441, 303, 0x1100, "DSP ug_peak_det"},
    {83, L"Plugin", 1, 513, 32829, 0x1100, "DSP ug_plugin"},
    {84, L"Quantiser", 1, 503, 303, 0x1100, "DSP ug_quantiser"},
    {85, L"random", 1, 148, 324, 0x1100, "DSP ug_random"},
    {86, L"Rectifier", 1, 451, 303, 0x1100, "DSP ug_rectifier"},
    {87, L"Sample and Hold", 1, 465, 303, 0x1100, "DSP ug_sample_hold"},
    {88, L"Soundfont Player", 1, 486, 144, 0x11E0, "DSP ug_sample_player2"},
    {89, L"Slider", 1, 405, 32828, 0x1180, "DSP ug_slider"},
    {90, L"Drum Sequencer", 1, 446, 32829, 0x1180, "DSP ug_step_sequencer"},
    {91, L"Switch (1->Many)", 1, 438, 239, 0x1100, "DSP ug_switch"},
    {92, L"Switch (Many->1)", 1, 439, 239, 0x1100, "DSP ug_switch2"},
    {93, L"OS Command", 1, 510, 324, 0x1100, "DSP ug_system_command"},
    {94, L"1 KHz Tone", 1, 480, 150, 0x1100, "DSP ug_test_tone"},
    {95, L"Text Entry", 1, 406, 32828, 0x1180, "DSP ug_text_entry"},
    {96, L"VCA", 1, 413, 303, 0x1100, "DSP ug_vca"},
    {97, L"VoiceMonitor", 1, 0, 32829, 0x1008, "DSP ug_voice_monitor"},
    {98, L"VoiceSplitter", 1, 152, 324, 0x1100, "DSP ug_voice_splitter"},
    {99, L"Volt Meter", 1, 500, 32828, 0x1180, "DSP ug_volt_meter"},
    {100, L"Voltage To List", 1, 499, 299, 0x1100, "DSP ug_voltage_to_enum"},
    {101, L"VoltsToFloat", 4, 142, 299, 0x100, "DSP ug_volts_to_float; 4 pins"},
    {102, L"VST Input", 1, 494, 32829, 0x1008, "DSP ug_vst_in"},
    {103, L"VST Output", 1, 495, 32829, 0x1008, "DSP ug_vst_out"},
    {104, L"Audio In", 1, 429, 323, 0x1108, "DSP ug_wave_in"},
    {105, L"Audio Out", 1, 401, 323, 0x1108, "DSP ug_wave_out"},
    {106, L"Wave Player", 1, 522, 323, 0x1100, "DSP ug_wave_player"},
    {107, L"Wave Recorder", 1, 523, 323, 0x1100, "DSP ug_wave_recorder"},
    {108, L"WaveShaper", 1, 447, 32829, 0x1180, "DSP ug_wave_shaper"},
    {109, L"WaveShaper2", 1, 476, 303, 0x1180, "DSP ug_wave_shaper2"},
    {110, L"Bool Splitter", 2, 137, 131, 0x100, "document ui_bool_splitter; 2 pins"},
    {111, L"Bools to List", 2, 133, 131, 0x100, "document ui_bools_to_enum; 2 pins"},
    {112, L"Sdk2 Enum To IntText", 2, 201, 131, 0x100, "document ui_conv_enum_int_text; 3 pins"},
    {113, L"Sdk2 IntText to Enum", 2, 154, 131, 0x100, "document ui_conv_int_text_enum; 3 pins"},
    {114, L"List To Bools", 2, 130, 131, 0x100, "document ui_enum_to_bools; 2 pins"},
    {115, L"KV FileDialog", 3, -1, -1, 0x2180, "GUI ui_file_dialog; menu path \"Sub-Controls/File Dialog\""},
    {116, L"UiFloatScaler", 2, 145, 131, 0x100, "document ui_float_scaler; 4 pins"},
    {117, L"Increment", 2, 32837, 32829, 0x100, "document ui_incrementor; 4 pins"},
    {118, L"Increment2", 2, 191, 144, 0x100, "document ui_incrementor2; 4 pins"},
    {119, L"ListEntry3", 3, -1, -1, 0x180, "GUI ui_list_entry3; menu path \"Sub-Controls/List Entry3\""},
    {120, L"KV Popup Menu", 3, -1, -1, 0x180, "GUI ui_menu_popup; menu path \"Sub-Controls/Popup Menu\""},
    {121, L"PatchMemListIn_B", 2, 196, 32829, 0x100, "document ui_param_enum_in_B; 3 pins"},
    {122, L"KV Que Monitor", 3, -1, -1, 0x180, "GUI ui_que_monitor; menu path \"Diagnostic/Que Monitor\""},
    {123, L"System Command2", 2, 134, 131, 0x100, "document ui_system_command; 3 pins"},
    {124, L"TextEntry3", 3, -1, -1, 0x180, "GUI ui_text_entry3; menu path \"Sub-Controls/Text Entry3\""},
    {125, L"Text To Float", 2, 32841, 144, 0x100, "document ui_text_to_float; 3 pins"},
};

// Types registered now; a type joins this list when its module's code arrives, so the list of
// missing types below can only shrink.
const std::set<std::wstring> kRegisteredNow = {
    L"1 KHz Tone",
    L"1 Pole HP",
    L"1 Pole LP",
    L"ADSR",
    L"Audio In",
    L"Audio Out",
    L"All Pass",
    L"Ceil",
    L"Clipper",
    L"Comparator",
    L"Trigger to MIDI",
    L"Image2",
    L"ImageJoystick",
    L"ImageTinted",
    L"Panel Group2",
    L"Controllers",
    L"Container",
    L"Denormal Cleaner",
    L"Denormal Detector",
    L"Drum Trigger",
    L"Feedback Delay",
    L"Feedback Delay - MIDI",
    L"Fixed Values",
    L"FloatToVolts",
    L"Float Adder2",
    L"Floor",
    L"Freq Analyser",
    L"IO Mod",
    L"Inverter",
    L"LED Indicator",
    L"KeyBoard",
    L"KV Default Setter",
    L"KV Patch Automator",
    L"KV Patch Parameter Setter",
    L"KV Patch Parameter Watcher",
    L"Line",
    L"MIDI Filter",
    L"MIDI In",
    L"MIDI Monitor",
    L"MIDI Out",
    L"MIDI Recorder",
    L"MIDI Automator",
    L"MIDI Automator Output",
    L"Midi to CV",
    L"Monitor",
    L"Moog Filter",
    L"NOT Gate",
    L"Oscillator",
    L"Parametric EQ",
    L"Peak Follower",
    L"Plugin",
    L"Peak Meter",
    L"Phase Dist Osc",
    L"SV Filter",
    L"VCA",
    L"VST Plugin",
    L"VST Input",
    L"VST Output",
    L"Voice Combiner",
    L"VoiceMonitor",
    L"VoiceSplitter",
    L"Voltage To List",
    L"8 Stage Env",
    L"List Entry",
    L"Multistage Env",
    L"Slider",
    L"Bool Splitter",
    L"Bools to List",
    L"Sdk2 Enum To IntText",
    L"Sdk2 IntText to Enum",
    L"List To Bools",
    L"UiFloatScaler",
    L"Increment",
    L"Increment2",
    L"PatchMemListIn_B",
    L"Text To Float",
    L"KV FileDialog",
    L"System Command2",
    L"KV Que Monitor",
    L"ListEntry3",
    L"KV Popup Menu",
    L"TextEntry3",
    L"Soundfont Oscillator",
    L"Soundfont Player",
    L"Step Sequencer",
    L"Drum Sequencer",
    L"Text Entry",
    L"Volt Meter",
    L"VoltsToFloat",
    L"Wave Player",
    L"Wave Recorder",
    L"WaveShaper",
    L"WaveShaper2",
};

// The serialisable classes, in load order. Container is versionable (schema 95); the others have 1.
const char* const kSerialisableClasses[] = {
    "CAnimBitmap",
    "CFeedbackDelayMidi",
    "Module_Info3_internal",
    "Plug_decorator_vst",
    "CContainer",
    "CFeedbackDelay",
    "CLine2",
    "CMidiAutomator",
    "CControl",
    "Cosc_sf",
    "CPlugin",
    "CSwitch",
    "Ctl_Combo",
    "Ctl_Env_Edit",
    "Ctl_FreqAn",
    "Ctl_Keyboard",
    "Ctl_Keyboard2",
    "Ctl_LED",
    "Ctl_PeakMeter",
    "Ctl_PushButton",
    "Ctl_SamplePlay2",
    "Ctl_SelfDrawing",
    "Ctl_SelfDrawing2",
    "Ctl_Slider",
    "Ctl_Soundfont_base",
    "Ctl_Text",
    "Ctl_tty",
    "Ctl_VoltMeter",
    "Ctl_VST_Plugin",
    "Ctl_WaveShape",
    "Ctl_WaveShape2",
    "CUG",
    "CUG_with_patches",
    "CDocOb",
    "CDrumSeq",
    "imbedded_file",
    "InterfaceObject",
    "Module_Info3",
    "Module_Info_Plugin",
    "CPatchManager",
    "CPattSeq",
    "CPlug4",
    "Plug_decorator_autoduplicate",
    "Plug_decorator_default",
    "Plug_decorator_namable",
    "Plug_decorator_sdk2",
    "PlugDescriptionDecorator",
    "CPlugin2",
    "CPlugIO4",
    "CPlugSdk2Dynamic",
    "PlugDescriptionSelfContained",
    "CSkinBitmap",
    "SkinInfo",
    "SkinFontInfo",
    "CStepSeq",
    "CStepSeq2",
    "CUG2",
    "Module_Info",
    "ui_bool_splitter",
    "ui_bools_to_enum",
    "ui_control2",
    "ui_conv_enum_int_text",
    "ui_conv_int_text_enum",
    "ui_enum_to_bools",
    "ui_float_scaler",
    "ui_incrementor",
    "ui_incrementor2",
    "ui_param_enum_in_B",
    "ui_system_command",
    "ui_text_to_float",
};

// The result of all rows of one id. The zeros matter: a type with just a form 3 row, such as
// "Image2", is expected to have name and group id 0 and not -1.
struct ExpectedType
{
    uint32_t flags = 0;
    int32_t nameStringId = 0;
    int32_t groupStringId = 0;
    int forms = 0;
};

// What the catalogue should hold for each id once every row of that id is applied.
std::map<std::wstring, ExpectedType> ExpectedTypes()
{
    std::map<std::wstring, ExpectedType> types;
    for (const RegistrationRow& row : kRegistrationTable)
    {
        // The lookup creates an empty entry at the first row of an id and finds the same entry
        // again at the second, which is what joins the halves.
        ExpectedType& type = types[row.id];
        // Flags add up: "Container" has 0x180 from row 5 and 0x103 from row 20, which gives 0x183.
        type.flags |= row.flags;
        // Skips the -1 of form 3. For "Container" row 5 leaves the ids alone and row 20 sets 403
        // and 0. The group id is taken along with the name id, so a row has to give both or
        // neither.
        if (row.nameStringId >= 0)
        {
            type.nameStringId = row.nameStringId;
            type.groupStringId = row.groupStringId;
        }
        ++type.forms;
    }
    return types;
}

// Cuts each wide character down to a char for messages. That loses nothing for the ids used here,
// which are plain ASCII, but it is no general conversion.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The tests share one catalogue and do not reset it, so a test that changed a type would affect
// the ones after it.
class LoadTimeRegistrationsTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The message sink is cleared before the
    // registrations, so any message they raise stays counted; the test that runs the list again
    // relies on finding zero.
    static void SetUpTestSuite()
    {
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
        RunLoadTimeRegistrations();
    }
    // Bound to the process-wide registry, so each test object sees the same types.
    ModuleRegistry& catalogue = ModuleRegistry::Instance();
};
} // namespace

TEST_F(LoadTimeRegistrationsTest, TableHas125RegistrationsOf123Types)
{
    EXPECT_EQ(std::size(kRegistrationTable), 125u);
    // Two ids have two rows each, so 125 rows make 123 types.
    EXPECT_EQ(ExpectedTypes().size(), 123u);
    // Catches a row that was inserted or removed without renumbering, as well as one that is out
    // of order.
    for (size_t i = 0; i < std::size(kRegistrationTable); ++i)
    {
        EXPECT_EQ(kRegistrationTable[i].order, static_cast<int>(i + 1));
    }
}

// Checks in both directions: nothing may be registered that the table does not know, and nothing
// in kRegisteredNow may disappear. Table types that are in neither place are just reported.
TEST_F(LoadTimeRegistrationsTest, RegisteredTypesAreTableTypesAndMissingOnesAreListed)
{
    const auto expected = ExpectedTypes();
    for (const auto& [id, info] : catalogue.Modules())
    {
        EXPECT_EQ(expected.count(id), 1u) << "registered but not in the table: " << Narrow(id);
    }
    for (const std::wstring& id : kRegisteredNow)
    {
        EXPECT_NE(catalogue.Find(id), nullptr) << "no longer registered: " << Narrow(id);
    }
    std::vector<std::string> missing;
    for (const RegistrationRow& row : kRegistrationTable)
    {
        // The second condition keeps an id with two rows from being listed twice. Without it a
        // missing "Container" would count as two and the sum at the end would be wrong.
        if (catalogue.Find(row.id) == nullptr &&
            std::find(missing.begin(), missing.end(), Narrow(row.id)) == missing.end())
        {
            missing.push_back(Narrow(row.id));
        }
    }
    std::cout << "[ catalogue ] " << (expected.size() - missing.size()) << " of " << expected.size()
              << " types registered; still missing (" << missing.size() << "):";
    for (const std::string& id : missing)
    {
        std::cout << " \"" << id << "\"";
    }
    std::cout << std::endl;
    // Holds when every registered id is in the table. An extra type would raise the sum above 123,
    // even if some other type is missing.
    EXPECT_EQ(catalogue.Modules().size() + missing.size(), expected.size());
}

TEST_F(LoadTimeRegistrationsTest, RegisteredTypesCarryTheTableFlagsAndStringIds)
{
    const auto expected = ExpectedTypes();
    for (const auto& [id, info] : catalogue.Modules())
    {
        // An id that is not in the table is passed over here because the test before this one
        // already reports it. Going on would read through the end iterator.
        auto it = expected.find(id);
        if (it == expected.end())
        {
            continue;
        }
        // The expected flags are those of all rows joined, so this also fails when one half of a
        // two-part type was not registered.
        EXPECT_EQ(info->GetFlags(), it->second.flags) << Narrow(id);
        EXPECT_EQ(info->GetNameStringId(), it->second.nameStringId) << Narrow(id);
        EXPECT_EQ(info->GetGroupStringId(), it->second.groupStringId) << Narrow(id);
        EXPECT_EQ(info->GetUniqueId(), id);
        EXPECT_TRUE(info->IsCatalogueOwned()) << Narrow(id);
    }
    for (const RegistrationRow& row : kRegistrationTable)
    {
        const Module_Info* info = catalogue.Find(row.id);
        // Only form 1 is checked here, because its rows are the ones that stand for a DSP half and
        // nothing else. Types not registered yet have no info to ask.
        if (info == nullptr || row.form != 1)
        {
            continue;
        }
        // False for "Line" alone. That type must have a null factory, yet HasDsp is still expected
        // to be true for it, so HasDsp does not tell whether an engine object can be made.
        const bool makesDsp = std::string(row.made) != "none (no DSP factory)";
        EXPECT_EQ(info->GetDspFactory() != nullptr, makesDsp) << Narrow(row.id);
        EXPECT_TRUE(info->HasDsp()) << Narrow(row.id);
        EXPECT_FALSE(info->HasGui()) << Narrow(row.id);
    }
}

// Follows one type through both registrations, the GUI half in row 5 and the document and DSP half
// in row 20, and checks that the second adds to the first where both have something to say.
TEST_F(LoadTimeRegistrationsTest, ContainerIsMergedFromItsTwoHalves)
{
    Module_Info* container = catalogue.Find(L"Container");
    ASSERT_NE(container, nullptr);
    // 0x180 | 0x103: bit 0x100 is in both halves, 0x80 comes from the GUI half, and 0x2 and 0x1
    // come from the other.
    EXPECT_EQ(container->GetFlags(), 0x183u);
    EXPECT_TRUE(container->HasGui());
    EXPECT_TRUE(container->HasDsp());
    EXPECT_EQ(container->GetName(), L"Container") << "name id 403 has no text: the menu path's name";
    EXPECT_EQ(container->GetGroupName(), L"");
    // ASSERT stops the test before the lookups below use pins from a list that is too short.
    ASSERT_EQ(container->DspPins().size(), 4u);
    ASSERT_EQ(container->GuiPins().size(), 4u);
    EXPECT_EQ(container->FindDspPin(0)->GetName(), L"Spare");
    // 0x8004C is what the record states. The extra 0x1 is added by the pin's constructor, since
    // the pin has direction 0 and datatype 5 and lacks flag 0x200.
    EXPECT_EQ(container->FindDspPin(0)->GetFlags(), 0x8004C | 0x1) << "an audio input";
    EXPECT_EQ(container->FindDspPin(1)->GetListText(), L"range 1,128");
    EXPECT_EQ(container->FindDspPin(3)->GetDefault(), L"0");
    const struct
    {
        // The name does not identify a pin: "Controls on Parent" appears twice, as pin 0 with
        // direction 1 and as pin 2 with direction 0. The loop therefore goes by id.
        const wchar_t* name;
        int32_t direction;
        int32_t flags;
    } gui[] = {{L"Controls on Parent", 1, 0x8041400},
               {L"Controls on Module", 0, 0x8002400},
               {L"Controls on Parent", 0, 0x1400},
               {L"Ignore Program Change", 0, 0x2400}};
    for (int32_t i = 0; i < 4; ++i)
    {
        const InterfaceObject* pin = container->FindGuiPin(i);
        EXPECT_EQ(pin->GetName(), gui[i].name) << i;
        EXPECT_EQ(pin->GetDirection(), gui[i].direction) << i;
        EXPECT_EQ(pin->GetFlags(), gui[i].flags) << i;
        EXPECT_EQ(pin->GetDatatype(), 4) << i;
    }
    EXPECT_TRUE(container->Parameters().empty());

    // Form 2 replaced the CUG2 factory of the GUI half with the container's own.
    CUG* document = container->CreateDocumentObject();
    ASSERT_NE(document, nullptr);
    // The cast tells the container's own class from a plain CUG2, which would also come back
    // non-null.
    EXPECT_NE(dynamic_cast<CContainer*>(document), nullptr);
    EXPECT_EQ(document->GetModuleType(), container);
    // The caller owns the object that CreateDocumentObject returns; the catalogue does not keep
    // it.
    delete document;
}

// The second type made of two halves, rows 11 and 79. It differs from "Container" in one point:
// its DSP half brings no document class, so the one from the GUI half has to survive the merge.
TEST_F(LoadTimeRegistrationsTest, PatchAutomatorIsMergedFromItsTwoHalves)
{
    Module_Info* automator = catalogue.Find(L"KV Patch Automator");
    ASSERT_NE(automator, nullptr);
    // 0x2080 | 0x140 = 0x21C0, with no bit shared between the two halves.
    EXPECT_EQ(automator->GetFlags(), 0x21C0u);
    EXPECT_TRUE(automator->HasGui());
    EXPECT_TRUE(automator->HasDsp());
    // The menu path "MIDI/Patch Automator" is split at the slash: the last piece is the name and
    // the piece before it the group text. GetGroupName goes by the string id instead, so the two
    // group answers can differ.
    EXPECT_EQ(automator->GetName(), L"Patch Automator");
    EXPECT_EQ(automator->GetGroupText(), L"MIDI");
    EXPECT_EQ(automator->GetGroupName(), L"") << "group id 292 has no string-table entry";
    EXPECT_TRUE(automator->HasNoGui());
    EXPECT_EQ(automator->GetDocumentFactory(), Module_Info::Cug2DocumentFactory())
        << "the DSP half keeps the GUI half's document class";
    // Makes the check above meaningful: if both accessors returned the same factory, that check
    // would pass whichever one the type kept.
    EXPECT_NE(automator->GetDocumentFactory(), Module_Info::DefaultDocumentFactory());
    CUG* document = automator->CreateDocumentObject();
    ASSERT_NE(document, nullptr);
    // Compares the exact class name, because a cast to CUG2 would also accept a class derived from
    // it.
    EXPECT_STREQ(document->GetRuntimeClass()->m_lpszClassName, "CUG2");
    EXPECT_EQ(document->GetModuleType(), automator);
    delete document;
    ASSERT_EQ(automator->DspPins().size(), 5u);
    EXPECT_EQ(automator->FindDspPin(0)->GetListText(), L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    EXPECT_EQ(automator->FindDspPin(3)->GetName(), L"Hidden Output");
    EXPECT_EQ(automator->FindDspPin(4)->GetFlags(), 0x40000);
    ASSERT_EQ(automator->GuiPins().size(), 17u);
    EXPECT_EQ(automator->FindGuiPin(0)->GetHostControlId(), -1)
        << "record pins bind host controls by the patch manager";
    // 7 is the same field that the notes {FT_ENUM_LIST} select in a static record.
    EXPECT_EQ(automator->FindGuiPin(13)->GetParameterField(), 7);
    EXPECT_EQ(automator->FindGuiPin(16)->GetDefault(), L"1");
}

TEST_F(LoadTimeRegistrationsTest, LineHasNoDspHalf)
{
    Module_Info* line = catalogue.Find(L"Line");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->DspPins().empty());
    // A type without a factory answers null, so a caller has to be ready for that even when the
    // type was found in the catalogue.
    EXPECT_EQ(line->CreateDspObject(), nullptr);
}

// Form 1 gives no document class, so such a type falls back to a plain CUG with a plug for each
// DSP pin.
TEST_F(LoadTimeRegistrationsTest, FormOneTypesMakePlainDocumentModules)
{
    CUG* document = catalogue.CreateDocumentObject(L"Float Adder2");
    ASSERT_NE(document, nullptr);
    EXPECT_STREQ(document->GetRuntimeClass()->m_lpszClassName, "CUG");
    EXPECT_EQ(document->GetModuleType(), catalogue.Find(L"Float Adder2"));
    EXPECT_EQ(document->GetPlugCount(), catalogue.Find(L"Float Adder2")->DspPins().size());
    delete document;
    // This id is not in the table. An unknown id gives null and not a default module.
    EXPECT_EQ(catalogue.CreateDocumentObject(L"KV Voice Mute"), nullptr);
}

// Form 1 rows state no pins, so for these types the list has to come from the engine side. The
// three ids are samples of that form.
TEST_F(LoadTimeRegistrationsTest, EngineTypesListTheirPins)
{
    for (const wchar_t* id : {L"Float Adder2", L"Voice Combiner", L"KV Default Setter"})
    {
        Module_Info* info = catalogue.Find(id);
        ASSERT_NE(info, nullptr) << Narrow(id);
        EXPECT_EQ(info->GetFlags() & 0x1000u, 0x1000u);
        for (const auto& [pinId, pin] : info->DspPins())
        {
            // The key in the map and the id stored in the pin must agree, since lookups go by key
            // while callers read the id from the pin.
            EXPECT_EQ(pin->GetPinId(), pinId);
            // A pin in the catalogue is shared by all modules of its type, so it must not point at
            // a member of one engine object.
            EXPECT_EQ(pin->GetValueMember(), nullptr);
        }
    }
    // The loop above passes without a single check when a pin list is empty. This line makes sure
    // that at least one of the lists has pins.
    EXPECT_FALSE(catalogue.Find(L"Float Adder2")->DspPins().empty());
}

// A second run must neither add types nor raise messages. Both counts are taken before it, so the
// comparison does not depend on how many types are registered at present.
TEST_F(LoadTimeRegistrationsTest, RunningTheListAgainChangesNothing)
{
    const size_t count = catalogue.Modules().size();
    const size_t messages = MessageBoxSink::Count();
    RunLoadTimeRegistrations();
    EXPECT_EQ(catalogue.Modules().size(), count);
    EXPECT_EQ(MessageBoxSink::Count(), messages);
    // The sink was cleared just before the first run, so zero here speaks for that run, while the
    // line above speaks for the second.
    EXPECT_EQ(messages, 0u) << "no type is registered twice by the list";
}

TEST_F(LoadTimeRegistrationsTest, SerialisableClassesFollowTheClassTable)
{
    EXPECT_EQ(std::size(kSerialisableClasses), 70u);
    std::vector<std::string> missing;
    for (const char* name : kSerialisableClasses)
    {
        // Classes are looked up by name, as an archive does when it meets a class in a file. A
        // renamed class would therefore show up as missing here.
        const CRuntimeClass* runtimeClass = FindRuntimeClass(name);
        if (runtimeClass == nullptr)
        {
            missing.push_back(name);
            // Not a failure, just noted for the report. The checks below need a class to ask, so
            // the loop has to go on to the next name.
            continue;
        }
        // A versionable class has a marker bit set in m_wSchema next to the number, so the raw
        // field is not 95. StoredSchema gives the number without the marker.
        if (std::string(name) == "CContainer")
        {
            EXPECT_TRUE(runtimeClass->IsVersionable());
            EXPECT_EQ(runtimeClass->StoredSchema(), 95);
        }
        else
        {
            // Compares the raw field on purpose: it equals 1 only if the versionable marker is
            // clear as well.
            EXPECT_EQ(runtimeClass->m_wSchema, 1u) << name;
        }
    }
    std::cout << "[ catalogue ] serialisable classes still missing (" << missing.size() << "):";
    for (const std::string& name : missing)
    {
        std::cout << " " << name;
    }
    std::cout << std::endl;
    // These names have to be present. For them a missing class fails the test and is not merely
    // printed.
    for (const char* name : {"Module_Info", "InterfaceObject", "CContainer", "CUG", "CLine2", "CPlug4"})
    {
        EXPECT_NE(FindRuntimeClass(name), nullptr) << name;
    }
}

TEST_F(LoadTimeRegistrationsTest, SerialisableClassesAreKnownByName)
{
    for (const char* name :
         {"Module_Info", "Module_Info3_internal", "Module_Info3", "Module_Info_Plugin", "InterfaceObject"})
    {
        const CRuntimeClass* runtimeClass = FindRuntimeClass(name);
        ASSERT_NE(runtimeClass, nullptr) << name;
        EXPECT_EQ(runtimeClass->StoredSchema(), 1) << name;
        // Loading an object from an archive takes this same path, from name to runtime class to
        // new object, so a null here would mean that stored objects of the class cannot be read.
        CObject* object = runtimeClass->CreateObject();
        ASSERT_NE(object, nullptr) << name;
        // Asks the new object and not the class entry. A derived class without runtime information
        // of its own would answer with the name of its base, for example "Module_Info".
        EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, name);
        // Deleting through CObject is correct because its destructor is virtual.
        delete object;
    }
}

TEST_F(LoadTimeRegistrationsTest, UnloadRoutinesAreRegistered)
{
    // The names come in order of registration, while the routines run in reverse. An earlier
    // position in this list therefore means a later run.
    const auto names = ExitRoutines::Process().Names();
    for (const wchar_t* name :
         {L"module catalogue", L"persistence registry", L"module library critical section",
          L"hosted plug-in critical section", L"shared lookup tables"})
    {
        // Has to come before the order check: a missing name would get the position one past the
        // end, so missing lookup tables would pass the comparison below unnoticed.
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << Narrow(name);
    }
    // The tables are emptied into the catalogue, so the catalogue is released after them.
    auto position = [&](const wchar_t* name)
    { return std::find(names.begin(), names.end(), name) - names.begin(); };
    // With the catalogue at position 0 and the tables at 4, for example, the tables would run
    // first and still find the catalogue alive.
    EXPECT_LT(position(L"module catalogue"), position(L"shared lookup tables"));
}
