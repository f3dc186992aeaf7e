#!/usr/bin/env python3
"""Checks the resources of a built loader with wrestool (icoutils): the
manifest, the five icon images of MAINICON, DESCRIPTION, and no version
resource.

    check_resources.py SetupLdr.exe ARCH     (ARCH: x86 or amd64)
"""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "resources"))
import make_icon  # noqa: E402  (the drawing the images must show)


def wrestool(*args):
    return subprocess.run(["wrestool"] + list(args), check=True, stdout=subprocess.PIPE).stdout


def main():
    exe, arch = sys.argv[1], sys.argv[2]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    listing = wrestool("-l", exe).decode()
    types = re.findall(r"--type=(\d+)", listing)
    check("16" not in types, "no version resource")
    check(set(types) == {"3", "10", "14", "24"}, "exactly icons, RCDATA, an icon group and a manifest: %s" % types)
    check(all(lang == "1033" for lang in re.findall(r"--language=(\d+)", listing)), "every resource in language 1033")

    manifest = wrestool("-x", "--raw", "--type=24", "--name=1", exe).decode("utf-8")
    check('<assemblyIdentity name="JOX.Jox Installer" processorArchitecture="%s" version="1.0.0.0" '
          'type="win32"/>' % arch in manifest, "the manifest's assembly identity")
    check("<description>Jox Installer</description>" in manifest, "the manifest's description")
    dependency = re.search(r"<dependentAssembly>(.*?)</dependentAssembly>", manifest, re.S)
    check(dependency and 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in dependency.group(1)
          and 'processorArchitecture="%s"' % arch in dependency.group(1),
          "one dependency: Common-Controls 6.0.0.0 for %s" % arch)
    check(manifest.count("<dependentAssembly>") == 1, "exactly one dependency")

    description = wrestool("-x", "--raw", "--type=10", "--name=DESCRIPTION", exe)
    check(description == "Jox Installer\0".encode("utf-16-le"), "DESCRIPTION is UTF-16 'Jox Installer' and a NUL")

    group = wrestool("-x", "--raw", "--type=14", "--name=MAINICON", exe)
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind, count) == (0, 1, 5), "MAINICON holds five images")
    images = set()
    for i in range(count):
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = wrestool("-x", "--raw", "--type=3", "--name=%d" % ident, exe)
        width, height2, _, bitcount = struct.unpack_from("<iiHH", image, 4)
        check((width, height2 // 2, bitcount) == (w, h, bits) and len(image) == size,
              "icon image %d is what the group says" % ident)
        # Every pixel, through the image's own palette and mask, is the
        # drawing's colour (or background where the drawing has none).
        check(make_icon.decode(image)[2] == make_icon.drawing(w, bits),
              "icon image %d (%dx%d, %d bits) shows the drawing" % (ident, w, h, bits))
        images.add((w, h, bits))
    check(images == {(16, 16, 4), (32, 32, 4), (16, 16, 8), (32, 32, 8), (48, 48, 8)},
          "16x16 and 32x32 in 16 and 256 colours, 48x48 in 256 colours: %s" % sorted(images))

    for f in failures:
        print("FAIL:", f)
    print("%s: %s" % (exe, "resources as required" if not failures else "%d problems" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
