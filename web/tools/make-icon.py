#!/usr/bin/env python3
"""Draws the app icon (a rounded tile with three timing bars) as a PNG, with no imaging library."""
import struct, sys, zlib

N = 256
def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def pixel(x, y):
    # 4x4 supersampling for smooth edges
    acc = [0, 0, 0, 0]
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            c = (0, 0, 0, 0)
            if inside_round_rect(px, py, 8, 8, 248, 248, 52):
                t = py / N
                c = (int(38 + 30 * t), int(96 + 40 * t), int(214 - 30 * t), 255)
                # three horizontal bars, a timeline waterfall
                for (bx0, bx1, by) in ((52, 150, 70), (110, 204, 118), (80, 176, 166)):
                    if inside_round_rect(px, py, bx0, by, bx1, by + 30, 15):
                        c = (255, 255, 255, 255)
                if inside_round_rect(px, py, 52, 206, 204, 214, 4):
                    c = (255, 209, 102, 255)
            for i in range(4):
                acc[i] += c[i] * (c[3] / 255 if i < 3 else 1)
    a = acc[3] / 16
    if a == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(acc[i] / 16 / (a / 255))) for i in range(3)) + (int(round(a)),)

rows = b''
for y in range(N):
    rows += b'\x00' + b''.join(bytes(pixel(x, y)) for x in range(N))

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', N, N, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
open(sys.argv[1] if len(sys.argv) > 1 else 'public/app-icon.png', 'wb').write(png)
