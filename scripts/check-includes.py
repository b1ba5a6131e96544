#!/usr/bin/env python3
"""Fails when a source file includes across a layer.

The build already gives each target only the folders it may include (kiosk_include_root); this
checks what it cannot see: system and Qt headers in the controller, and each adapter part against
what its CMake libraries link.

    scripts/check-includes.py [SOURCE_ROOT]      checks the tree (default: this repository)
    scripts/check-includes.py --rules [ROOT]     prints the rules, the adapter parts' as derived

Rules, by the folder a file is in (the first that matches):

    controller/interfaces/  controller/interfaces/, the C++ standard library
    controller/             controller/, the C++ standard library (no Qt, no POSIX or Linux
                            headers such as <unistd.h> or <sys/...>, no C ".h" headers)
    adapters/<part>/        controller/interfaces/ and the folders of the libraries its CMake
                            libraries link (adapters/<part>/CMakeLists.txt), Qt, system headers
    testkit/                anything but tests/
    tools/, bench/, fuzz/   anything but tests/ (testkit/ is for what they share with tests)
"""
import pathlib
import re
import sys

# The C++ standard library's headers (C++20 and C++23), the C ones by their <cname> names.
STANDARD = set(
    """algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem
    format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream
    istream iterator latch limits list locale map memory memory_resource mutex new numbers
    numeric optional ostream print queue random ranges ratio regex scoped_allocator semaphore
    set shared_mutex source_location span spanstream sstream stack stacktrace stdexcept
    stop_token streambuf string string_view syncstream system_error thread tuple type_traits
    typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype""".split()
)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SOURCES = ("*.h", "*.cpp")
CHECKED = ("controller", "adapters", "testkit", "tools", "bench", "fuzz")


def cmake_commands(text, name):
    """The argument lists of each call of the CMake command `name` (comments removed)."""
    text = re.sub(r"#[^\n]*", "", text)
    return [m.group(1).split() for m in re.finditer(r"\b%s\s*\(([^)]*)\)" % name, text)]


def adapter_parts(root):
    """Each adapter part with the folders (or files) its libraries may include, as their CMake
    files say: the include roots of the libraries they link, PUBLIC ones followed further."""
    lists = [root / "CMakeLists.txt"] + sorted(root.glob("adapters/*/CMakeLists.txt"))
    part_of, roots, links = {}, {}, {}
    for path in lists:
        text = path.read_text()
        for args in cmake_commands(text, "add_library"):
            if path.parent.parent.name == "adapters":
                part_of[args[0]] = path.parent.name
        for args in cmake_commands(text, "kiosk_include_root"):
            roots.setdefault(args[0], []).extend(args[2:])
        for args in cmake_commands(text, "target_link_libraries"):
            scope = "PUBLIC"
            for word in args[1:]:
                if word in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    scope = word
                else:
                    links.setdefault(args[0], []).append((word, scope))

    def reach(target, seen):
        for linked, scope in links.get(target, []):
            if scope != "PRIVATE" and linked not in seen:
                seen.add(linked)
                reach(linked, seen)
        return seen

    parts = {}
    for library, part in part_of.items():
        allowed = parts.setdefault(part, set())
        allowed.update(roots.get(library, []))
        for linked, _ in links.get(library, []):
            for target in reach(linked, {linked}):
                allowed.update(roots.get(target, []))
    # A file under a folder already allowed says nothing more.
    return {part: {a for a in allowed if not under(a, allowed - {a})} for part, allowed in parts.items()}


def under(path, folders):
    return any(path == f or path.startswith(f.rstrip("/") + "/") for f in folders)


def rules(root):
    """(folder, what it may include as "...", whether <...> may be anything, the rule in words)"""
    table = [
        ("controller/interfaces", ["controller/interfaces"], False,
         "the interfaces include only controller/interfaces/ and the C++ standard library"),
        ("controller", ["controller"], False,
         "the controller includes only controller/ and the C++ standard library"),
    ]
    for part, allowed in sorted(adapter_parts(root).items()):
        table.append((f"adapters/{part}", sorted(allowed), True,
                      f"no library of adapters/{part} links what holds it "
                      "(scripts/check-includes.py --rules)"))
    for folder in ("testkit", "tools", "bench", "fuzz"):
        table.append((folder, None, True, f"{folder}/ never includes tests/"))
    return table


def violation(rule, kind, name):
    folder, allowed, any_system, _ = rule
    if kind == "<":
        return not any_system and name not in STANDARD
    if allowed is None:
        return under(name, ["tests"])
    return not under(name, allowed)


def check(root):
    table = rules(root)
    found = []
    for top in CHECKED:
        for pattern in SOURCES:
            for path in sorted((root / top).rglob(pattern)):
                relative = path.relative_to(root).as_posix()
                rule = next((r for r in table if under(relative, [r[0]])), None)
                if rule is None:
                    continue
                text = path.read_text(errors="replace")
                for match in INCLUDE.finditer(text):
                    kind, name = match.groups()
                    if violation(rule, kind, name):
                        line = text.count("\n", 0, match.start()) + 1
                        shown = f"<{name}>" if kind == "<" else f'"{name}"'
                        found.append(f"{relative}:{line}: {shown}: {rule[3]}")
    return found


def main(argv):
    show = "--rules" in argv
    argv = [a for a in argv if a != "--rules"]
    root = pathlib.Path(argv[0] if argv else pathlib.Path(__file__).resolve().parent.parent)
    if show:
        for folder, allowed, any_system, _ in rules(root):
            quoted = "anything but tests/" if allowed is None else ", ".join(allowed)
            system = "any" if any_system else "C++ standard library only"
            print(f"{folder + '/':24} \"...\": {quoted}\n{'':24} <...>: {system}")
        return 0
    found = check(root)
    for line in found:
        print(line)
    if found:
        print(f"check-includes: {len(found)} include(s) across a layer", file=sys.stderr)
        return 1
    print("check-includes: every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
