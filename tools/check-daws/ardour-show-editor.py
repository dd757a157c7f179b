# Marks the plug-in's editor of the track "Korvane" open in an Ardour session file, as Ardour itself
# records a plug-in window left open at the last save, so that Ardour shows the editor when it loads it.
import sys
import xml.etree.ElementTree as ET

tree = ET.parse(sys.argv[1])
root = tree.getroot()
route = next((r for r in root.iter("Route") if r.get("name") == "Korvane"), None)
proc = None if route is None else next((p for p in route.iter("Processor") if p.get("type") == "lxvst"), None)
if proc is None:
    sys.exit(1)
extra = root.find("Extra")
if extra is None:
    extra = ET.SubElement(root, "Extra")
ui = extra.find("UI")
if ui is None:
    ui = ET.SubElement(extra, "UI")
ET.SubElement(ui, "Window", {"name": "P-%s-%s" % (route.get("id"), proc.get("id")), "visible": "1",
                             "x-off": "100", "y-off": "100", "x-size": "632", "y-size": "310",
                             "custom-ui": "1"})
tree.write(sys.argv[1], encoding="UTF-8", xml_declaration=True)
