#!/usr/bin/python3
"""Lists what an independent PE reader (Debian's python3-pefile) sees in an image.

usage: pe_listing.py IMAGE [DUMP_DIR]

Prints one fact a line, in file order:
  warning TEXT
  checksum STORED COMPUTED
  header SECTIONS SIZE_OF_IMAGE SIZE_OF_INITIALIZED_DATA SIZE_OF_HEADERS RESOURCE_RVA RESOURCE_SIZE
  section NAME VIRTUAL_ADDRESS VIRTUAL_SIZE RAW_OFFSET RAW_SIZE CHARACTERISTICS
  table LEVEL CHARACTERISTICS TIME_DATE_STAMP MAJOR MINOR NAMED_ENTRIES ID_ENTRIES
  resource TYPE NAME LANGUAGE CODE_PAGE RVA SIZE
Numbers are decimal. With DUMP_DIR, each resource's data is written to
DUMP_DIR/TYPE-NAME-LANGUAGE.bin.
"""
import os
import sys

import pefile


def table_line(level, directory):
    s = directory.struct
    return (f"table {level} {s.Characteristics} {s.TimeDateStamp} {s.MajorVersion} {s.MinorVersion} "
            f"{s.NumberOfNamedEntries} {s.NumberOfIdEntries}")


def main():
    image = sys.argv[1]
    dump_dir = sys.argv[2] if len(sys.argv) > 2 else None
    pe = pefile.PE(image)
    out = []
    out += [f"warning {w}" for w in pe.get_warnings()]
    oh = pe.OPTIONAL_HEADER
    out.append(f"checksum {oh.CheckSum} {pe.generate_checksum()}")
    rsrc = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    out.append(f"header {pe.FILE_HEADER.NumberOfSections} {oh.SizeOfImage} {oh.SizeOfInitializedData} "
               f"{oh.SizeOfHeaders} {rsrc.VirtualAddress} {rsrc.Size}")
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode("latin-1")
        out.append(f"section {name} {s.VirtualAddress} {s.Misc_VirtualSize} {s.PointerToRawData} "
                   f"{s.SizeOfRawData} {s.Characteristics}")
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is not None:
        out.append(table_line(0, root))
        for t in root.entries:
            out.append(table_line(1, t.directory))
            for n in t.directory.entries:
                out.append(table_line(2, n.directory))
                for lang in n.directory.entries:
                    d = lang.data.struct
                    out.append(f"resource {t.id} {n.id} {lang.id} {d.CodePage} {d.OffsetToData} {d.Size}")
                    if dump_dir:
                        with open(os.path.join(dump_dir, f"{t.id}-{n.id}-{lang.id}.bin"), "wb") as f:
                            f.write(pe.get_data(d.OffsetToData, d.Size))
    print("\n".join(out))


if __name__ == "__main__":
    main()
