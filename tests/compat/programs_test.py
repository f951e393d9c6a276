# SPDX-License-Identifier: BSD-3-Clause
# Programs nobody here wrote, unchanged, with the compatibility layers
# preloaded: each row runs a program and names what its output must equal,
# `ours` (what tekoj writes through our entry point for the same settings) or
# `real` (what the same command writes without the layers, byte for byte:
# an abbreviated image, for one, does not decode alone). Every output of ours
# must also decode (djpeg); the GStreamer and Pillow rows decode it in the
# same process as well. The client rows check libjpeg misuse and allocation
# failures themselves (compat_client.c).
#   programs_test.py LAYER_DIR TEKOJ CLIENT WORK_DIR [ROW_NAME_FILTER]
import os
import subprocess
import sys

layer_dir, tekoj, client, work = sys.argv[1:5]
only = sys.argv[5] if len(sys.argv) > 5 else ""
os.makedirs(work, exist_ok=True)
os.chdir(work)
PRELOAD = " ".join(os.path.join(layer_dir, name) for name in ("libtekoj-jpeg.so", "libtekoj-turbojpeg.so"))
PY = "/usr/bin/python3"


def write_pnm(path, width, height, grey):
    # A smooth field with edges and a little texture, so that every
    # coefficient band and both Huffman tables are exercised.
    data = bytearray()
    for y in range(height):
        for x in range(width):
            r = (x * 255 // width + ((x * y) % 7) * 9) & 255
            g = (y * 255 // height + (x // 16 + y // 16) % 2 * 60) & 255
            b = ((x + y) * 3 + (x ^ y) % 11) & 255
            data += bytes([g]) if grey else bytes([r, g, b])
    with open(path, "wb") as f:
        f.write(b"P%d\n%d %d\n255\n" % (5 if grey else 6, width, height) + data)


write_pnm("in.ppm", 333, 211, False)
write_pnm("in.pgm", 333, 211, True)
write_pnm("frame.ppm", 320, 200, False)
# An ICC profile as tools check it: its size at byte 0, 'acsp' at 36.
with open("in.icc", "wb") as f:
    f.write((1000).to_bytes(4, "big") + bytes(32) + b"acsp" + bytes(range(256)) * 3 + bytes(1000 - 808))
# One that takes two APP2 segments.
with open("big.icc", "wb") as f:
    f.write((100000).to_bytes(4, "big") + bytes(32) + b"acsp" + bytes(range(256)) * 390 + bytes(100000 - 99880))

GST = "gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format={fmt},width=320,height=200 ! "
GST_JPEG = GST + "jpegenc {opts} ! tee name=t ! queue ! filesink location=out.jpg t. ! queue ! jpegdec ! fakesink"
GST_RAW = GST + "filesink location=frame.yuv"
PIL = (PY + " -c \"from PIL import Image; import io; b = io.BytesIO(); "
       "Image.open('in.ppm').save(b, 'JPEG', {opts}); "
       "open('out.jpg', 'wb').write(b.getvalue()); Image.open(io.BytesIO(b.getvalue())).load()\"")
TJ = client + " tj {} out.jpg"
LJ = client + " lj {} out.jpg"
# TurboJPEG flags: NOREALLOC 1024, FASTDCT 2048, ACCURATEDCT 4096,
# BOTTOMUP 2, PROGRESSIVE 16384.
ROWS = [
    # name, command writing out.jpg, expected: "ours" with tekoj's arguments, or "real"
    ("cjpeg_q85", "cjpeg -quality 85 -outfile out.jpg in.ppm", "ours", "-quality 85 in.ppm"),
    ("cjpeg_q40_optimize", "cjpeg -quality 40 -optimize -outfile out.jpg in.ppm", "ours", "-quality 40 -optimize in.ppm"),
    ("cjpeg_grayscale", "cjpeg -quality 90 -grayscale -outfile out.jpg in.ppm", "ours", "-quality 90 -grayscale in.ppm"),
    ("cjpeg_grey_input", "cjpeg -quality 70 -outfile out.jpg in.pgm", "ours", "-quality 70 in.pgm"),
    ("cjpeg_sample_2x1", "cjpeg -quality 75 -sample 2x1 -outfile out.jpg in.ppm", "ours", "-quality 75 -sample 2x1 in.ppm"),
    ("cjpeg_sample_1x1", "cjpeg -quality 95 -sample 1x1 -outfile out.jpg in.ppm", "ours", "-quality 95 -sample 1x1 in.ppm"),
    ("cjpeg_dct_fast", "cjpeg -quality 85 -dct fast -outfile out.jpg in.ppm", "ours", "-quality 85 in.ppm"),
    ("cjpeg_icc", "cjpeg -quality 85 -icc in.icc -outfile out.jpg in.ppm", "ours", "-quality 85 --icc in.icc in.ppm"),
    ("cjpeg_progressive", "cjpeg -quality 85 -progressive -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_arithmetic", "cjpeg -quality 85 -arithmetic -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_restart", "cjpeg -quality 85 -restart 1 -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_sample_1x2", "cjpeg -sample 1x2 -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_two_qualities", "cjpeg -quality 85,60 -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_rgb_colourspace", "cjpeg -rgb -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_smooth", "cjpeg -smooth 10 -outfile out.jpg in.ppm", "real", ""),
    ("cjpeg_chroma_sampled_as_luma", "cjpeg -sample 2x1,2x1,1x1 -outfile out.jpg in.ppm", "real", ""),
    ("gst_i420", GST_RAW.format(fmt="I420") + " && " + GST_JPEG.format(fmt="I420", opts=""), "ours",
     "-quality 85 --size 320x200 frame.yuv"),
    # jpegenc copies NV12 into rows of its own, not evenly spaced at this
    # size: the layer gathers each band before handing it over.
    ("gst_nv12", GST_RAW.format(fmt="NV12") + " && " + GST_JPEG.format(fmt="NV12", opts="quality=60"), "ours",
     "-quality 60 --size 320x200 --pixel-format nv12 frame.yuv"),
    ("gst_grey", GST_RAW.format(fmt="GRAY8") + " && " + GST_JPEG.format(fmt="GRAY8", opts="idct-method=islow"),
     "ours", "-quality 85 --size 320x200 --pixel-format grey frame.yuv"),
    ("gst_rgb", GST_JPEG.format(fmt="RGB", opts=""), "real", ""),
    ("pillow_q85", PIL.format(opts="quality=85"), "ours", "-quality 85 in.ppm"),
    # Past Pillow's 64 KiB buffer its destination suspends.
    ("pillow_suspending", PIL.format(opts="quality=92").replace(
        "Image.open('in.ppm')", "Image.open('in.ppm').resize((1332, 844))").replace(
        "b = io.BytesIO(); ", "b = io.BytesIO(); Image.open('in.ppm').resize((1332, 844)).save('big.ppm'); "),
     "ours", "-quality 92 big.ppm"),
    ("pillow_optimize_444", PIL.format(opts="quality=90, optimize=True, subsampling=0"), "ours",
     "-quality 90 -optimize --sampling 444 in.ppm"),
    # Pillow writes its ICC segments into the destination itself, right
    # after jpeg_start_compress: the file header must be there before them.
    ("pillow_icc_two_segments", PIL.format(opts="quality=85, icc_profile=open('big.icc', 'rb').read()"), "ours",
     "-quality 85 --icc big.icc in.ppm"),
    # Its buffer holds the EXIF block or the coded image, not both: the block
    # must go out when written, before the image is coded at finish.
    ("pillow_optimize_long_exif", PY + " -c \"from PIL import Image; import io; b = io.BytesIO(); "
     "x = b'Exif' + bytes(2) + bytes(range(256)) * 254; Image.open('in.ppm').convert('L').crop((0, 0, 282, 163)).save("
     "b, 'JPEG', quality=75, optimize=True, exif=x); i = Image.open(b); i.load(); assert i.info['exif'] == x\"",
     None, ""),
    ("pillow_dpi", PIL.format(opts="quality=85, dpi=(300, 300)"), "real", ""),
    ("pillow_progressive", PIL.format(opts="quality=85, progressive=True"), "real", ""),
    ("convert_q85", "convert in.ppm -quality 85 out.jpg", "ours", "-quality 85 -optimize in.ppm"),
    ("convert_progressive", "convert in.ppm -quality 85 -interlace JPEG out.jpg", "real", ""),
    ("tj_rgb_420", TJ.format("rgb 420 0 85 in.ppm"), "ours", "-quality 85 in.ppm"),
    ("tj_bgrx_444_accurate", TJ.format("bgrx 444 4096 90 in.ppm"), "ours", "-quality 90 --sampling 444 in.ppm"),
    ("tj_rgbx_422_bottomup_fast", TJ.format("rgbx 422 2050 75 in.ppm"), "ours", "-quality 75 --sampling 422 in.ppm"),
    ("tj_grey_norealloc", TJ.format("gray gray 1024 85 in.pgm"), "ours", "-quality 85 in.pgm"),
    ("tj_progressive", TJ.format("rgb 420 16384 85 in.ppm"), "real", ""),
    ("tj_optimize_from_environment", "TJ_OPTIMIZE=1 " + TJ.format("rgb 420 0 85 in.ppm"), "real", ""),
    ("tj_from_yuv", TJ.format("rgb 420 0 80 frame.ppm") + " frame.yuv", "ours", "-quality 80 --size 320x200 frame.yuv"),
    ("lj_bgra", LJ.format("bgra std 80 in.ppm"), "ours", "-quality 80 in.ppm"),
    ("lj_bgrx", LJ.format("bgrx std 80 in.ppm"), "ours", "-quality 80 in.ppm"),
    ("lj_grey_raw_optimised", LJ.format("grey optimize 80 in.pgm"), "ours", "-quality 80 -optimize in.pgm"),
    ("lj_own_huffman_table", LJ.format("rgb own 80 in.ppm"), "real", ""),
    ("lj_tables_sent_before", LJ.format("rgb sent 80 in.ppm"), "real", ""),
    ("libjpeg_misuse", client + " misuse", None, ""),
    ("libjpeg_allocation_failures", client + " alloc", None, ""),
]


def run(command, preload):
    env = dict(os.environ, LD_PRELOAD=PRELOAD) if preload else dict(os.environ)
    done = subprocess.run(command, shell=True, env=env, capture_output=True)
    if done.returncode:
        raise RuntimeError("%s: exit %d\n%s" % (command, done.returncode, done.stderr.decode(errors="replace")))
    with open("out.jpg", "rb") as f:
        return f.read()


failures = 0
for name, command, expected, arguments in ROWS:
    if only not in name:
        continue
    try:
        for stale in ("out.jpg", "ref.jpg"):
            if os.path.exists(stale):
                os.remove(stale)
        if expected is None:
            subprocess.run(command, shell=True, env=dict(os.environ, LD_PRELOAD=PRELOAD), check=True)
            print("ok  ", name)
            continue
        got = run(command, True)
        if expected == "ours":
            subprocess.run(["djpeg", "-outfile", os.devnull, "out.jpg"], check=True)
            subprocess.run([tekoj] + arguments.split() + ["ref.jpg"], check=True)
            with open("ref.jpg", "rb") as f:
                want = f.read()
        else:
            want = run(command, False)
        same = got == want
        print("ok  " if same else "FAIL", name, expected, len(got), len(want))
        failures += not same
    except Exception as error:  # one row's failure does not hide the others
        print("FAIL", name, error)
        failures += 1
sys.exit(1 if failures else 0)
