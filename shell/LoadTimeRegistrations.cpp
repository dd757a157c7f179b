#include "shell/LoadTimeRegistrations.h"

#include "catalogue/ExitRoutines.h"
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
#include "document/Ctl_Soundfont_base.h"
#include "document/CUG2.h"
#include "catalogue/InterfaceObject.h"
#include "document/PlugDescriptionDecorator.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/ug_adder2.h"
#include "engine/ug_container.h"
#include "engine/ug_default_setter.h"
#include "panel/CControl.h"
#include "hosting/CPlugin2.h"
#include "hosting/ug_plugin2.h"
#include "hosting/ug_plugin3.h"
#include "hosting/ui_plugin3.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/Ctl_Combo.h"
#include "panel/Ctl_Env_Edit.h"
#include "panel/Ctl_FreqAn.h"
#include "panel/Ctl_Keyboard.h"
#include "panel/Ctl_Meters.h"
#include "panel/Ctl_Slider.h"
#include "panel/Ctl_tty.h"
#include "panel/Ctl_WaveShape.h"
#include "panel/SoundfontPanelFace.h"
#include "panel/ui_control2.h"
#include "panel/ui_converters.h"
#include "panel/ui_entry3.h"
#include "panel/ui_file_dialog.h"
#include "panel/ui_que_monitor.h"
#include "panel/ui_splitters.h"
#include "panel/ui_system_command.h"
#include "panel/CMyBmpCtrl3Joystick.h"
#include "panel/CMyBmpCtrl3Tinted.h"
#include "panel/CPanelBoxWnd.h"
#include "panel/ContainerPanel.h"
#include "modules/ModuleFrame.h"
#include "modules/midi_logic/ug_feedback_delay.h"
#include "modules/midi_logic/ug_freq_anal.h"
#include "modules/midi_logic/ug_inverter.h"
#include "modules/midi_logic/ug_io_mod.h"
#include "modules/midi_logic/ug_led.h"
#include "modules/midi_logic/ug_logic_complex.h"
#include "modules/midi_logic/ug_logic_gate.h"
#include "modules/midi_logic/ug_logic_not.h"
#include "modules/midi_logic/ug_math_ceil.h"
#include "modules/midi_logic/ug_math_floor.h"
#include "modules/midi_logic/ug_math_div.h"
#include "modules/midi_logic/ug_math_mult.h"
#include "modules/midi_logic/ug_math_sub.h"
#include "modules/midi_logic/ug_multiplier.h"
#include "modules/midi_logic/ug_obsolete.h"
#include "modules/midi_logic/ug_pan.h"
#include "modules/midi_logic/ug_quantiser.h"
#include "modules/sources/ug_cross_fade.h"
#include "modules/sources/ug_delay.h"
#include "modules/midi_logic/ug_keyboard.h"
#include "modules/midi_logic/ug_midi_controllers.h"
#include "modules/midi_logic/ug_midi_filter.h"
#include "modules/midi_logic/ug_midi_in.h"
#include "modules/midi_logic/ug_midi_monitor.h"
#include "modules/midi_logic/ug_midi_out.h"
#include "modules/midi_logic/ug_midi_recorder.h"
#include "modules/midi_logic/ug_midi_to_cv.h"
#include "modules/midi_logic/ug_monitor.h"
#include "modules/midi_logic/ug_monostable.h"
#include "modules/midi_logic/ug_peak_det.h"
#include "modules/midi_logic/ug_peak_meter.h"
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
#include "modules/sources/ug_adsr.h"
#include "modules/sources/ug_clipper.h"
#include "modules/sources/ug_comparator.h"
#include "modules/sources/ug_cv_midi.h"
#include "modules/sources/ug_denormal_detect.h"
#include "modules/sources/ug_denormal_stop.h"
#include "modules/sources/ug_drum_trigger.h"
#include "modules/sources/ug_env_8stage.h"
#include "modules/sources/ug_env_multistage.h"
#include "modules/sources/ug_filter_1pole.h"
#include "modules/sources/ug_filter_1pole_hp.h"
#include "modules/sources/ug_filter_allpass.h"
#include "modules/sources/ug_filter_biquad.h"
#include "modules/sources/ug_filter_eq_parametric.h"
#include "modules/sources/ug_filter_sv.h"
#include "modules/sources/ug_fixed_values.h"
#include "modules/sources/ug_float_to_volts.h"
#include "modules/sources/ug_list_entry.h"
#include "modules/sources/ug_osc_sf.h"
#include "modules/sources/ug_oscillator2.h"
#include "modules/sources/ug_oscillator_pd.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter.h"
#include "presets/PatchParameter_host.h"
#include "modules/automation/ug_midi_automator.h"
#include "modules/automation/ug_patch_automator.h"
#include "modules/automation/ug_patch_automator_out.h"
#include "modules/automation/ug_patch_param_setter.h"
#include "modules/automation/ug_patch_param_watcher.h"
#include "document/imbedded_file.h"
#include "gui/Skins.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "hosting/ug_vst_plugin.h"
#include "modules/host_io/ug_vst_in.h"
#include "modules/host_io/ug_vst_out.h"

#include <iterator>
#include <mutex>

namespace
{
// --- "Container" --------------------------------------------------------------------------------
// GUI half: the panel group of the container and the pins it publishes (CContainer::kGuiPins).
void ContainerIdentity(ModuleIdentity* identity)
{
    identity->id = "Container";
    identity->menuPath = L"Container";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}


bool ContainerGuiPin(int32_t index, PinDescription* pin)
{
    if (index < 0 || index >= static_cast<int32_t>(std::size(CContainer::kGuiPins)))
    {
        return false;
    }
    *pin = CContainer::kGuiPins[index];
    return true;
}

// DSP half.

const ModuleDescription kContainerDescription = {
    0,
    "Container",
    403,
    0,
    &CreateContainerDocObject,
    &ug_container::CreateObject,
    kModuleFlagStructureView | kModuleFlag2 | kModuleFlag1,
    ug_container::kPins,
    ug_container::kPinCount,
};

// --- "KV Patch Automator" ----------------------------------------------------------------------
// GUI half: the program selector hub (CPatchSelDecorator supplies its factory).
void PatchAutomatorIdentity(ModuleIdentity* identity)
{
    identity->id = "KV Patch Automator";
    identity->menuPath = L"MIDI/Patch Automator";
    identity->flags = kModuleFlagNoPanelObject | kModuleFlagPanelView;
}


bool PatchAutomatorGuiPin(int32_t index, PinDescription* pin)
{
    if (index < 0 || index >= static_cast<int32_t>(std::size(ug_patch_automator::kGuiPins)))
    {
        return false;
    }
    *pin = ug_patch_automator::kGuiPins[index];
    return true;
}

// DSP half (ug_patch_automator supplies its factory).

const ModuleDescriptionDsp kPatchAutomatorDspDescription = {
    "KV Patch Automator",
    415,
    292,
    &ug_patch_automator::Create,
    kModuleFlagNeverExpand,
    ug_patch_automator::kPins,
    ug_patch_automator::kPinCount,
};

// Form 1: a type whose DSP object lists its own pins.
void RegisterModule(ModuleRegistry& registry, const wchar_t* id, int32_t nameStringId, int32_t groupStringId,
                    DspFactory factory, uint32_t flags)
{
    registry.RegisterModule(new Module_Info(id, nameStringId, groupStringId, nullptr, factory, flags));
}

// The feedback delays' document class builds both of their DSP halves, so a module made at run time
// must be made as that class too.
void RegisterFeedbackDelay(ModuleRegistry& registry, const LibraryModuleRecord& record,
                           DocumentFactory documentFactory)
{
    registry.RegisterModule(new Module_Info(record.id, record.nameStringId, record.groupStringId, documentFactory,
                                            record.factory, record.flags));
}

// The sequencers' document classes hold the patterns their DSP object plays.
void RegisterSequencer(ModuleRegistry& registry, const LibraryModuleRecord& record, DocumentFactory documentFactory)
{
    registry.RegisterModule(new Module_Info(record.id, record.nameStringId, record.groupStringId, documentFactory,
                                            record.factory, record.flags));
}

// The SoundFont modules' document classes own the bank their DSP objects play.
void RegisterSoundfontModule(ModuleRegistry& registry, const LibraryModuleRecord& record,
                             DocumentFactory documentFactory)
{
    Ctl_Soundfont_base::PanelFace() = &SoundfontPanelFace::Create;
    registry.RegisterModule(new Module_Info(record.id, record.nameStringId, record.groupStringId, documentFactory,
                                            record.factory, record.flags));
}

// Panel-control modules whose document class owns what the panel draws or edits.
void RegisterControlModule(ModuleRegistry& registry, const LibraryModuleRecord& record,
                           DocumentFactory documentFactory)
{
    registry.RegisterModule(new Module_Info(record.id, record.nameStringId, record.groupStringId, documentFactory,
                                            record.factory, record.flags));
}

void ReleaseSharedLookupTables()
{
    SharedLookupTables::Instance().Release([](LookupTable* table)
                                           { ModuleRegistry::Instance().RetainLookupTable(table); });
}
} // namespace

void RegisterBuiltInModules(ModuleRegistry& registry)
{
    // The order is the load order: only the halves of one type and duplicates depend on it, but it is
    // also the order in which a reader finds the types in the table of registrations.
    RegisterModule(registry, L"KV Default Setter", 151, 32829, &ug_default_setter::Create,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView);
    RegisterFeedbackDelay(registry, ug_feedback_delay::kRegistration, &CreateFeedbackDelayDocObject);
    RegisterFeedbackDelay(registry, ug_feedback_delay_midi::kRegistration, &CreateFeedbackDelayMidiDocObject);
    RegisterModule(registry, L"Line", 32829, 32829, nullptr,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView);
    registry.RegisterGuiCallbacks(&ContainerIdentity, &ContainerGuiPin, &control_group_auto_size::CreateInstance);
    // The hosted plug-in's document class owns the loader its DSP object runs.
    registry.RegisterModule(new Module_Info(ug_vst_plugin::kRegistration.id, ug_vst_plugin::kRegistration.nameStringId,
                                            ug_vst_plugin::kRegistration.groupStringId, &CreateVstPluginDocObject,
                                            ug_vst_plugin::kRegistration.factory, ug_vst_plugin::kRegistration.flags));
    registry.RegisterGuiCallbacks(&CMyBmpCtrl3::GetModuleIdentity, &CMyBmpCtrl3::GetPinDescription,
                                  &CMyBmpCtrl3::CreateInstance);
    registry.RegisterGuiCallbacks(&CMyBmpCtrl3Joystick::GetModuleIdentity, &CMyBmpCtrl3Joystick::GetPinDescription,
                                  &CMyBmpCtrl3Joystick::CreateInstance);
    registry.RegisterGuiCallbacks(&CMyBmpCtrl3Tinted::GetModuleIdentity, &CMyBmpCtrl3Tinted::GetPinDescription,
                                  &CMyBmpCtrl3Tinted::CreateInstance);
    registry.RegisterGuiCallbacks(&CPanelBoxWnd::GetModuleIdentity, &CPanelBoxWnd::GetPinDescription,
                                  &CPanelBoxWnd::CreateInstance);
    registry.RegisterGuiCallbacks(&PatchAutomatorIdentity, &PatchAutomatorGuiPin, nullptr);
    RegisterSequencer(registry, ug_step_sequencer::kStepRegistration, &CreateStepSeqDocObject);
    ModuleFrame::Register(registry, ug_8_stage::kRegistration);
    RegisterModule(registry, L"Float Adder2", 155, 32829, &ug_adder2::Create,
                   kModuleFlagListsOwnPins | kModuleFlagSystem);
    RegisterModule(registry, L"Voice Combiner", 518, 324, &ug_voice_combiner::Create,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView);
    ModuleFrame::Register(registry, ug_adsr::kRegistration);
    ModuleFrame::Register(registry, ug_clipper::kRegistration);
    RegisterControlModule(registry, ug_combobox::kRegistration, &CreateComboDocObject);
    ModuleFrame::Register(registry, ug_comparator::kRegistration);
    registry.RegisterDescription(kContainerDescription);
    ModuleFrame::Register(registry, ug_cross_fade::kRegistration);
    ModuleFrame::Register(registry, ug_cv_midi::kRegistration);
    ModuleFrame::Register(registry, ug_delay::kRegistration);
    ModuleFrame::Register(registry, ug_delay2::kRegistration);
    ModuleFrame::Register(registry, ug_denormal_detect::kRegistration);
    ModuleFrame::Register(registry, ug_denormal_stop::kRegistration);
    ModuleFrame::Register(registry, ug_drum_trigger::kRegistration);
    RegisterControlModule(registry, ug_envelope_ms::kRegistration, &CreateEnvEditDocObject);
    ModuleFrame::Register(registry, ug_filter_1pole::kRegistration);
    ModuleFrame::Register(registry, ug_filter_1pole_hp::kRegistration);
    ModuleFrame::Register(registry, ug_filter_allpass::kRegistration);
    ModuleFrame::Register(registry, ug_filter_biquad::kRegistration);
    ModuleFrame::Register(registry, ug_filter_eq_parametric::kRegistration);
    ModuleFrame::Register(registry, ug_filter_sv::kRegistration);
    ModuleFrame::Register(registry, ug_fixed_values::kRegistration);
    registry.RegisterDspDescription(ug_float_to_volts::kDescription);
    RegisterControlModule(registry, ug_freq_anal::kRegistration, &CreateFreqAnDocObject);
    ModuleFrame::Register(registry, ug_inverter::kRegistration);
    ModuleFrame::Register(registry, ug_io_mod::kRegistration);
    ModuleFrame::Register(registry, ug_peak_meter::kRegistration);
    ModuleFrame::Register(registry, ug_led::kRegistration);
    ModuleFrame::Register(registry, ug_logic_Bin_Count::kRegistration);
    ModuleFrame::Register(registry, ug_logic_counter2::kRegistration);
    ModuleFrame::Register(registry, ug_logic_counter::kRegistration);
    ModuleFrame::Register(registry, ug_logic_decade::kRegistration);
    ModuleFrame::Register(registry, ug_logic_NOR::kRegistration);
    ModuleFrame::Register(registry, ug_logic_NAND::kRegistration);
    ModuleFrame::Register(registry, ug_logic_XOR::kRegistration);
    ModuleFrame::Register(registry, ug_logic_OR::kRegistration);
    ModuleFrame::Register(registry, ug_logic_AND::kRegistration);
    ModuleFrame::Register(registry, ug_logic_not::kRegistration);
    ModuleFrame::Register(registry, ug_logic_shift::kRegistration);
    ModuleFrame::Register(registry, ug_math_sub::kRegistration);
    ModuleFrame::Register(registry, ug_math_mult::kRegistration);
    ModuleFrame::Register(registry, ug_math_div::kRegistration);
    ModuleFrame::Register(registry, ug_math_ceil::kRegistration);
    ModuleFrame::Register(registry, ug_math_floor::kRegistration);
    RegisterModule(registry, L"MIDI Automator", 490, 32829, &ug_midi_automator::Create,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagNeverExpand);
    RegisterModule(registry, L"MIDI Automator Output", 491, 32829, &ug_patch_automator_out::Create,
                   kModuleFlagListsOwnPins | kModuleFlagSystem);
    ModuleFrame::Register(registry, ug_midi_controllers::kRegistration);
    ModuleFrame::Register(registry, ug_midi_filter::kRegistration);
    ModuleFrame::Register(registry, ug_midi_in::kRegistration);
    ModuleFrame::Register(registry, ug_midi_keyboard::kRegistration);
    ModuleFrame::Register(registry, ug_midi_monitor::kRegistration);
    ModuleFrame::Register(registry, ug_midi_out::kRegistration);
    ModuleFrame::Register(registry, ug_midi_recorder::kRegistration);
    ModuleFrame::Register(registry, ug_midi_to_cv::kRegistration);
    ModuleFrame::Register(registry, ug_monitor::kRegistration);
    ModuleFrame::Register(registry, ug_monostable::kRegistration);
    ModuleFrame::Register(registry, ug_multiplier::kRingModulatorRegistration);
    ModuleFrame::Register(registry, ug_multiplier::kLevelAdjRegistration);
    ModuleFrame::Register(registry, ug_obs_UPushButton::kRegistration);
    ModuleFrame::Register(registry, ug_obs_USwitch_v1::kRegistration);
    ModuleFrame::Register(registry, ug_obs_USwitch2_v1::kRegistration);
    RegisterSoundfontModule(registry, ug_osc_sf::kRegistration, &CreateSoundfontOscillatorDocObject);
    ModuleFrame::Register(registry, ug_oscillator2::kRegistration);
    ModuleFrame::Register(registry, ug_oscillator_pd::kRegistration);
    ModuleFrame::Register(registry, ug_pan::kRegistration);
    registry.RegisterDspDescription(kPatchAutomatorDspDescription);
    RegisterModule(registry, L"KV Patch Parameter Setter", 146, 32829, &ug_patch_param_setter::Create,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView);
    RegisterModule(registry, L"KV Patch Parameter Watcher", 153, 32829, &ug_patch_param_watcher::Create,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView);
    ModuleFrame::Register(registry, ug_peak_det::kRegistration);
    // The built-in "Plugin" type: a module-library host made without a library, which lists no pins and
    // runs nothing; modules of a library get types of their own.
    RegisterModule(registry, L"Plugin", 513, 32829, &ModuleFrame::Factory<ug_plugin2>,
                   kModuleFlagListsOwnPins | kModuleFlagStructureView);
    ModuleFrame::Register(registry, ug_quantiser::kRegistration);
    ModuleFrame::Register(registry, ug_random::kRegistration);
    ModuleFrame::Register(registry, ug_rectifier::kRegistration);
    ModuleFrame::Register(registry, ug_sample_hold::kRegistration);
    RegisterSoundfontModule(registry, ug_sample_player2::kRegistration, &CreateSoundfontPlayerDocObject);
    ModuleFrame::Register(registry, ug_slider::kRegistration);
    RegisterSequencer(registry, ug_step_sequencer::kDrumRegistration, &CreateDrumSeqDocObject);
    ModuleFrame::Register(registry, ug_switch::kRegistration);
    ModuleFrame::Register(registry, ug_switch2::kRegistration);
    ModuleFrame::Register(registry, ug_system_command::kRegistration);
    ModuleFrame::Register(registry, ug_test_tone::kRegistration);
    ModuleFrame::Register(registry, ug_text_entry::kRegistration);
    ModuleFrame::Register(registry, ug_vca::kRegistration);
    ModuleFrame::Register(registry, ug_voice_monitor::kRegistration);
    ModuleFrame::Register(registry, ug_voice_splitter::kRegistration);
    ModuleFrame::Register(registry, ug_volt_meter::kRegistration);
    ModuleFrame::Register(registry, ug_voltage_to_enum::kRegistration);
    registry.RegisterDspDescription(ug_volts_to_float::kDescription);
    ug_vst_in::Register(registry);
    ug_vst_out::Register(registry);
    ModuleFrame::Register(registry, ug_wave_in::kRegistration);
    ModuleFrame::Register(registry, ug_wave_out::kRegistration);
    ModuleFrame::Register(registry, ug_wave_player::kRegistration);
    ModuleFrame::Register(registry, ug_wave_recorder::kRegistration);
    RegisterControlModule(registry, ug_wave_shaper::kRegistration, &CreateWaveShapeDocObject);
    RegisterControlModule(registry, ug_wave_shaper2::kRegistration, &CreateWaveShape2DocObject);
    registry.RegisterDescription(ui_bool_splitter::kDescription);
    registry.RegisterDescription(ui_bools_to_enum::kDescription);
    registry.RegisterDescription(ui_conv_enum_int_text::kDescription);
    registry.RegisterDescription(ui_conv_int_text_enum::kDescription);
    registry.RegisterDescription(ui_enum_to_bools::kDescription);
    registry.RegisterGuiCallbacks(&ui_file_dialog::GetModuleIdentity, &ui_file_dialog::GetPinDescription,
                                  &ui_file_dialog::CreateInstance);
    registry.RegisterDescription(ui_float_scaler::kDescription);
    registry.RegisterDescription(ui_incrementor::kDescription);
    registry.RegisterDescription(ui_incrementor2::kDescription);
    registry.RegisterGuiCallbacks(&ui_list_entry3::GetModuleIdentity, &ui_list_entry3::GetPinDescription,
                                  &ui_list_entry3::CreateInstance);
    registry.RegisterGuiCallbacks(&ui_menu_popup::GetModuleIdentity, &ui_menu_popup::GetPinDescription,
                                  &ui_menu_popup::CreateInstance);
    registry.RegisterDescription(ui_param_enum_in_B::kDescription);
    registry.RegisterGuiCallbacks(&ui_que_monitor::GetModuleIdentity, &ui_que_monitor::GetPinDescription,
                                  &ui_que_monitor::CreateInstance);
    registry.RegisterDescription(ui_system_command::kDescription);
    registry.RegisterGuiCallbacks(&ui_text_entry3::GetModuleIdentity, &ui_text_entry3::GetPinDescription,
                                  &ui_text_entry3::CreateInstance);
    registry.RegisterDescription(ui_text_to_float::kDescription);
}

void RegisterSerialisableClasses()
{
    // In load order; each class still to be written (the controls, the sequencers, CPlugin2 and the ui_
    // modules) joins at its place.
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
    for (const CRuntimeClass* runtimeClass : kClasses)
    {
        RegisterRuntimeClass(runtimeClass);
    }
}

void InstallDocumentFactories()
{
    Module_Info::InstallDocumentFactories(&CreateDefaultDocObject, &CreateCug2DocObject);
    Module_Info3::InstallAudioHost(&MakeSdk3AudioHost);
    Module_Info3::InstallGuiHost(&MakeSdk3GuiHost);
    Module_Info3_internal::InstallAudioHost(&MakeSdk3InternalAudioHost);
    Module_Info3_internal::InstallGuiHost(&MakeSdk3InternalGuiHost);
    Module_Info_Plugin::InstallAudioHost(&MakeSdk2AudioHost);
    Module_Info_Plugin::InstallGuiDocumentFactory(&CPlugin2::Create);
    Module_Info_Plugin::InstallPropertiesReader(&ReadSdk2Properties);
    Module_Info_Plugin::InstallModuleAsker(&AskSdk2Module);
}

void RegisterPersistenceTypes(PersistanceRegistry& registry)
{
    // In load order. Audio twins are made as dsp_patch_parameter_base, GUI parameters as
    // PatchParameter_base.
    registry.Register(21, new PersistanceRegister<dsp_patch_parameter_enum, dsp_patch_parameter_base>);
    registry.Register(22, new PersistanceRegister<dsp_patch_parameter_float, dsp_patch_parameter_base>);
    registry.Register(23, new PersistanceRegister<dsp_patch_parameter_bool, dsp_patch_parameter_base>);
    registry.Register(24, new PersistanceRegister<dsp_patch_parameter_int, dsp_patch_parameter_base>);
    registry.Register(28, new PersistanceRegister<dsp_patch_parameter_blob, dsp_patch_parameter_base>);
    registry.Register(1, new PersistanceRegister<PatchParameter_text, PatchParameter_base>);
    registry.Register(0, new PersistanceRegister<PatchParameter_enum, PatchParameter_base>);
    registry.Register(6, new PersistanceRegister<PatchParameter_float, PatchParameter_base>);
    registry.Register(4, new PersistanceRegister<PatchParameter_bool, PatchParameter_base>);
    registry.Register(8, new PersistanceRegister<PatchParameter_int, PatchParameter_base>);
    registry.Register(10, new PersistanceRegister<PatchParameter_blob, PatchParameter_base>);
    registry.Register(20, new PersistanceRegister<dsp_patch_parameter_text, dsp_patch_parameter_base>);
    registry.Register(25, new PersistanceRegister<PatchParameter_host_Program, PatchParameter_base>);
    registry.Register(26, new PersistanceRegister<PatchParameter_host_ProgramName, PatchParameter_base>);
    registry.Register(27, new PersistanceRegister<PatchParameter_host_ProgramNamesList, PatchParameter_base>);
}

void RunLoadTimeRegistrations()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // The shared table list must outlive the exit routine that empties it into the
                       // catalogue, so it is made before the first exit routine is registered.
                       SharedLookupTables::Instance();
                       InstallDocumentFactories();
                       RegisterBuiltInModules(ModuleRegistry::Instance());
                       RegisterSerialisableClasses();
                       RegisterPersistenceTypes(PersistanceRegistry::Instance());
                       ConstructProcessCriticalSections();
                       ExitRoutines::Process().Register(L"shared lookup tables", &ReleaseSharedLookupTables);
                   });
}
