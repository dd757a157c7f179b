/*
 * Checks how plug-in list XML becomes module descriptions: plugin attributes, parameters, pins and
 * the messages for bad input. A test passes its XML to the registry, usually through Read, and
 * compares the resulting description with exact flag values and texts. Problems inside a plugin
 * are reported while reading goes on, so the collected messages are compared as one ordered list.
 * Within a plugin, parameters are read first, then the Audio pins, then the GUI pins; this lets a
 * pin refer to a parameter and also fixes the order of the messages.
 */
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3_base.h"
#include "engine/ug_base.h"
#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Supplies the factory for a built-in type that does not come from XML.
class NoPinModule : public ug_base
{
public:
    static IDspObject* Create(Module_Info*) { return new NoPinModule(); }
    ug_base* CreateInstance() override { return new NoPinModule(); }
};

class ModuleXmlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
    }

    // Returns null both when the id is unknown and when the entry is a description of another
    // kind, because of the cast. Reads within one test add to the same registry, so loops have to
    // use a new id each time.
    Module_Info3_internal* Read(const std::string& xml, const std::wstring& id)
    {
        registry.ReadPluginListXml(xml);
        return dynamic_cast<Module_Info3_internal*>(registry.Find(id));
    }

    // Returns the texts reported since the last clear, oldest first, and checks each icon on the
    // way, so comparing texts also covers the icons. The store is not emptied, so a second call
    // gives the same texts again.
    std::vector<std::wstring> Messages() const
    {
        std::vector<std::wstring> texts;
        for (const auto& record : MessageBoxSink::Messages())
        {
            EXPECT_EQ(record.icon, MessageBoxIcon::Error)
                << std::string(record.text.begin(), record.text.end());
            texts.push_back(record.text);
        }
        return texts;
    }

    ModuleRegistry registry;
};

// The common start of the pin messages; the pin id and the reason follow it.
const std::wstring kPinError = L"ERROR. module XML file (Korvane.exe): pin id ";
} // namespace

TEST_F(ModuleXmlTest, PluginFieldsAndFlags)
{
    auto* info = Read(R"(<PluginList>
        <Plugin id="SE Filter" name="Filter" category="Filters/Special" helpUrl="f.htm"
                graphicsApi="composited"
                polyphonicSource="true" polyphonicAggregator="true" polyphonic="true" cloned="true"
                voiceMonitorIgnore="true"/>
        </PluginList>)",
                      L"SE Filter");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsCatalogueOwned());
    EXPECT_EQ(info->GetNameText(), L"Filter");
    EXPECT_EQ(info->GetGroupText(), L"Filters/Special");
    EXPECT_EQ(info->GetHelpUrl(), L"f.htm");
    EXPECT_EQ(info->GetGraphicsApi(), 2);
    EXPECT_EQ(info->GetFlags(), 0x100u | 0x60u) << "structure view, voice source, never expanded";
    // 0x24 already contains 0x4, so the terms combine to 0x100066.
    EXPECT_EQ(info->GetSdkFlags(), 0x24u | 0x40u | 0x4u | 0x100000u | 0x2u);
    // The plugin has neither an Audio nor a Parameters element, and these two report that no such
    // section was met.
    EXPECT_FALSE(info->AudioSectionRead());
    EXPECT_FALSE(info->ParametersRead());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ModuleXmlTest, BooleanAttributesAreTrueOnlyWhenExactlyTrue)
{
    // True differs from true in case and 1 is a number, so neither attribute sets a flag. A more
    // lenient comparison would change the flags.
    auto* info = Read(
        R"(<PluginList><Plugin id="B" graphicsApi="HWND" polyphonic="True" cloned="1"/></PluginList>)", L"B");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetSdkFlags(), 0u);
    EXPECT_EQ(info->GetGraphicsApi(), 1);
}

TEST_F(ModuleXmlTest, MissingIdAndNameFallBack)
{
    // The registry refuses an empty id, so the reader puts a fixed text in its place and the
    // description can still be found. With no name attribute either, the name shows the same text.
    auto* info = Read(R"(<PluginList><Plugin graphicsApi="none"/></PluginList>)", L"<!!!BLANK-ID!!!>");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetNameText(), L"<!!!BLANK-ID!!!>");
    EXPECT_EQ(info->GetName(), L"<!!!BLANK-ID!!!>");
}

TEST_F(ModuleXmlTest, GraphicsApiDecidesThePanelFlag)
{
    struct Case
    {
        const char* attribute;
        int32_t api;
        bool noPanel;
    };
    // A missing attribute, none and GDI all give the number 0. Only the panel flag tells a GDI
    // module from one without a panel, so the number must not be used for that.
    const Case cases[] = {
        {R"(graphicsApi="GDI")", 0, false},        {"", 0, true},
        {R"(graphicsApi="none")", 0, true},        {R"(graphicsApi="HWND")", 1, false},
        {R"(graphicsApi="composited")", 2, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // The ids run from G0 to G4. A repeated id would be read into the description made by the
        // case before it.
        const std::string id = "G" + std::to_string(n++);
        auto* info = Read("<PluginList><Plugin id=\"" + id + "\" " + c.attribute + "/></PluginList>",
                          std::wstring(id.begin(), id.end()));
        ASSERT_NE(info, nullptr) << c.attribute;
        EXPECT_EQ(info->GetGraphicsApi(), c.api) << c.attribute;
        EXPECT_EQ(info->HasNoGui(), c.noPanel) << c.attribute;
    }
}

TEST_F(ModuleXmlTest, ParseErrorIsReportedAndNothingRead)
{
    // The Plugin element is never closed, so the text is not well formed. Plugin A stands before
    // the point of the error and is still not registered, which shows that the whole text is
    // parsed before entries are made.
    registry.ReadPluginListXml(R"(<PluginList><Plugin id="A"></PluginList>)");
    EXPECT_TRUE(registry.Modules().empty());
    const auto texts = Messages();
    ASSERT_EQ(texts.size(), 1u);
    // A reverse search from position 0 can match only at the very start, so the result 0 means
    // that the text begins with this prefix.
    EXPECT_EQ(texts[0].rfind(L"Module XML Error: [Korvane.exe]", 0), 0u);
    EXPECT_GT(texts[0].size(), std::wstring(L"Module XML Error: [Korvane.exe].").size())
        << "carries the parser's text";
}

TEST_F(ModuleXmlTest, TypeOfAnotherKindStopsTheList)
{
    // This entry is a plain Module_Info, not the kind that the XML reader fills. Meeting its id
    // ends the list: First was entered before it and stays, and After is not reached.
    registry.RegisterModule(new Module_Info(L"ADSR", 402, 144, nullptr, &NoPinModule::Create, 0x1100));
    registry.ReadPluginListXml(
        R"(<PluginList><Plugin id="First"/><Plugin id="ADSR"/><Plugin id="After"/></PluginList>)");
    EXPECT_NE(registry.Find(L"First"), nullptr);
    EXPECT_EQ(dynamic_cast<Module_Info3_internal*>(registry.Find(L"ADSR")), nullptr) << "the built-in stays";
    EXPECT_EQ(registry.Find(L"After"), nullptr);
}

TEST_F(ModuleXmlTest, ParametersWithTheirFlagsAndAutomation)
{
    auto* info = Read(R"(<PluginList><Plugin id="P" name="Poly">
        <Parameters>
          <Parameter id="0" datatype="enum" name="Mode" metadata="A,B" default="1" automation="CC"/>
          <Parameter id="1" datatype="float" private="true" ignorePatchChange="true" isFilename="true"
                     isPolyphonic="true" isPolyphonicGate="true" persistant="false" automation="Voice/Gate"/>
          <Parameter id="2" datatype="unknown" automation="cc" persistant="no"/>
          <Parameter id="3" isPolyphonic="true"/>
          <Parameter id="1" datatype="int"/>
        </Parameters></Plugin></PluginList>)",
                      L"P");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->ParametersRead());
    // Five elements give four records, because the second one with id 1 is reported and dropped.
    ASSERT_EQ(info->Parameters().size(), 4u);

    const ParameterDescription* mode = info->FindParameter(0);
    EXPECT_EQ(mode->datatype, 0);
    EXPECT_EQ(mode->name, L"Mode");
    EXPECT_EQ(mode->metadata, L"A,B");
    EXPECT_EQ(mode->defaultText, L"1");
    // The automation kind sits above the low 24 bits, which are zero here: CC gives 2 and
    // Voice/Gate, further down, gives 20.
    EXPECT_EQ(mode->automationId, 2 << 24);
    // This bit is persistence. The element does not mention it, so it is on by default, and
    // parameter 1 loses it by saying false.
    EXPECT_EQ(mode->flags, 0x1000000);

    const ParameterDescription* gate = info->FindParameter(1);
    EXPECT_EQ(gate->datatype, 6) << "the first record with id 1 is kept";
    // Five attributes set to true give five separate bits, together 0xC20012.
    EXPECT_EQ(gate->flags, 0x20000 | 0x2 | 0x10 | 0x400000 | 0x800000);
    EXPECT_EQ(gate->automationId, 20 << 24);

    const ParameterDescription* other = info->FindParameter(2);
    EXPECT_EQ(other->datatype, 6) << "an unknown datatype name reads as float";
    // The names are matched by case, so cc is not taken for CC.
    EXPECT_EQ(other->automationId, -1) << "an unknown automation name means none";
    EXPECT_EQ(other->flags, 0x1000000) << "only exactly \"false\" clears persistence";

    EXPECT_EQ(info->FindParameter(3)->automationId, -1);

    // Parameter 3 is reported but kept, as the count of four shows, while the repeated id 1 is
    // reported and dropped.
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              L"err. 'Poly' module XML file: pin id 3 - Polyphonic parameters need "
                              L"ignorePatchChange=true",
                              L"err. module XML file: parameter id 1 used twice.",
                          }));
}

TEST_F(ModuleXmlTest, PinsWithTheirFlagsAndTexts)
{
    auto* info = Read(R"(<PluginList><Plugin id="Pins">
        <Parameters><Parameter id="5" datatype="int"/></Parameters>
        <GUI>
          <Pin id="0" name="Gate" datatype="bool" hostConnect="Voice/Gate"/>
          <Pin id="1" name="Value" datatype="int" parameterId="5" parameterField="RangeMaximum"
               direction="in"/>
        </GUI>
        <Audio>
          <Pin id="0" name="Signal" rate="audio" default="0.5" linearInput="true" notes="help"
               metadata="10,-10,10,-10"/>
          <Pin id="1" name="Out" rate="audio" direction="out"/>
          <Pin id="2" name="Flags" datatype="int" private="true" autoRename="true" isFilename="true"
               ignorePatchChange="true" autoDuplicate="true" isMinimised="true" isPolyphonic="true"
               autoConfigureParameter="true" noAutomation="true"/>
          <Pin id="3" name="Level" datatype="float" parameterId="5"/>
        </Audio>
        </Plugin></PluginList>)",
                      L"Pins");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->AudioSectionRead());
    EXPECT_TRUE(info->GuiSectionRead());
    EXPECT_EQ(info->GetFlags() & 0x80u, 0x80u) << "a GUI section puts the type on the panel";

    const InterfaceObject* gate = info->FindGuiPin(0);
    ASSERT_NE(gate, nullptr);
    // Both GUI pins carry 0x400, and none of the Audio pins below do. The rest comes from the
    // pin's connection: 0x200100 for the host connection here, 0x10100 for the parameter on the
    // next pin.
    EXPECT_EQ(gate->GetFlags(), 0x400 | 0x200100);
    EXPECT_EQ(gate->GetHostControlId(), 6);
    EXPECT_EQ(gate->GetDatatype(), 4);

    const InterfaceObject* value = info->FindGuiPin(1);
    EXPECT_EQ(value->GetFlags(), 0x400 | 0x10100);
    EXPECT_EQ(value->GetParameterId(), 5);
    EXPECT_EQ(value->GetParameterField(), 6);

    const InterfaceObject* signal = info->FindDspPin(0);
    // The pin has no datatype attribute; the audio rate alone gives it datatype 5.
    EXPECT_EQ(signal->GetDatatype(), 5);
    EXPECT_EQ(signal->GetDefault(), L"5") << "audio pins hold volts";
    EXPECT_EQ(signal->GetFlags(), 0x200) << "a linear input takes no 0x1";
    EXPECT_EQ(signal->GetListText(), L"10,-10,10,-10");
    // The XML does give a notes attribute, but its text is not stored in the description.
    EXPECT_TRUE(signal->GetNotes().empty());

    const InterfaceObject* out = info->FindDspPin(1);
    EXPECT_EQ(out->GetDirection(), 1);
    EXPECT_EQ(out->GetFlags(), 0);
    // No parameter is -1 and not 0, because 0 is a valid parameter id.
    EXPECT_EQ(out->GetParameterId(), -1);

    // Nine attributes set to true give nine separate bits, together 0x244211E.
    EXPECT_EQ(info->FindDspPin(2)->GetFlags(),
              0x100 | 0x4 | 0x10 | 0x2 | 0x8 | 0x40000 | 0x400000 | 0x2000000 | 0x2000);
    EXPECT_EQ(info->FindDspPin(3)->GetParameterId(), 5);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ModuleXmlTest, AudioRateScalesTheDefaultToTheShortestText)
{
    struct Case
    {
        const char* defaultText;
        const wchar_t* expected;
    };
    // The default is multiplied by ten and written without trailing zeros or rounding noise, so
    // 0.123 gives 1.23. An empty default stays empty and does not turn into 0.
    const Case cases[] = {{"0.5", L"5"}, {"1", L"10"}, {"-0.25", L"-2.5"}, {"0.123", L"1.23"}, {"", L""}};
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string id = "A" + std::to_string(n++);
        auto* info =
            Read("<PluginList><Plugin id=\"" + id + "\"><Audio><Pin id=\"0\" rate=\"audio\" default=\"" +
                     c.defaultText + "\"/></Audio></Plugin></PluginList>",
                 std::wstring(id.begin(), id.end()));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->FindDspPin(0)->GetDefault(), c.expected) << c.defaultText;
    }
}

TEST_F(ModuleXmlTest, NestedGroupsContributePinsInDocumentOrder)
{
    auto* info = Read(R"(<PluginList><Plugin id="Groups"><Audio>
          <Pin id="0" name="a"/>
          <Group name="outer">
            <Pin id="1" name="b"/><Group><Pin id="2" name="c"/></Group><Pin id="3" name="d"/>
          </Group>
          <Other><Pin id="9" name="skipped"/></Other>
          <Pin id="4" name="e"/>
        </Audio></Plugin></PluginList>)",
                      L"Groups");
    ASSERT_NE(info, nullptr);
    std::wstring names;
    for (const auto& [id, pin] : info->DspPins())
    {
        names += pin->GetName();
    }
    // Groups add pins at the place where they stand, so c from the inner group comes between b and
    // d. Other is neither a pin nor a group, so its content is passed over.
    EXPECT_EQ(names, L"abcde");
}

TEST_F(ModuleXmlTest, PinValidationMessagesKeepReading)
{
    auto* info = Read(R"(<PluginList><Plugin id="V">
        <Parameters><Parameter id="1"/></Parameters>
        <Audio>
          <Pin id="0" rate="audio" datatype="int"/>
          <Pin id="1" direction="out" default="3"/>
          <Pin id="2" isParameter="true" automation="CC"/>
          <Pin id="2" name="again"/>
          <Pin id="3" parameterId="1" parameterField="ShortName"/>
          <Pin id="4" parameterId="7"/>
          <Pin id="5" parameterId="1" autoDuplicate="true"/>
        </Audio>
        <GUI>
          <Pin id="0" direction="out" parameterId="1"/>
        </GUI>
        </Plugin></PluginList>)",
                      L"V");
    ASSERT_NE(info, nullptr);
    // The messages follow the Audio pins in document order and then the GUI pin. Pin 2 gives two
    // for its two forbidden attributes, and the second element with id 2 adds a third.
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              kPinError + L"0 audio-rate not supported.",
                              L"module data: default not supported on output pin",
                              L"'isParameter' not allowed in pin XML",
                              L"'automation' not allowed in pin XML",
                              kPinError + L"2 used twice.",
                              kPinError + L"3 parameterField not supported on Audio (DSP) pins.",
                              kPinError + L"4 parameter:7 not defined",
                              kPinError + L"5  - can't have both 'autoDuplicate' and 'parameterId'",
                              kPinError + L"0 Can't have isParameter on output Gui Pin",
                          }));
    // Every reported pin is still described; the second pin 2 is not.
    EXPECT_EQ(info->DspPins().size(), 6u);
    // The first pin 2 has no name, so the text again would appear here if the second element had
    // replaced it.
    EXPECT_TRUE(info->FindDspPin(2)->GetName().empty());
    // The audio rate wins over the declared int, so the pin is described with datatype 5 in spite
    // of the message.
    EXPECT_EQ(info->FindDspPin(0)->GetDatatype(), 5);
    EXPECT_EQ(info->GuiPins().size(), 1u);
}

TEST_F(ModuleXmlTest, SecondPluginElementWithTheSameIdIsReadIntoTheSameDescription)
{
    const std::string plugin = R"(<Plugin id="Twice" name="%NAME%">
        <GUI><Pin id="0" name="g"/></GUI>
        <Parameters><Parameter id="0"/></Parameters>
        <Audio><Pin id="0" name="a"/></Audio>
        </Plugin>)";
    auto named = [&](const std::string& name)
    {
        // Works on a copy, so the template keeps its placeholder for the next call.
        std::string text = plugin;
        text.replace(text.find("%NAME%"), 6, name);
        return text;
    };
    auto* info = Read("<PluginList>" + named("One") + named("Two") + "</PluginList>", L"Twice");
    ASSERT_NE(info, nullptr);
    // The second element finds the description made by the first. The name is overwritten, while
    // the parameter is refused by its id and the Audio and GUI sections give one message each,
    // which is why two equal texts follow below.
    EXPECT_EQ(registry.Modules().size(), 1u);
    EXPECT_EQ(info->GetNameText(), L"Two") << "fields are set again";
    EXPECT_EQ(info->DspPins().size(), 1u);
    EXPECT_EQ(info->GuiPins().size(), 1u);
    // Audio is read before GUI whatever their order in the text.
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              L"err. module XML file: parameter id 0 used twice.",
                              L"Module FOUND TWICE!, only one loaded\n\nKorvane.exe",
                              L"Module FOUND TWICE!, only one loaded\n\nKorvane.exe",
                          }));
}
