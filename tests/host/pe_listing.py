#!/usr/bin/python3
"""Lists what an independent PE reader (Debian's python3-pefile) sees in an image.

usage: pe_listing.py IMAGE [DUMP_DIR]

Prints one fact a line, in file order:
  warning TEXT
  checksum STORED COMPUTED
  header SECTIONS SIZE_OF_IMAGE SIZE_OF_INITIALIZED_DATA SIZE_OF_HEADERS RESOURCE_RVA RESOURCE_SIZE
  subsystem SUBSYSTEM
  section NAME VIRTUAL_ADDRESS VIRTUAL_SIZE RAW_OFFSET RAW_SIZE CHARACTERISTICS
  table LEVEL CHARACTERISTICS TIME_DATE_STAMP MAJOR MINOR NAMED_ENTRIES ID_ENTRIES
  resource TYPE NAME LANGUAGE CODE_PAGE RVA SIZE
and, for the resources of these types, what Python makes of their data:
  version_fixed SIGNATURE STRUC_VERSION FILE_MS FILE_LS PRODUCT_MS PRODUCT_LS
                FLAGS_MASK FLAGS OS TYPE SUBTYPE DATE_MS DATE_LS
  version_info KEY                    (StringFileInfo or VarFileInfo, in order)
  version_table LANG_ID
  version_string KEY VALUE            (in order)
  version_var KEY VALUE
  group_icon RESERVED TYPE COUNT
  group_entry WIDTH HEIGHT COLORS RESERVED PLANES BIT_COUNT BYTES ID
  icon NAME WIDTH HEIGHT BIT_DEPTH COLOUR_TYPE CHECK  (CHECK: "png" when the
        chunks' CRCs hold, IHDR comes first, IEND last, and the inflated IDAT
        data is exactly one filter byte and WIDTH pixels a row)
  manifest BOM DECLARATION LINE_ENDS
  manifest_element DEPTH {NAMESPACE}TAG [ATTRIBUTE=VALUE]...   (in document order)
  manifest_text DEPTH TEXT
  unreadable TYPE NAME ERROR          (data that is none of these)
Numbers are decimal. Text is percent-encoded (UTF-8), so that it is one word.
With DUMP_DIR, each resource's data is written to DUMP_DIR/TYPE-NAME-LANGUAGE.bin.
"""
import os
import struct
import sys
import urllib.parse
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def word(value):
    if isinstance(value, bytes):
        value = value.decode("utf-8")
    return urllib.parse.quote(value, safe="")


def png_facts(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "0 0 0 0 no-signature"
    at, chunks = 8, []
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            return "0 0 0 0 bad-crc"
        chunks.append((kind, body))
        at += 12 + length
    if at != len(data) or not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        return "0 0 0 0 bad-chunks"
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    check = "png" if depth == 8 and colour == 6 and len(pixels) == height * (1 + 4 * width) else "bad-size"
    return f"{width} {height} {depth} {colour} {check}"


def version_lines(pe):
    out = []
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        out.append("version_fixed " + " ".join(str(getattr(fixed, f)) for f in (
            "Signature", "StrucVersion", "FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
            "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype", "FileDateMS", "FileDateLS")))
    for infos in getattr(pe, "FileInfo", []):
        for info in infos:
            out.append(f"version_info {word(info.Key)}")
            for table in getattr(info, "StringTable", []):
                out.append(f"version_table {word(table.LangID)}")
                out += [f"version_string {word(k)} {word(v)}" for k, v in table.entries.items()]
            for var in getattr(info, "Var", []):
                out += [f"version_var {word(k)} {word(v)}" for k, v in var.entry.items()]
    return out


def group_icon_lines(data):
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    out = [f"group_icon {reserved} {kind} {count}"]
    for i in range(count):
        out.append("group_entry " + " ".join(str(v) for v in struct.unpack("<BBBBHHIH", data[6 + 14 * i:20 + 14 * i])))
    return out


def manifest_lines(data):
    bom = b"\xef\xbb\xbf"
    body = data[len(bom):] if data.startswith(bom) else data
    line_ends = data.count(b"\n") + data.count(b"\r")
    out = [f"manifest {int(data.startswith(bom))} {int(body.startswith(b'<?xml'))} {line_ends}"]

    def walk(element, depth):
        attributes = " ".join(f"{word(k)}={word(v)}" for k, v in element.attrib.items())
        out.append(f"manifest_element {depth} {word(element.tag)} {attributes}".rstrip())
        if element.text and element.text.strip():
            out.append(f"manifest_text {depth} {word(element.text)}")
        for child in element:
            walk(child, depth + 1)

    walk(ElementTree.fromstring(data), 0)
    return out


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
    # generate_checksum() writes the parsed structures back first; on a
    # header-only parse that leaves the file's bytes as they are.
    out.append(f"checksum {oh.CheckSum} {pefile.PE(image, fast_load=True).generate_checksum()}")
    rsrc = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    out.append(f"header {pe.FILE_HEADER.NumberOfSections} {oh.SizeOfImage} {oh.SizeOfInitializedData} "
               f"{oh.SizeOfHeaders} {rsrc.VirtualAddress} {rsrc.Size}")
    out.append(f"subsystem {oh.Subsystem}")
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode("latin-1")
        out.append(f"section {name} {s.VirtualAddress} {s.Misc_VirtualSize} {s.PointerToRawData} "
                   f"{s.SizeOfRawData} {s.Characteristics}")
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    facts = []
    if root is not None:
        out.append(table_line(0, root))
        for t in root.entries:
            out.append(table_line(1, t.directory))
            for n in t.directory.entries:
                out.append(table_line(2, n.directory))
                for lang in n.directory.entries:
                    d = lang.data.struct
                    out.append(f"resource {t.id} {n.id} {lang.id} {d.CodePage} {d.OffsetToData} {d.Size}")
                    data = pe.get_data(d.OffsetToData, d.Size)
                    if dump_dir:
                        with open(os.path.join(dump_dir, f"{t.id}-{n.id}-{lang.id}.bin"), "wb") as f:
                            f.write(data)
                    try:
                        if t.id == RT_ICON:
                            facts.append(f"icon {n.id} {png_facts(data)}")
                        elif t.id == RT_GROUP_ICON:
                            facts += group_icon_lines(data)
                        elif t.id == RT_MANIFEST:
                            facts += manifest_lines(data)
                    except (struct.error, zlib.error, ElementTree.ParseError) as e:
                        facts.append(f"unreadable {t.id} {n.id} {word(str(e))}")
    out += facts + version_lines(pe)
    print("\n".join(out))


if __name__ == "__main__":
    main()
