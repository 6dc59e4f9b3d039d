#!/usr/bin/env python3
"""Every file that the installation (and so cpack) takes from the build tree
is built with the program: after a build of the target dlqj417 alone, as the
demo builds it, `cmake --install` and `cpack -G DEB` find every file.

    install_inputs_test.py BUILD_DIR NINJA

Reads the install rules (cmake_install.cmake) and the build graph (ninja -t):
the command that makes such a file must be one that building dlqj417 runs."""
import pathlib
import re
import subprocess
import sys


def ninja(build, ninja_program, *args):
    return subprocess.run([ninja_program, "-C", str(build), *args], check=True,
                          capture_output=True, text=True).stdout.splitlines()


def main(argv):
    build = pathlib.Path(argv[1]).resolve()
    ninja_program = argv[2]
    installed = set()
    for rules in build.rglob("cmake_install.cmake"):
        for call in re.findall(r"file\(INSTALL\b[^)]*\)", rules.read_text()):
            for path in re.findall(r'"([^"]*)"', call):
                resolved = pathlib.Path(path)
                if resolved.is_relative_to(build):
                    installed.add(resolved.relative_to(build).as_posix())
    if "app/dlqj417" not in installed:
        print(f"FAIL: the install rules under {build} do not install app/dlqj417: not read")
        return 1

    made = {line.rsplit(": ", 1)[0] for line in ninja(build, ninja_program, "-t", "targets", "all")}
    # What building dlqj417 runs, through every target it depends on; a file
    # is built with it when the command that makes it is among them.
    runs = set(ninja(build, ninja_program, "-t", "commands", "dlqj417"))
    missing = []
    for path in sorted(p for p in installed if p in made):
        making = ninja(build, ninja_program, "-t", "commands", path)
        if making and making[-1] not in runs:
            missing.append(path)
    for path in missing:
        print(f"FAIL: {path} is installed and made by the build, but not built with dlqj417")
    print(f"{len(installed)} files installed from the build tree, "
          f"{len([p for p in installed if p in made])} of them made by the build")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
