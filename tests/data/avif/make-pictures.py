#!/usr/bin/env python3
"""Makes the AVIF pictures of the preview tests with avifenc (Debian's
libavif-bin): quadrants of four colours, so a turned, mirrored or cut
picture shows. Run from this folder; needs python3 and avifenc only."""
import os, struct, subprocess, tempfile, zlib

def png(path, width, height, pixel):
    raw = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

RED, GREEN, BLUE, YELLOW = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)

def quadrants(transparent_corner=False, colours=(RED, GREEN, BLUE, YELLOW)):
    def pixel(x, y, w=64, h=48):
        left, top = x < w // 2, y < h // 2
        if transparent_corner and not left and not top:
            return (0, 0, 0, 0)
        return colours[(0 if left else 1) + (0 if top else 2)]
    return pixel

with tempfile.TemporaryDirectory() as tmp:
    plain = os.path.join(tmp, 'plain.png')
    alpha = os.path.join(tmp, 'alpha.png')
    second = os.path.join(tmp, 'second.png')
    png(plain, 64, 48, quadrants())
    png(alpha, 64, 48, quadrants(transparent_corner=True))
    png(second, 64, 48, quadrants(colours=(YELLOW, YELLOW, YELLOW, YELLOW)))
    def enc(out, *args, inputs=(plain,)):
        subprocess.run(['avifenc', '-s', '8', '--min', '0', '--max', '10', *args, *inputs, out],
                       check=True, stdout=subprocess.DEVNULL)
    enc('8bit.avif', '-d', '8')
    enc('10bit.avif', '-d', '10')
    enc('12bit.avif', '-d', '12')
    enc('alpha.avif', '-d', '8', inputs=(alpha,))
    enc('turned.avif', '-d', '8', '--irot', '1')
    enc('mirrored.avif', '-d', '10', '--imir', '1')
    enc('animated.avif', '-d', '8', inputs=(plain, second))
    with open('8bit.avif', 'rb') as f:
        whole = f.read()
    with open('damaged.avif', 'wb') as f:
        f.write(whole[:len(whole) // 2])
