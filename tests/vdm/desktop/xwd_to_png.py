"""Turns a TrueColor xwd screenshot (what `xwd -root` writes of Xvfb) into a PNG file.

    python3 xwd_to_png.py <in.xwd> <out.png> [<least number of colours>]

With a number, a picture of fewer colours (a page not drawn yet) is not written: exit code 3.
"""
import struct
import sys
import zlib


def main(source, target, least_colours=0):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bytes_per_line, colour_count = fields[12], fields[19]
    byte_order = fields[7]  # 0: least significant byte first
    # Xvfb's depth 24 is stored as 4 bytes a pixel, whatever the header's bits per pixel says.
    if bytes_per_line < width * 4:
        sys.exit(f"{source}: fewer than 4 bytes a pixel, not read")
    start = header_size + colour_count * 12
    rows = bytearray()
    colours = set()
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        rows.append(0)  # no filter
        for x in range(0, width * 4, 4):
            pixel = line[x:x + 4] if byte_order == 0 else line[x:x + 4][::-1]
            rgb = bytes((pixel[2], pixel[1], pixel[0]))
            rows += rgb
            if len(colours) < least_colours:
                colours.add(rgb)
    if len(colours) < least_colours:
        sys.exit(3)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(target, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0)
