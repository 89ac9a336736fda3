#!/usr/bin/env python3
"""Writes small hostile inputs whose structure repeats, shares or nests (directories that loop or
name one block, chunks that each inflate to a lot, records that repeat an expensive operation),
which a fuzzer rarely builds by mutation. Each goes under <out>/<harness>/<name>, ready for
fuzz/measure_costs -x <out>.
    fuzz/craft_structures.py [out]          (default /tmp/craft_structures)
"""
import os
import struct
import subprocess
import sys
import zlib

OUT = sys.argv[1] if len(sys.argv) > 1 else "/tmp/craft_structures"


def put(harness, name, data):
    d = os.path.join(OUT, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- TIFF
def ifd(entries, next_off):
    """A little-endian directory: entries are (tag, type, count, value-or-offset)."""
    b = struct.pack("<H", len(entries))
    for tag, typ, count, val in sorted(entries):
        b += struct.pack("<HHII", tag, typ, count, val)
    return b + struct.pack("<I", next_off)


def tiff_pages_chain(pages, width, height, extra=lambda at, first: []):
    """A chain of pages each naming the same strip (one byte right after the header)."""
    data = bytearray(b"II*\x00" + struct.pack("<I", 12) + b"\x00\x00\x00\x00")
    first = 12
    size = 2 + 12 * (9 + len(extra(0, first))) + 4
    for i in range(pages):
        at = first + i * size
        nxt = at + size if i + 1 < pages else 0
        e = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
             (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, 1)]
        data += ifd(e + extra(at, first), nxt)
    return bytes(data)


def tiff_single(entries, tail=b""):
    """One directory at 8, then tail at 8 + directory size (offsets into tail are tail_at + k)."""
    n = len(entries)
    return b"II*\x00" + struct.pack("<I", 8) + ifd(entries, 0) + tail, 8 + 2 + 12 * n + 4


def craft_tiff():
    # A chain that comes back to its first directory, and one that comes back to its second.
    base = [(256, 4, 1, 4), (257, 4, 1, 4), (258, 3, 1, 8), (262, 3, 1, 1), (273, 4, 1, 8),
            (279, 4, 1, 16)]
    d0 = ifd(base, 8)
    put("tiff", "chain-loops-to-itself", b"II*\x00" + struct.pack("<I", 8) + d0 + b"\x00" * 16)
    # 200 pages naming one strip, each with an EXIF directory that is the first page's directory
    # (itself naming the EXIF directory again); for the frame loops, the same as a TIFF mio input.
    exif = lambda at, first: [(34665, 4, 1, first)]
    many = tiff_pages_chain(200, 64, 64, exif)
    put("tiff", "pages-share-strip-exif-is-main", many)
    put("mio", "tiff-pages-exif-is-main-chain", b"\x01" + many)
    put("mio", "tiff-pages-exif-is-main-chain-ondemand", b"\x21" + many)
    big = tiff_pages_chain(3000, 1, 1, exif)
    put("mio", "tiff-3000-pages-exif-is-main-chain", b"\x01" + big)
    put("tiffdir", "3000-pages-exif-is-main-chain", big)
    put("tiff", "sliding-directories-4000", tiff_sliding(4000))
    put("mio", "tiff-sliding-directories-8000", b"\x01" + tiff_sliding(8000))
    # Tags repeated: 300 entries of the ICC, IPTC and XMP tags all naming the whole file.
    rep = []
    for i in range(100):
        rep += [(34675, 7, 3000, 8), (33723, 7, 3000, 8), (700, 1, 3000, 8)]
    t, _ = tiff_single(base + rep)
    put("tiff", "tags-repeated-name-whole-file", t + b"\x00" * max(0, 3100 - len(t)))
    # A maker note of 256 entries each naming the whole EXIF block.
    note = struct.pack("<H", 256) + b"".join(struct.pack("<HHII", 1 + i, 7, 2000, 0) for i in range(256)) + b"\0" * 4
    exif_dir_at = 8 + 2 + 12 * (len(base) + 1) + 4
    exif_dir = ifd([(37500, 7, len(note), exif_dir_at + 18)], 0)
    t, tail_at = tiff_single(base + [(34665, 4, 1, exif_dir_at)], exif_dir + note)
    put("tiff", "makernote-entries-share-block", t)
    put("exif", "makernote-entries-share-block", t)


def tiff_sliding(n):
    """Directories overlapping as a sliding window: directory k starts at 8 + 12k and has n
    entries, so the n - 9 first directories all hold the same nine real entries (at the end of
    the first n) and every entry is read by up to n directories."""
    real = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1), (273, 3, 1, 8),
            (277, 3, 1, 1), (278, 3, 1, 1), (279, 3, 1, 1)]
    pages = n - len(real)
    b = bytearray(10 + 12 * (n + pages) + 16)
    b[0:10] = b"II*\x00" + struct.pack("<IH", 8, n)
    for i in range(n + pages):
        if i < pages:
            e = (0x1000, 3, 1, 0)
        elif i < n:
            e = real[i - pages]
        else:
            # The next-directory field of directory i - n.
            nxt = 8 + 12 * (i - n + 1) if i - n + 1 < pages else 0
            e = (nxt & 0xFFFF, nxt >> 16, 0, 0)
        tag, typ, count, value = e
        # The high half of an entry's value is the count of the directory that starts there.
        struct.pack_into("<HHII", b, 10 + 12 * i, tag, typ, count, (value & 0xFFFF) | n << 16)
    return bytes(b)


def craft_exif():
    # EXIF, GPS and interop directories pointing to one another and to the main directory.
    main_at = 8
    entries = [(34665, 4, 1, main_at), (34853, 4, 1, main_at), (40965, 4, 1, main_at), (330, 4, 1, main_at),
               (256, 4, 1, 1), (257, 4, 1, 1)]
    t, _ = tiff_single(entries)
    put("exif", "directories-point-to-main", t)
    # A chain of 300 directories of one entry each, every one naming the chain's head as its EXIF
    # directory: a walk of the chain per directory would cost its square.
    n = 300
    data = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for i in range(n):
        at = 8 + i * 18
        data += ifd([(34665, 4, 1, 8)], at + 18 if i + 1 < n else 0)
    put("exif", "chain-of-exif-pointers", bytes(data))
    put("tiffdir", "chain-of-exif-pointers", bytes(data))


# ---------------------------------------------------------------- PNG
def chunk(typ, payload):
    return struct.pack(">I", len(payload)) + typ + payload + struct.pack(">I", zlib.crc32(typ + payload) & 0xffffffff)


def png(chunks, w=1, h=1, color=0, depth=8):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + b"".join(chunks) + chunk(b"IEND", b"")


def craft_png():
    bomb = zlib.compress(b"A" * (1 << 20), 9)  # 1 MiB of text in about 1 KB
    idat = chunk(b"IDAT", zlib.compress(b"\x00\x00"))
    put("png", "ztxt-chunks-each-inflate-1mib", png([chunk(b"zTXt", b"k\x00\x00" + bomb)] * 4 + [idat]))
    put("png", "itxt-chunks-each-inflate-1mib", png([chunk(b"iTXt", b"k\x00\x01\x00\x00\x00" + bomb)] * 4 + [idat]))
    put("png", "iccp-inflates-1mib", png([chunk(b"iCCP", b"p\x00\x00" + bomb), idat]))
    bigbomb = zlib.compress(b"\x00" * (16 << 20), 9)  # 16 MiB in about 16 KB
    put("png", "ztxt-inflates-16mib", png([chunk(b"zTXt", b"k\x00\x00" + bigbomb), idat]))
    put("png", "empty-idats", png([chunk(b"IDAT", b"")] * 400 + [idat]))
    put("png", "many-text-chunks", png([chunk(b"tEXt", b"Comment\x00" + b"x" * 4)] * 300 + [idat]))
    # The picture class's own reader: each text may inflate to a MiB; many such chunks.
    mb = zlib.compress(b"A" * 1000000, 9)
    put("pngimage", "ztxt-chunks-each-inflate-1mb", png([chunk(b"zTXt", b"k\x00\x00" + mb)] * 4 + [idat]))
    put("pngimage", "ztxt-30-chunks-each-inflate-1mb", png([chunk(b"zTXt", b"k\x00\x00" + mb)] * 30 + [idat]))
    # eXIf whose directory names a block with many entries pointing at one another.
    ex = b"II*\x00" + struct.pack("<I", 8) + ifd([(34665, 4, 1, 8), (34853, 4, 1, 8)], 8)
    put("png", "exif-loops", png([chunk(b"eXIf", ex), idat]))


# ---------------------------------------------------------------- GIF
def gif_screen(w, h, body):
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff" + body + b";"


def gif_frame(x, y, w, h):
    # A frame of a 2-colour code size whose data is only a clear and an end code.
    return b"\x2c" + struct.pack("<HHHHB", x, y, w, h, 0) + b"\x02\x02\x4c\x01\x00"


def craft_gif():
    full = gif_frame(0, 0, 4096, 4096)
    put("gif", "frames-name-full-screen", gif_screen(4096, 4096, full * 200))
    put("mio", "gif-frames-name-full-screen", b"\x00" + gif_screen(4096, 4096, full * 200))
    comment = b"\x21\xfe" + (b"\xff" + b"c" * 255) * 16 + b"\x00"
    put("gif", "comment-blocks", gif_screen(16, 16, comment * 2 + gif_frame(0, 0, 16, 16)))
    gce = b"\x21\xf9\x04\x00\x00\x00\x00\x00"
    put("gif", "many-extensions", gif_screen(16, 16, gce * 800 + gif_frame(0, 0, 16, 16)))
    app = b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    put("gif", "many-app-extensions", gif_screen(16, 16, app * 200 + gif_frame(0, 0, 16, 16)))
    put("gif", "empty-sub-blocks", gif_screen(16, 16, b"\x21\xfe\x00" * 1500 + gif_frame(0, 0, 16, 16)))


# ---------------------------------------------------------------- DXF
def dxf(entities, blocks=""):
    return ("0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + entities +
            "0\nENDSEC\n0\nEOF\n").encode()


def craft_dxf():
    blocks = ""
    for i in range(30):
        blocks += "0\nBLOCK\n2\nB%d\n" % i
        blocks += ("0\nINSERT\n2\nB%d\n10\n0\n20\n0\n" % (i + 1)) * 2
        blocks += "0\nENDBLK\n"
    blocks += "0\nBLOCK\n2\nSELF\n0\nINSERT\n2\nSELF\n0\nENDBLK\n"
    put("dxf", "blocks-insert-next-twice", dxf("0\nINSERT\n2\nB0\n0\nINSERT\n2\nSELF\n", blocks))
    put("dxf", "insert-huge-grid", dxf("0\nINSERT\n2\nB\n70\n32767\n71\n32767\n", "0\nBLOCK\n2\nB\n0\nLINE\n0\nENDBLK\n"))
    put("dxf", "many-bare-lines", dxf("0\nLINE\n" * 600))
    put("dxf", "many-huge-circles", dxf("0\nCIRCLE\n10\n0\n20\n0\n40\n1e300\n" * 100))
    put("dxf", "long-polyline", dxf("0\nPOLYLINE\n" + "0\nVERTEX\n10\n1\n20\n1\n" * 200 + "0\nSEQEND\n"))
    put("dxf", "long-lwpolyline", dxf("0\nLWPOLYLINE\n90\n1000000\n" + "10\n1\n20\n1\n" * 200))


# ---------------------------------------------------------------- BMP run-length floor
def bmp_rle(w, h, bpp, comp, data):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, comp, len(data), 2835, 2835, 0, 0)
    pal = b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(1 << bpp))
    off = 14 + 40 + len(pal)
    return b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + info + pal + data


def craft_bmp():
    # The least data that reaches the floor of 2^24 pixels: an end of bitmap at once.
    put("bmp", "rle8-4096x4096-end-at-once", bmp_rle(4096, 4096, 8, 1, b"\x00\x01"))
    put("bmp", "rle4-4096x4096-end-at-once", bmp_rle(4096, 4096, 4, 2, b"\x00\x01"))
    # Deltas that jump to the last row, then one run there.
    put("bmp", "rle8-deltas-to-end", bmp_rle(4096, 4096, 8, 1, b"\x00\x02\xff\xff" * 17 + b"\x10\x05\x00\x01"))
    put("bmp", "rle8-runs-cover-floor", bmp_rle(4096, 4096, 8, 1, (b"\xff\x07" * 16 + b"\x10\x07\x00\x00") * 4096 + b"\x00\x01"))
    put("bmp", "rle4-widest", bmp_rle(65535, 256, 4, 2, b"\x00\x01"))


# ---------------------------------------------------------------- metafiles
def emr(typ, payload):
    return struct.pack("<II", typ, 8 + len(payload)) + payload


def emf(records, w=256, h=256):
    body = b"".join(records)
    head_payload = struct.pack("<iiii", 0, 0, w - 1, h - 1) + struct.pack("<iiii", 0, 0, w * 26, h * 26)
    head_payload += b" EMF" + struct.pack("<IIIHHIII", 0x10000, 0, len(records) + 2, 0, 0, 0, 0, 0)
    head_payload += struct.pack("<iiii", 1024, 768, 320, 240)
    head = emr(1, head_payload)
    size = len(head) + len(body) + 20
    head = head[:48] + struct.pack("<I", size) + head[52:]
    return head + body + emr(14, struct.pack("<III", 0, 0, 20))


def craft_metafile():
    # A brush made once, then a rectangle of the whole frame filled many times.
    brush = emr(39, struct.pack("<IIII", 1, 0, 0x00ff00, 0))  # CREATEBRUSHINDIRECT
    sel = emr(37, struct.pack("<I", 1))  # SELECTOBJECT
    rect = emr(43, struct.pack("<iiii", 0, 0, 256, 256))  # RECTANGLE
    put("metafile", "emf-rectangle-of-frame-repeated", emf([brush, sel] + [rect] * 1000))
    # A polygon of the whole frame with the most vertices 4 KB holds, repeated.
    pts = [(0, 0), (255, 0), (255, 255), (0, 255)] * 50
    poly = emr(3, struct.pack("<iiiiI", 0, 0, 256, 256, len(pts)) + b"".join(struct.pack("<ii", *p) for p in pts))
    put("metafile", "emf-polygons-repeated", emf([brush, sel] + [poly] * 10))
    # A region of many rectangles, painted repeatedly.
    rects = [(x, 0, x + 1, 256) for x in range(0, 256, 2)]
    rgndata = struct.pack("<IIII", 32, 1, len(rects), 16 * len(rects)) + struct.pack("<iiii", 0, 0, 256, 256)
    rgndata += b"".join(struct.pack("<iiii", *r) for r in rects)
    paint = emr(74, struct.pack("<iiii", 0, 0, 256, 256) + struct.pack("<I", len(rgndata)) + rgndata)  # PAINTRGN
    put("metafile", "emf-paint-region-repeated", emf([brush, sel] + [paint] * 2))
    # Save and restore DC: many nested saves.
    put("metafile", "emf-nested-savedc", emf([emr(33, b"")] * 2000))
    # Huge counts with little data.
    put("metafile", "emf-polygon-huge-count", emf([emr(3, struct.pack("<iiiiI", 0, 0, 256, 256, 0x7fffffff))]))
    # A WMF of many nested SaveDC and a rectangle repeated.
    recs = b""
    recs += struct.pack("<IH", 3, 0x001E) * 500  # SAVEDC
    recs += struct.pack("<IHhhhh", 7, 0x041B, 256, 256, 0, 0) * 500  # RECTANGLE
    recs += struct.pack("<IH", 3, 0)
    hdr = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(recs)) // 2, 0, 7, 0)
    place = struct.pack("<IhhhhhHIH", 0x9AC6CDD7, 0, 0, 0, 256, 256, 1440, 0, 0)
    cs = 0
    for i in range(0, 20, 2):
        cs ^= struct.unpack("<H", place[i:i + 2])[0]
    place = place[:20] + struct.pack("<H", cs)
    put("metafile", "wmf-savedc-and-rectangles", place + hdr + recs)
    # Imported at its own size: a frame of 16000 x 16000 pixels from a hundred bytes, and one
    # whose rectangle of the whole frame repeats.
    put("metaimport", "emf-frame-16000-empty", emf([], 16000, 16000))
    put("metaimport", "emf-frame-4000-rectangles", emf([brush, sel] + [rect] * 200, 4000, 4000))
    put("metaimport", "emf-frame-256-rectangles", emf([brush, sel] + [rect] * 200, 256, 256))
    # A fill of the whole frame (in the frame's own units) repeated, at the largest own size a
    # few KB may be drawn at.
    whole = emr(43, struct.pack("<iiii", 0, 0, 2048, 2048))
    put("metaimport", "emf-frame-2048-whole-fills", emf([brush, sel] + [whole] * 160, 2048, 2048))
    clip = emr(30, struct.pack("<iiii", 0, 0, 2048, 2048))  # INTERSECTCLIPRECT
    put("metaimport", "emf-frame-2048-whole-fills-clipped", emf([brush, sel] + [clip, whole] * 80, 2048, 2048))


# ---------------------------------------------------------------- AVI / RIFF
def riff_chunk(fourcc, payload):
    return fourcc + struct.pack("<I", len(payload)) + payload + (b"\x00" if len(payload) & 1 else b"")


def craft_avi():
    # Lists nested a thousand deep.
    inner = riff_chunk(b"JUNK", b"")
    for _ in range(300):
        inner = riff_chunk(b"LIST", b"junk" + inner)
    put("avi", "nested-lists", b"RIFF" + struct.pack("<I", 4 + len(inner)) + b"AVI " + inner)


# ---------------------------------------------------------------- ICO / DCX
def craft_raster():
    # An icon directory of many entries all naming one embedded bitmap.
    n = 200
    bmpinfo = struct.pack("<IiiHHIIiiII", 40, 256, 512, 1, 32, 0, 0, 0, 0, 0, 0)
    at = 6 + 16 * n
    ico = struct.pack("<HHH", 0, 1, n) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, 40, at) * n + bmpinfo
    put("raster", "ico-entries-share-one-bitmap", ico)
    put("mio", "ico-entries-share-one-bitmap", b"\x02" + ico)
    # A DCX whose page table names one PCX page 1023 times.
    pcx = bytes([10, 5, 1, 8]) + struct.pack("<HHHHHH", 0, 0, 4095, 4095, 72, 72) + b"\x00" * 48 + bytes([0, 1]) + \
        struct.pack("<HH", 4096, 1) + b"\x00" * 58 + b"\xc1\x00"
    table = struct.pack("<I", 987654321) + struct.pack("<I", 4 + 4 * 1024) * 1023 + struct.pack("<I", 0)
    put("mio", "dcx-pages-share-one-page", b"\x03" + table + pcx)


# ---------------------------------------------------------------- ICC
def icc_profile(tag_entries, blob):
    n = len(tag_entries)
    data_at = 128 + 4 + 12 * n
    size = data_at + len(blob)
    head = struct.pack(">I4sI4s4s4s", size, b"none", 0x02100000, b"mntr", b"RGB ", b"XYZ ")
    head += b"\x00" * 12 + b"acsp"
    head += b"\x00" * (128 - len(head))
    table = struct.pack(">I", n) + b"".join(struct.pack(">4sII", sig, data_at + off, ln) for sig, off, ln in tag_entries)
    return head + table + blob


def craft_icc():
    # A tone curve of 1500 entries that every curve tag and 90 other tags share (the colour
    # management library takes at most 100 tags).
    curve = b"curv" + b"\x00" * 4 + struct.pack(">I", 1500) + b"".join(struct.pack(">H", i * 43) for i in range(1500))
    xyz = b"XYZ " + b"\x00" * 4 + struct.pack(">iii", 31595, 65536, 33000)
    tags = [(b"rTRC", 0, len(curve)), (b"gTRC", 0, len(curve)), (b"bTRC", 0, len(curve)),
            (b"rXYZ", len(curve), 20), (b"gXYZ", len(curve), 20), (b"bXYZ", len(curve), 20), (b"wtpt", len(curve), 20)]
    tags += [(struct.pack(">I", 0x41000000 + i), 0, len(curve)) for i in range(90)]
    put("icc", "tags-share-one-curve", icc_profile(tags, curve + xyz))
    # A multi-localized text whose 300 records all name one long string.
    text = "x".encode("utf-16-be") * 1000
    recs = 300
    mluc = b"mluc" + b"\x00" * 4 + struct.pack(">II", recs, 12)
    mluc += b"".join(struct.pack(">2s2sII", b"en", b"US", len(text), 16 + 12 * recs) for _ in range(recs)) + text
    shifted = [(sig, off + len(mluc), ln) for sig, off, ln in tags[:7]]
    put("icc", "mluc-records-share-one-string", icc_profile([(b"desc", 0, len(mluc)), (b"cprt", 0, len(mluc))] +
                                                            shifted, mluc + curve + xyz))


# ---------------------------------------------------------------- IPTC
def craft_iptc():
    # Records repeated: the same dataset 1000 times, and one record's extended length.
    rec = b"\x1c\x02\x19\x00\x01k"
    put("iptc", "one-dataset-repeated", b"\x01" + rec * 1000)
    put("iptc", "extended-length-claims-2gb", b"\x01" + b"\x1c\x02\x78\x80\x04\x7f\xff\xff\xff" + b"x" * 100)


# ---------------------------------------------------------------- JPEG
def small_jpeg():
    """An 8 x 8 baseline JPEG made by ImageMagick (None when it is not installed)."""
    try:
        return subprocess.run(["convert", "-size", "8x8", "xc:gray", "-strip", "jpeg:-"], check=True,
                              capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def craft_jpeg():
    j = small_jpeg()
    if j is None:
        return
    # EXIF whose directories point at one another and at themselves, a maker note of entries
    # sharing one block, and many ICC chunks all claiming to be chunk 1 of 255.
    t = b"II*\x00" + struct.pack("<I", 8) + ifd([(34665, 4, 1, 8), (34853, 4, 1, 8), (40965, 4, 1, 8)], 8)
    note = struct.pack("<H", 200) + b"".join(struct.pack("<HHII", 1 + i, 7, 60000, 0) for i in range(200))
    t2 = b"II*\x00" + struct.pack("<I", 8) + ifd([(34665, 4, 1, 26)], 0) + ifd([(37500, 7, len(note), 44)], 0) + note
    icc = b"ICC_PROFILE\x00\x01\xff" + b"\x00" * 200
    body = segment(0xE1, b"Exif\x00\x00" + t) + segment(0xE1, b"Exif\x00\x00" + t2) + segment(0xE2, icc) * 20
    put("jpeg", "exif-loops-and-icc-chunks-repeat", j[:2] + body + j[2:])
    put("jpeg", "many-comments", j[:2] + segment(0xFE, b"c" * 10) * 400 + j[2:])
    put("ioload", "jpeg-exif-loops-and-icc-chunks-repeat", j[:2] + body + j[2:])


def main():
    craft_tiff()
    craft_exif()
    craft_png()
    craft_gif()
    craft_dxf()
    craft_bmp()
    craft_metafile()
    craft_avi()
    craft_raster()
    craft_icc()
    craft_iptc()
    craft_jpeg()


if __name__ == "__main__":
    main()
