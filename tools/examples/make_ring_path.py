#!/usr/bin/env python3
"""Writes examples/ring-path.json: three minutes of intensity samples (25 per
second) with quiet and loud sections, handed to tagtracker with tilt and pan curves."""
import json, math, random, sys

random.seed(4)
rate, seconds = 25, 180
samples = []
for i in range(rate * seconds):
    t = i / rate
    section = 0.25 + 0.55 * (0.5 + 0.5 * math.sin(2 * math.pi * t / 45.0))  # slow quiet/loud swell
    beat = 0.15 * max(0.0, math.sin(2 * math.pi * t * 2.0))                   # 120 bpm pulse
    samples.append(round(max(0.0, section + beat + random.uniform(-0.05, 0.05)), 3))

def value(id, v):
    return {"id": id, "type": "Value", "value": v}

def array(id, index, type="Value"):
    return {"id": id, "type": type, "index": index, "values": []}

channels = [
    value("sample-count", len(samples)),
    value("sample-index", 0),
    {"id": "samples", "type": "Value", "index": "sample-index", "values": samples},
    value("player-speed", 2.0),
    value("min-speed", 0.3),
    value("seconds-per-sample", 1.0 / rate),
    value("sidewinder", 0),
    value("ring-index", 0),
    array("ring-pos", "ring-index", "Value Vector"),
    array("ring-rot", "ring-index", "Value Vector"),
    array("ring-songtime", "ring-index"),
    array("ring-intensity", "ring-index"),
    array("ring-maxima", "ring-index"),
]
totals = ["maxima count", "max maxima", "Lowest Y", "Lowest Y ID", "Highest Y", "Highest Y ID",
          "Smallest X", "Biggest X", "Smallest Z", "Biggest Z", "Intensest Ring: ID"]
for name in totals:
    channels.append(value(name.lower().replace(" ", "-").replace(":", "").replace("?", ""), 0))
channels += [
    value("tilt-in", 0),
    {"id": "tilt-out", "type": "Curve", "input": "tilt-in", "points": [[0, 0.35], [0.6, 0.0], [1, -0.5]]},
    value("legacy-traffic", 0),
    value("legacy-shape", 0),
    value("baseline", 0),
    value("pan-in", 0),
    {"id": "pan-out", "type": "Curve", "input": "pan-in", "points": [[0, 0.004], [100, 0.002], [400, 0.0]]},
]
links = {
    "sample count": "sample-count", "sample index": "sample-index", "samples": "samples",
    "player speed": "player-speed", "min speed": "min-speed", "seconds per sample": "seconds-per-sample",
    "sidewinder?": "sidewinder", "ring index": "ring-index", "ring pos": "ring-pos", "ring rot": "ring-rot",
    "ring songtime": "ring-songtime", "ring intensity": "ring-intensity", "ring maxima?": "ring-maxima",
}
for name in totals:
    links[name] = name.lower().replace(" ", "-").replace(":", "").replace("?", "")
links.update({
    "1 - intensity": "tilt-in", "2 - desired tilt": "tilt-out", "Legacy Traffic Pattern?": "legacy-traffic",
    "Legacy Higway Shape?": "legacy-shape", "Out: Intensity Baseline (Max or avg)": "baseline",
    "1-Rings since pan change": "pan-in", "2-Pan Strength": "pan-out",
})
channels.append({"id": "tagtracker", "type": "tagtracker", "links": links})
project = {"kestrum-project": 1,
           "comment": "Three minutes of song intensities turned into the ride's rings.",
           "channels": channels, "run": ["tagtracker"]}
text = json.dumps(project, indent=2)
# Keep the long sample list on a few lines.
text = text.replace("\n        ", " ").replace("\n      ]", " ]")
open(sys.argv[1] if len(sys.argv) > 1 else "examples/ring-path.json", "w").write(text + "\n")
