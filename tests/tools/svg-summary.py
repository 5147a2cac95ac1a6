#!/usr/bin/env python3
# An SVG file as Python's own XML parser reads it, summarised as JSON for the tool's tests: the
# root element, its namespace and size, its title, the texts in order (and with their places and
# fills), the number of rectangles (and each one's box and fill), and each polyline's stroke with
# its points. Exit status 1 when the file is not well-formed XML.
#   svg-summary.py FILE.svg
import json
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"

try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as error:
    print("not well-formed:", error, file=sys.stderr)
    sys.exit(1)


def name(element):
    return element.tag[len(SVG):] if element.tag.startswith(SVG) else element.tag


summary = {
    "root": name(root),
    "inSvgNamespace": root.tag.startswith(SVG),
    "width": root.get("width"),
    "height": root.get("height"),
    "ariaLabel": root.get("aria-label"),
    "title": None,
    "texts": [],
    "rects": 0,
    "rectList": [],
    "textPlaces": [],
    "polylines": [],
}
for element in root.iter():
    kind = name(element)
    if kind == "title" and summary["title"] is None:
        summary["title"] = element.text
    elif kind == "text":
        summary["texts"].append(element.text)
        summary["textPlaces"].append({"text": element.text, "x": float(element.get("x")), "y": float(element.get("y")),
                                      "fill": element.get("fill")})
    elif kind == "rect":
        summary["rects"] += 1
        summary["rectList"].append({key: float(element.get(key, 0)) for key in ("x", "y", "width", "height")} |
                                   {"fill": element.get("fill")})
    elif kind == "polyline":
        points = [[float(v) for v in pair.split(",")] for pair in element.get("points").split()]
        summary["polylines"].append({"stroke": element.get("stroke"), "points": points})
print(json.dumps(summary))
