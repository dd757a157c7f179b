/*
 * Fills the program's process-wide tables once, before they are used: the module catalogue, the
 * list of serialisable classes, the persistence types and the hooks through which catalogue
 * classes reach the document and hosting code. RunLoadTimeRegistrations is the entry point and
 * runs the other functions in a fixed order behind a once flag. Most of the work is data, so
 * adding a module or class means adding a row to the right table, and some types need a row in
 * more than one. The last step registers an exit routine, which later moves the shared lookup
 * tables into the module registry.
 */
#include "shell/LoadTimeRegistrations.h"

#include "catalogue/ExitRoutines.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3.h"
#include "catalogue/Module_Info3_base.h"
#include "catalogue/Module_Info_Plugin.h"
#include "catalogue/PersistanceRegistry.h"
#include "catalogue/ProcessCriticalSections.h"
#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "document/CContainer.h"
#include "document/CFeedbackDelay.h"
#include "document/CLine2.h"
#include "document/CPattSeq.h"
#include "document/CPlug4.h"
#include "document/CPlugin.h"
#include "document/CUG2.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/imbedded_file.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/ug_adder2.h"
#include "engine/ug_container.h"
#include "engine/ug_default_setter.h"
#include "gui/Skins.h"
#include "hosting/CPlugin2.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "hosting/ug_plugin2.h"
#include "hosting/ug_plugin3.h"
#include "hosting/ug_vst_plugin.h"
#include "hosting/ui_plugin3.h"
#include "modules/ModuleFrame.h"
#include "modules/automation/ug_midi_automator.h"
#include "modules/automation/ug_patch_automator.h"
#include "modules/automation/ug_patch_automator_out.h"
#include "modules/automation/ug_patch_param_setter.h"
#include "modules/automation/ug_patch_param_watcher.h"
#include "modules/host_io/ug_vst_in.h"
#include "modules/host_io/ug_vst_out.h"
#include "modules/midi_logic/ug_feedback_delay.h"
#include "modules/midi_logic/ug_freq_anal.h"
#include "modules/midi_logic/ug_inverter.h"
#include "modules/midi_logic/ug_io_mod.h"
#include "modules/midi_logic/ug_led.h"
#include "modules/midi_logic/ug_logic_complex.h"
#include "modules/midi_logic/ug_logic_gate.h"
#include "modules/midi_logic/ug_logic_not.h"
#include "modules/midi_logic/ug_math_ceil.h"
#include "modules/midi_logic/ug_math_div.h"
#include "modules/midi_logic/ug_math_floor.h"
#include "modules/midi_logic/ug_math_mult.h"
#include "modules/midi_logic/ug_math_sub.h"
#include "modules/midi_logic/ug_midi_controllers.h"
#include "modules/midi_logic/ug_midi_filter.h"
#include "modules/midi_logic/ug_midi_in.h"
#include "modules/midi_logic/ug_midi_keyboard.h"
#include "modules/midi_logic/ug_midi_monitor.h"
#include "modules/midi_logic/ug_midi_out.h"
#include "modules/midi_logic/ug_midi_recorder.h"
#include "modules/midi_logic/ug_midi_to_cv.h"
#include "modules/midi_logic/ug_monitor.h"
#include "modules/midi_logic/ug_monostable.h"
#include "modules/midi_logic/ug_multiplier.h"
#include "modules/midi_logic/ug_obsolete.h"
#include "modules/midi_logic/ug_pan.h"
#include "modules/midi_logic/ug_peak_det.h"
#include "modules/midi_logic/ug_peak_meter.h"
#include "modules/midi_logic/ug_quantiser.h"
#include "modules/midi_logic/ug_random.h"
#include "modules/samples_io/ug_rectifier.h"
#include "modules/samples_io/ug_sample_player2.h"
#include "modules/samples_io/ug_slider.h"
#include "modules/samples_io/ug_step_sequencer.h"
#include "modules/samples_io/ug_switch.h"
#include "modules/samples_io/ug_system_command.h"
#include "modules/samples_io/ug_test_tone.h"
#include "modules/samples_io/ug_text_entry.h"
#include "modules/samples_io/ug_vca.h"
#include "modules/samples_io/ug_voice_monitor.h"
#include "modules/samples_io/ug_volt_meter.h"
#include "modules/samples_io/ug_voltage_to_enum.h"
#include "modules/samples_io/ug_volts_to_float.h"
#include "modules/samples_io/ug_wave_in.h"
#include "modules/samples_io/ug_wave_out.h"
#include "modules/samples_io/ug_wave_shaper.h"
#include "modules/samples_io/ug_wave_shaper2.h"
#include "modules/sources/ug_8_stage.h"
#include "modules/sources/ug_adsr.h"
#include "modules/sources/ug_clipper.h"
#include "modules/sources/ug_combobox.h"
#include "modules/sources/ug_comparator.h"
#include "modules/sources/ug_cross_fade.h"
#include "modules/sources/ug_cv_midi.h"
#include "modules/sources/ug_delay.h"
#include "modules/sources/ug_denormal_detect.h"
#include "modules/sources/ug_denormal_stop.h"
#include "modules/sources/ug_drum_trigger.h"
#include "modules/sources/ug_envelope_ms.h"
#include "modules/sources/ug_filter_1pole.h"
#include "modules/sources/ug_filter_1pole_hp.h"
#include "modules/sources/ug_filter_allpass.h"
#include "modules/sources/ug_filter_biquad.h"
#include "modules/sources/ug_filter_eq_parametric.h"
#include "modules/sources/ug_filter_sv.h"
#include "modules/sources/ug_fixed_values.h"
#include "modules/sources/ug_float_to_volts.h"
#include "modules/sources/ug_osc_sf.h"
#include "modules/sources/ug_oscillator2.h"
#include "modules/sources/ug_oscillator_pd.h"
#include "panel/CControl.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyBmpCtrl3Joystick.h"
#include "panel/CMyBmpCtrl3Tinted.h"
#include "panel/CPanelBoxWnd.h"
#include "panel/ContainerPanel.h"
#include "panel/Ctl_Combo.h"
#include "panel/Ctl_Env_Edit.h"
#include "panel/Ctl_FreqAn.h"
#include "panel/Ctl_Keyboard.h"
#include "panel/Ctl_Meters.h"
#include "panel/Ctl_Slider.h"
#include "panel/Ctl_WaveShape.h"
#include "panel/Ctl_tty.h"
#include "panel/SoundfontPanelFace.h"
#include "panel/ui_control2.h"
#include "panel/ui_converters.h"
#include "panel/ui_entry3.h"
#include "panel/ui_file_dialog.h"
#include "panel/ui_que_monitor.h"
#include "panel/ui_splitters.h"
#include "panel/ui_system_command.h"
#include "presets/CPatchManager.h"
#include "presets/CPatchSelDecorator.h"
#include "presets/PatchParameter.h"
#include "presets/PatchParameter_host.h"

#include <iterator>
#include <mutex>

namespace
{
// Takes no arguments and captures nothing, so its plain address can be handed to ExitRoutines. It
// reaches both singletons through Instance() when it runs, which means both have to be alive at
// that moment. RunLoadTimeRegistrations arranges this by touching them before it registers the
// routine.
void ReleaseSharedLookupTables()
{
    // Release calls the lambda with a table pointer, and the lambda passes that pointer straight
    // on to the module registry. Nothing is deleted here: the tables change hands from the shared
    // list to the catalogue.
    SharedLookupTables::Instance().Release([](LookupTable* table)
                                           { ModuleRegistry::Instance().RetainLookupTable(table); });
}
} // namespace

// Builds one ModuleRegistration per entry and sends it to the registry. The filled fields show
// what an entry supplies: a module record, with or without a document factory; a description; a
// DSP description alone; or the identity, pins and gui functions of a GUI half. Fields not named
// keep their defaults. Designated initialisers have to follow the declaration order of the struct,
// so module comes before document, and identity before pins before gui, or the code does not
// compile.
void RegisterBuiltInModules(ModuleRegistry& registry)
{
    // The parameter type is spelled out because a braced initialiser cannot be deduced for an auto
    // parameter. Each record is a temporary that ends with its Add statement. The lambda holds the
    // registry by reference and is used only inside this function.
    const auto Add = [&registry](const ModuleRegistration& registration) { registry.Register(registration); };
    // The SoundFont modules' document classes draw their panel through this face.
    Ctl_Soundfont_base::PanelFace() = &SoundfontPanelFace::Create;
    // The order is the load order: only the halves of one type and duplicates depend on it, but it is
    // also the order in which a reader finds the types in the table of registrations.
    Add({.module = ug_default_setter::kRegistration});
    // The module record and the document factory travel in one entry, so the two cannot drift
    // apart in the order. The plain and the MIDI delay have separate records and separate
    // factories; swapping the factories would still compile if their signatures match, so check
    // the pairs by eye.
    Add({.module = ug_feedback_delay::kRegistration, .document = &CreateFeedbackDelayDocObject});
    Add({.module = ug_feedback_delay_midi::kRegistration, .document = &CreateFeedbackDelayMidiDocObject});
    // Here a document class carries the module record itself, and no factory is named beside it.
    // The same class also appears in kClasses in RegisterSerialisableClasses.
    Add({.module = CLine2::kRegistration});
    // "Container" comes in two halves: the panel group's GUI half first, its DSP half further down.
    Add({.identity = &control_group_auto_size::GetModuleIdentity,
         .pins = &control_group_auto_size::GetPinDescription,
         .gui = &control_group_auto_size::CreateInstance});
    // The hosted plug-in's document class owns the loader its DSP object runs.
    Add({.module = ug_vst_plugin::kRegistration, .document = &CreateVstPluginDocObject});
    // A GUI half is given as three functions instead of a module record. All three should come
    // from the same class, since the identity and the pins describe the instance that the third
    // function makes. Classes entered in this form are not in the list of serialisable classes.
    Add({.identity = &CMyBmpCtrl3::GetModuleIdentity,
         .pins = &CMyBmpCtrl3::GetPinDescription,
         .gui = &CMyBmpCtrl3::CreateInstance});
    Add({.identity = &CMyBmpCtrl3Joystick::GetModuleIdentity,
         .pins = &CMyBmpCtrl3Joystick::GetPinDescription,
         .gui = &CMyBmpCtrl3Joystick::CreateInstance});
    Add({.identity = &CMyBmpCtrl3Tinted::GetModuleIdentity,
         .pins = &CMyBmpCtrl3Tinted::GetPinDescription,
         .gui = &CMyBmpCtrl3Tinted::CreateInstance});
    Add({.identity = &CPanelBoxWnd::GetModuleIdentity,
         .pins = &CPanelBoxWnd::GetPinDescription,
         .gui = &CPanelBoxWnd::CreateInstance});
    // The one GUI entry whose functions come from two classes: ug_patch_automator supplies the
    // identity and the pins, while CPatchSelDecorator creates the instance. The DSP half of
    // ug_patch_automator is added much further down through kDspDescription, so this entry has to
    // stay ahead of that one to keep the order of the halves.
    Add({.identity = &ug_patch_automator::GetModuleIdentity,
         .pins = &ug_patch_automator::GetPinDescription,
         .gui = &CPatchSelDecorator::Create});
    // ug_step_sequencer supplies two records. This one goes with the step document factory;
    // kDrumRegistration is added later with the drum factory. A change to the class therefore
    // affects both entries.
    Add({.module = ug_step_sequencer::kStepRegistration, .document = &CreateStepSeqDocObject});
    Add({.module = ug_8_stage::kRegistration});
    Add({.module = ug_adder2::kRegistration});
    Add({.module = ug_voice_combiner::kRegistration});
    Add({.module = ug_adsr::kRegistration});
    Add({.module = ug_clipper::kRegistration});
    Add({.module = ug_combobox::kRegistration, .document = &CreateComboDocObject});
    Add({.module = ug_comparator::kRegistration});
    // Comes after the panel group's GUI entry above, and that order matters because the halves of
    // one type depend on it. CContainer is also listed among the serialisable classes, as is each
    // type added through the description field.
    Add({.description = &CContainer::kDescription});
    Add({.module = ug_cross_fade::kRegistration});
    Add({.module = ug_cv_midi::kRegistration});
    Add({.module = ug_delay::kRegistration});
    Add({.module = ug_delay2::kRegistration});
    Add({.module = ug_denormal_detect::kRegistration});
    Add({.module = ug_denormal_stop::kRegistration});
    Add({.module = ug_drum_trigger::kRegistration});
    Add({.module = ug_envelope_ms::kRegistration, .document = &CreateEnvEditDocObject});
    Add({.module = ug_filter_1pole::kRegistration});
    Add({.module = ug_filter_1pole_hp::kRegistration});
    Add({.module = ug_filter_allpass::kRegistration});
    Add({.module = ug_filter_biquad::kRegistration});
    Add({.module = ug_filter_eq_parametric::kRegistration});
    Add({.module = ug_filter_sv::kRegistration});
    Add({.module = ug_fixed_values::kRegistration});
    // Uses dspDescription, not description, so the entry supplies the DSP side alone. The other
    // entries of this form are ug_patch_automator and ug_volts_to_float.
    Add({.dspDescription = &ug_float_to_volts::kDescription});
    Add({.module = ug_freq_anal::kRegistration, .document = &CreateFreqAnDocObject});
    Add({.module = ug_inverter::kRegistration});
    Add({.module = ug_io_mod::kRegistration});
    Add({.module = ug_peak_meter::kRegistration});
    Add({.module = ug_led::kRegistration});
    Add({.module = ug_logic_Bin_Count::kRegistration});
    Add({.module = ug_logic_counter2::kRegistration});
    Add({.module = ug_logic_counter::kRegistration});
    Add({.module = ug_logic_decade::kRegistration});
    Add({.module = ug_logic_NOR::kRegistration});
    Add({.module = ug_logic_NAND::kRegistration});
    Add({.module = ug_logic_XOR::kRegistration});
    Add({.module = ug_logic_OR::kRegistration});
    Add({.module = ug_logic_AND::kRegistration});
    Add({.module = ug_logic_not::kRegistration});
    Add({.module = ug_logic_shift::kRegistration});
    Add({.module = ug_math_sub::kRegistration});
    Add({.module = ug_math_mult::kRegistration});
    Add({.module = ug_math_div::kRegistration});
    Add({.module = ug_math_ceil::kRegistration});
    Add({.module = ug_math_floor::kRegistration});
    Add({.module = ug_midi_automator::kRegistration});
    Add({.module = ug_patch_automator_out::kRegistration});
    Add({.module = ug_midi_controllers::kRegistration});
    Add({.module = ug_midi_filter::kRegistration});
    Add({.module = ug_midi_in::kRegistration});
    Add({.module = ug_midi_keyboard::kRegistration});
    Add({.module = ug_midi_monitor::kRegistration});
    Add({.module = ug_midi_out::kRegistration});
    Add({.module = ug_midi_recorder::kRegistration});
    Add({.module = ug_midi_to_cv::kRegistration});
    Add({.module = ug_monitor::kRegistration});
    Add({.module = ug_monostable::kRegistration});
    // One class again supplies two records, and each becomes an entry of its own. Removing one of
    // the lines drops that entry and leaves the other in place.
    Add({.module = ug_multiplier::kRingModulatorRegistration});
    Add({.module = ug_multiplier::kLevelAdjRegistration});
    Add({.module = ug_obs_UPushButton::kRegistration});
    Add({.module = ug_obs_USwitch_v1::kRegistration});
    Add({.module = ug_obs_USwitch2_v1::kRegistration});
    // The document classes of the SoundFont modules need the panel face that is assigned at the
    // top of this function. Setting it before the first Add means it is in place before any entry
    // of this function exists.
    Add({.module = ug_osc_sf::kRegistration, .document = &CreateSoundfontOscillatorDocObject});
    Add({.module = ug_oscillator2::kRegistration});
    Add({.module = ug_oscillator_pd::kRegistration});
    Add({.module = ug_pan::kRegistration});
    // The second half of the type whose GUI entry was added near the top with
    // CPatchSelDecorator::Create. Dropping either line would leave the type with one half.
    Add({.dspDescription = &ug_patch_automator::kDspDescription});
    Add({.module = ug_patch_param_setter::kRegistration});
    Add({.module = ug_patch_param_watcher::kRegistration});
    Add({.module = ug_peak_det::kRegistration});
    Add({.module = ug_plugin2::kRegistration});
    Add({.module = ug_quantiser::kRegistration});
    Add({.module = ug_random::kRegistration});
    Add({.module = ug_rectifier::kRegistration});
    Add({.module = ug_sample_hold::kRegistration});
    Add({.module = ug_sample_player2::kRegistration, .document = &CreateSoundfontPlayerDocObject});
    Add({.module = ug_slider::kRegistration});
    // The second record of ug_step_sequencer, paired with the drum document factory.
    Add({.module = ug_step_sequencer::kDrumRegistration, .document = &CreateDrumSeqDocObject});
    Add({.module = ug_switch::kRegistration});
    Add({.module = ug_switch2::kRegistration});
    Add({.module = ug_system_command::kRegistration});
    Add({.module = ug_test_tone::kRegistration});
    Add({.module = ug_text_entry::kRegistration});
    Add({.module = ug_vca::kRegistration});
    Add({.module = ug_voice_monitor::kRegistration});
    Add({.module = ug_voice_splitter::kRegistration});
    Add({.module = ug_volt_meter::kRegistration});
    Add({.module = ug_voltage_to_enum::kRegistration});
    Add({.dspDescription = &ug_volts_to_float::kDescription});
    Add({.module = ug_vst_in::kRegistration});
    Add({.module = ug_vst_out::kRegistration});
    Add({.module = ug_wave_in::kRegistration});
    Add({.module = ug_wave_out::kRegistration});
    Add({.module = ug_wave_player::kRegistration});
    Add({.module = ug_wave_recorder::kRegistration});
    Add({.module = ug_wave_shaper::kRegistration, .document = &CreateWaveShapeDocObject});
    Add({.module = ug_wave_shaper2::kRegistration, .document = &CreateWaveShape2DocObject});
    // Types added through description are also rows of kClasses in RegisterSerialisableClasses.
    // For example, ui_bool_splitter is here and there, whereas ui_file_dialog, added below through
    // its three functions, is here only. Keep the two tables in step when adding or removing a
    // type of this form.
    Add({.description = &ui_bool_splitter::kDescription});
    Add({.description = &ui_bools_to_enum::kDescription});
    Add({.description = &ui_conv_enum_int_text::kDescription});
    Add({.description = &ui_conv_int_text_enum::kDescription});
    Add({.description = &ui_enum_to_bools::kDescription});
    Add({.identity = &ui_file_dialog::GetModuleIdentity,
         .pins = &ui_file_dialog::GetPinDescription,
         .gui = &ui_file_dialog::CreateInstance});
    Add({.description = &ui_float_scaler::kDescription});
    Add({.description = &ui_incrementor::kDescription});
    Add({.description = &ui_incrementor2::kDescription});
    Add({.identity = &ui_list_entry3::GetModuleIdentity,
         .pins = &ui_list_entry3::GetPinDescription,
         .gui = &ui_list_entry3::CreateInstance});
    Add({.identity = &ui_menu_popup::GetModuleIdentity,
         .pins = &ui_menu_popup::GetPinDescription,
         .gui = &ui_menu_popup::CreateInstance});
    Add({.description = &ui_param_enum_in_B::kDescription});
    Add({.identity = &ui_que_monitor::GetModuleIdentity,
         .pins = &ui_que_monitor::GetPinDescription,
         .gui = &ui_que_monitor::CreateInstance});
    Add({.description = &ui_system_command::kDescription});
    Add({.identity = &ui_text_entry3::GetModuleIdentity,
         .pins = &ui_text_entry3::GetPinDescription,
         .gui = &ui_text_entry3::CreateInstance});
    Add({.description = &ui_text_to_float::kDescription});
}

// Hands the runtime class descriptors to RegisterRuntimeClass one at a time. The list reaches well
// beyond modules: it also holds document objects, plug decorators, skin classes and the module
// information classes themselves. RUNTIME_CLASS names a static descriptor belonging to the class,
// so the table stores pointers and owns nothing.
void RegisterSerialisableClasses()
{
    // In load order; a new class joins at its place in the table of registrations.
    static const CRuntimeClass* const kClasses[] = {
        RUNTIME_CLASS(CAnimBitmap),
        RUNTIME_CLASS(CFeedbackDelayMidi),
        RUNTIME_CLASS(Module_Info3_internal),
        RUNTIME_CLASS(Plug_decorator_vst),
        RUNTIME_CLASS(CContainer),
        RUNTIME_CLASS(CFeedbackDelay),
        RUNTIME_CLASS(CLine2),
        RUNTIME_CLASS(CMidiAutomator),
        RUNTIME_CLASS(CControl),
        RUNTIME_CLASS(Cosc_sf),
        RUNTIME_CLASS(CPlugin),
        RUNTIME_CLASS(CSwitch),
        RUNTIME_CLASS(Ctl_Combo),
        RUNTIME_CLASS(Ctl_Env_Edit),
        RUNTIME_CLASS(Ctl_FreqAn),
        RUNTIME_CLASS(Ctl_Keyboard),
        RUNTIME_CLASS(Ctl_Keyboard2),
        RUNTIME_CLASS(Ctl_LED),
        RUNTIME_CLASS(Ctl_PeakMeter),
        RUNTIME_CLASS(Ctl_PushButton),
        RUNTIME_CLASS(Ctl_SamplePlay2),
        RUNTIME_CLASS(Ctl_SelfDrawing),
        RUNTIME_CLASS(Ctl_SelfDrawing2),
        RUNTIME_CLASS(Ctl_Slider),
        RUNTIME_CLASS(Ctl_Soundfont_base),
        RUNTIME_CLASS(Ctl_Text),
        RUNTIME_CLASS(Ctl_tty),
        RUNTIME_CLASS(Ctl_VoltMeter),
        RUNTIME_CLASS(Ctl_VST_Plugin),
        RUNTIME_CLASS(Ctl_WaveShape),
        RUNTIME_CLASS(Ctl_WaveShape2),
        RUNTIME_CLASS(CUG),
        RUNTIME_CLASS(CUG_with_patches),
        RUNTIME_CLASS(CDocOb),
        RUNTIME_CLASS(CDrumSeq),
        RUNTIME_CLASS(imbedded_file),
        RUNTIME_CLASS(InterfaceObject),
        RUNTIME_CLASS(Module_Info3),
        RUNTIME_CLASS(Module_Info_Plugin),
        RUNTIME_CLASS(CPatchManager),
        RUNTIME_CLASS(CPattSeq),
        RUNTIME_CLASS(CPlug4),
        RUNTIME_CLASS(Plug_decorator_autoduplicate),
        RUNTIME_CLASS(Plug_decorator_default),
        RUNTIME_CLASS(Plug_decorator_namable),
        RUNTIME_CLASS(Plug_decorator_sdk2),
        RUNTIME_CLASS(PlugDescriptionDecorator),
        RUNTIME_CLASS(CPlugin2),
        RUNTIME_CLASS(CPlugIO4),
        RUNTIME_CLASS(CPlugSdk2Dynamic),
        RUNTIME_CLASS(PlugDescriptionSelfContained),
        RUNTIME_CLASS(CSkinBitmap),
        RUNTIME_CLASS(SkinInfo),
        RUNTIME_CLASS(SkinFontInfo),
        RUNTIME_CLASS(CStepSeq),
        RUNTIME_CLASS(CStepSeq2),
        RUNTIME_CLASS(CUG2),
        RUNTIME_CLASS(Module_Info),
        RUNTIME_CLASS(ui_bool_splitter),
        RUNTIME_CLASS(ui_bools_to_enum),
        RUNTIME_CLASS(ui_control2),
        RUNTIME_CLASS(ui_conv_enum_int_text),
        RUNTIME_CLASS(ui_conv_int_text_enum),
        RUNTIME_CLASS(ui_enum_to_bools),
        RUNTIME_CLASS(ui_float_scaler),
        RUNTIME_CLASS(ui_incrementor),
        RUNTIME_CLASS(ui_incrementor2),
        RUNTIME_CLASS(ui_param_enum_in_B),
        RUNTIME_CLASS(ui_system_command),
        RUNTIME_CLASS(ui_text_to_float),
    };
    // Walks the array from front to back, so the position of a row is its place in the
    // registration order.
    for (const CRuntimeClass* runtimeClass : kClasses)
    {
        RegisterRuntimeClass(runtimeClass);
    }
}

// Stores function pointers in the catalogue classes, which lets them create document objects and
// hosts that are defined in the document and hosting code. It creates no objects itself.
// RunLoadTimeRegistrations calls it before the modules are added, so the hooks are set by the time
// the catalogue has entries from this code.
void InstallDocumentFactories()
{
    // Two factories go in together and their order counts: the default document object first, the
    // CUG2 one second.
    Module_Info::InstallDocumentFactories(&CreateDefaultDocObject, &CreateCug2DocObject);
    // Module_Info3 and Module_Info3_internal each receive an audio host maker and a GUI host
    // maker, and the internal class gets the MakeSdk3Internal versions. Keep the class and the
    // function family matched when editing these four lines.
    Module_Info3::InstallAudioHost(&MakeSdk3AudioHost);
    Module_Info3::InstallGuiHost(&MakeSdk3GuiHost);
    Module_Info3_internal::InstallAudioHost(&MakeSdk3InternalAudioHost);
    Module_Info3_internal::InstallGuiHost(&MakeSdk3InternalGuiHost);
    // Module_Info_Plugin takes a different set of hooks. In place of a GUI host maker it gets a
    // document factory, CPlugin2::Create, and it also needs one function to read properties and
    // another to question a module.
    Module_Info_Plugin::InstallAudioHost(&MakeSdk2AudioHost);
    Module_Info_Plugin::InstallGuiDocumentFactory(&CPlugin2::Create);
    Module_Info_Plugin::InstallPropertiesReader(&ReadSdk2Properties);
    Module_Info_Plugin::InstallModuleAsker(&AskSdk2Module);
}

// Ties a number to a concrete type and the base it is made as. Audio and GUI types share one
// number space, so each number may appear once: an enum parameter is 0 on the GUI side and 21 for
// its audio twin, a float is 6 and 22. The registers are allocated here and passed on as raw
// pointers; this function keeps none and frees none, so a second call would allocate a second set.
void RegisterPersistenceTypes(PersistanceRegistry& registry)
{
    // In load order. Audio twins are made as dsp_patch_parameter_base, GUI parameters as
    // PatchParameter_base.
    registry.Register(21, new PersistanceRegister<dsp_patch_parameter_enum, dsp_patch_parameter_base>);
    registry.Register(22, new PersistanceRegister<dsp_patch_parameter_float, dsp_patch_parameter_base>);
    registry.Register(23, new PersistanceRegister<dsp_patch_parameter_bool, dsp_patch_parameter_base>);
    registry.Register(24, new PersistanceRegister<dsp_patch_parameter_int, dsp_patch_parameter_base>);
    // The blob twin has 28 and does not continue the run from 21 to 24, because 25 to 27 are used
    // by the host parameters at the end. A new type needs a number outside all of those in this
    // list.
    registry.Register(28, new PersistanceRegister<dsp_patch_parameter_blob, dsp_patch_parameter_base>);
    // From here the second template argument changes to PatchParameter_base. It has to match the
    // family of the first argument, since it is the type through which the new object is handled.
    registry.Register(1, new PersistanceRegister<PatchParameter_text, PatchParameter_base>);
    registry.Register(0, new PersistanceRegister<PatchParameter_enum, PatchParameter_base>);
    registry.Register(6, new PersistanceRegister<PatchParameter_float, PatchParameter_base>);
    registry.Register(4, new PersistanceRegister<PatchParameter_bool, PatchParameter_base>);
    registry.Register(8, new PersistanceRegister<PatchParameter_int, PatchParameter_base>);
    registry.Register(10, new PersistanceRegister<PatchParameter_blob, PatchParameter_base>);
    // The audio twin of the text parameter, whose GUI number is 1. It stands apart from the other
    // audio twins, so look here as well when changing that family.
    registry.Register(20, new PersistanceRegister<dsp_patch_parameter_text, dsp_patch_parameter_base>);
    // The three host parameters exist on the GUI side only in this table: no dsp_patch_parameter
    // type is registered to go with them.
    registry.Register(25, new PersistanceRegister<PatchParameter_host_Program, PatchParameter_base>);
    registry.Register(26, new PersistanceRegister<PatchParameter_host_ProgramName, PatchParameter_base>);
    registry.Register(27, new PersistanceRegister<PatchParameter_host_ProgramNamesList, PatchParameter_base>);
}

// Can be called repeatedly and from several threads. The first caller does the work, callers that
// arrive meanwhile wait for it to finish, and later calls return at once. Nothing run from inside
// the lambda may call this function again, because call_once on a flag that is already being
// served would wait for itself.
void RunLoadTimeRegistrations()
{
    // once_flag has a constexpr constructor, so it is ready before any code runs, even if the
    // first call comes from the initialiser of another static object. If the lambda throws, the
    // flag stays unset and the next call starts again from the first step.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // The shared table list must outlive the exit routine that empties it into the
                       // catalogue, so it is made before the first exit routine is registered.
                       SharedLookupTables::Instance();
                       // The hooks go in ahead of the modules, so no entry is added while the
                       // catalogue classes still lack their factories.
                       InstallDocumentFactories();
                       RegisterBuiltInModules(ModuleRegistry::Instance());
                       RegisterSerialisableClasses();
                       RegisterPersistenceTypes(PersistanceRegistry::Instance());
                       ConstructProcessCriticalSections();
                       // Registered last, when both singletons the routine uses have been reached:
                       // SharedLookupTables in the first step and ModuleRegistry in the module
                       // step. Moving this line up would lose that guarantee for the registry.
                       ExitRoutines::Process().Register(L"shared lookup tables", &ReleaseSharedLookupTables);
                   });
}
