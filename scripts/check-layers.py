#!/usr/bin/env python3
"""Fails when anything the build compiled includes a header of a layer it may not use.

scripts/check-layers.py [BUILD_DIR]   (default: build; run it after a build with Ninja)

It reads what the compiler really opened, from the build's dependency records, so neither the
spelling of an include ("../bot/x.h", <bot/x.h>, "text/../bot/x.h") nor a symbolic link gets
past it. The arrows run text <- capture <- bot <- platform, ui <- app. The capture helper and
the capture library share the helper's protocol headers and nothing else. A test of a layer may
include what the layer may, and the test helpers of those layers; a benchmark or a fuzzer may
include what the libraries it links may.
"""
import os
import re
import subprocess
import sys

# What each layer may include, itself included; an include reaches the headers its headers
# include, so a layer names every layer that it reaches through another.
MAY = {
    "text": {"text"},
    "capture-protocol": {"capture-protocol"},
    "capture-helper": {"capture-helper", "capture-protocol"},
    "capture": {"capture", "capture-protocol", "text"},
    "bot": {"bot", "capture", "text"},
    "platform": {"platform", "bot", "capture", "text"},
    "ui": {"ui", "bot", "capture", "text"},
    "app": {"app", "ui", "platform", "bot", "capture", "text"},
}
SHARED_WITH_HELPER = {"src/capture-helper/protocol.h", "src/capture-helper/interface_lookup.h"}


def unit(rel):
    """The layer, test-helper folder or benchmark folder of a path relative to a root."""
    if rel in SHARED_WITH_HELPER:
        return "capture-protocol"
    parts = rel.split("/")
    if len(parts) >= 2 and parts[0] == "src" and parts[1] in MAY:
        return parts[1]
    if len(parts) >= 3 and parts[0] == "tests":
        return "tests/" + parts[1]
    if len(parts) >= 2 and parts[0] == "bench":
        return "bench"
    return None


def allowed_for_layer(layer):
    return MAY[layer] | {"tests/" + x for x in MAY[layer]}


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t", *args], check=True, capture_output=True,
                          text=True).stdout


def query(build, path):
    """The inputs and the outputs of one build statement."""
    inputs, outputs, section = [], [], None
    for line in ninja(build, "query", path).splitlines()[1:]:
        if line.startswith("  input:"):
            section = inputs
        elif line.startswith("  outputs:"):
            section = outputs
        elif line.startswith("    ") and section is not None:
            section.append(line.split()[-1])
    return inputs, outputs


def linked_layers(build, obj):
    """The layers of the project's libraries that the executables built from obj link."""
    layers = set()
    for exe in query(build, obj)[1]:
        for lib in query(build, exe)[0]:
            if os.path.basename(lib).startswith("libtarnwick_"):
                layer = unit(os.path.dirname(lib) + "/x")
                if layer in MAY:
                    layers.add(layer)
    return layers


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    source = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    build = os.path.realpath(build)
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        sys.exit(f"check-layers: {build} holds no Ninja build: build first")

    records, obj = {}, None
    for line in ninja(build, "deps").splitlines():
        if not line.strip():
            obj = None
        elif not line.startswith(" "):
            obj = line.split(": #deps")[0]
            records[obj] = ([], line.rstrip().endswith("(VALID)"))
        elif obj is not None:
            records[obj][0].append(line.strip())

    # Every object of the build has a current record: nothing compiled goes unchecked.
    objects = [line.split(": ")[0] for line in ninja(build, "targets", "all").splitlines()
               if re.search(r": C(XX)?_COMPILER__", line)]
    failures = []
    for o in objects:
        if o not in records or not records[o][1]:
            failures.append(f"{o}: no current dependency record; build first")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)

    for o in objects:
        owner = unit(o.split("/CMakeFiles/")[0] + "/x")
        if owner in MAY:
            allowed, what = allowed_for_layer(owner), owner
        elif owner and owner.startswith("tests/") and owner[6:] in MAY:
            allowed, what = allowed_for_layer(owner[6:]), "a test of " + owner[6:]
        else:
            links = linked_layers(build, o)
            allowed = {owner}.union(*(allowed_for_layer(x) for x in links))
            what = f"{owner or 'outside the layers'}, linking {', '.join(sorted(links)) or 'no layer'}"
        for dep in records[o][0]:
            path = os.path.realpath(os.path.join(build, dep))
            if path.startswith(build + "/"):
                rel = os.path.relpath(path, build)
            elif path.startswith(source + "/"):
                rel = os.path.relpath(path, source)
            else:
                continue  # the system's and the libraries' headers
            u = unit(rel)
            if u not in allowed:
                failures.append(f"{o} ({what}) includes {rel} ({u or 'no layer'})")
    if failures:
        print("check-layers: includes across the layers' arrows:", file=sys.stderr)
        print("\n".join("  " + f for f in failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
