"""Checks the launcher image's header settings and imports with an independent
PE reader (Debian's python3-pefile). Usage: launcher_header.py IMAGE"""
import sys

import pefile

IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, GUARD_CF, TERMINAL_SERVER_AWARE = 0x0020, 0x0040, 0x0100, 0x4000, 0x8000

pe = pefile.PE(sys.argv[1])
oh, fh = pe.OPTIONAL_HEADER, pe.FILE_HEADER
directories = oh.DATA_DIRECTORY
failures = []


def expect(what, actual, wanted):
    if actual != wanted:
        failures.append(f"{what}: {actual!r}, expected {wanted!r}")


expect("machine", fh.Machine, 0x8664)
expect("optional header magic (PE32+)", oh.Magic, 0x20B)
expect("executable", bool(fh.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE), True)
expect("large address aware", bool(fh.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE), True)
expect("subsystem (Windows GUI)", oh.Subsystem, 2)
expect("subsystem version", (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (6, 0))
expect("operating system version", (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (6, 0))
flags = oh.DllCharacteristics
for name, bit, wanted in [("dynamic base", DYNAMIC_BASE, True), ("high-entropy VA", HIGH_ENTROPY_VA, True),
                          ("NX compatible", NX_COMPAT, True), ("terminal-server aware", TERMINAL_SERVER_AWARE, True),
                          ("control-flow guard", GUARD_CF, False)]:
    expect(name, bool(flags & bit), wanted)
expect("base relocations present", directories[5].Size > 0, True)
expect("stack reserve/commit", (oh.SizeOfStackReserve, oh.SizeOfStackCommit), (0x100000, 0x1000))
expect("heap reserve/commit", (oh.SizeOfHeapReserve, oh.SizeOfHeapCommit), (0x100000, 0x1000))
expect("exports", (directories[0].VirtualAddress, directories[0].Size), (0, 0))
imported = sorted(entry.dll.decode().upper() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
expect("imported DLLs", imported, ["KERNEL32.DLL"])
expect("header checksum", oh.CheckSum, pe.generate_checksum())

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
