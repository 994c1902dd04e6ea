"""Emitted shaders run on lavapipe (Mesa's Vulkan on the CPU), with the validation layer:

- each compute fixture of e2e/shaders is dispatched over the buffers its C twin (compute_twins,
  built by gcc) prepares, and every buffer afterwards holds, byte for byte, what the twin
  computed;
- the triangle fixture's vertex and pixel stages draw one triangle into a 64 x 64 target, and
  the pixels read back are the triangle's colour inside it and the clear colour outside, with the
  position's y pointing up (the apex at the top of the frame, its row 0).

  lavapipe.py <vesk_shader_dump> <stdlib dir> <vk_run> <compute_twins> <fixtures dir>
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from skip import missing  # noqa: E402

COMPUTE = ["arith", "loops", "helpers", "structs", "uniform"]
SIZE = 64
INSIDE = (255, 0, 255, 255)
OUTSIDE = (0, 0, 0, 0)
TRIANGLE = [(0.0, 0.75), (-0.75, -0.75), (0.75, -0.75)]


def harness_env(**extra):
    """The environment of a harness that talks to a driver: a sanitizer build's leak check is
    off, since the drivers keep their own allocations to the end of the process."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0", **extra)


def run(cmd, env=None):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    return p.returncode, p.stdout


def buffers(path):
    with open(path, "rb") as f:
        data = f.read()
    out, at = {}, 12
    while at + 8 <= len(data):
        binding, size = struct.unpack_from("<II", data, at)
        out[binding] = data[at + 8:at + 8 + size]
        at += 8 + size
    return out


def layout_of(path):
    with open(path) as f:
        return [line.split() for line in f]


def edge(a, b, p):
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])


def expected(x, y):
    """The pixel's colour, or None where the pixel's centre lies within a pixel of an edge."""
    # Vulkan numbers rows down the frame from row 0; the shader's y points up.
    p = ((x + 0.5) / (SIZE / 2) - 1, 1 - (y + 0.5) / (SIZE / 2))
    a, b, c = TRIANGLE
    margin = 2.5 / SIZE
    d = [edge(a, b, p), edge(b, c, p), edge(c, a, p)]
    lengths = [((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2) ** 0.5, ((c[0] - b[0]) ** 2 + (c[1] - b[1]) ** 2) ** 0.5,
               ((a[0] - c[0]) ** 2 + (a[1] - c[1]) ** 2) ** 0.5]
    dist = [d[i] / lengths[i] for i in range(3)]
    if all(v > margin for v in dist) or all(v < -margin for v in dist):
        return INSIDE
    if any(abs(v) <= margin for v in dist):
        return None
    return OUTSIDE


def main():
    dump, stdlib, vk_run, twins, fixtures = sys.argv[1:6]
    icds = sorted(glob.glob("/usr/share/vulkan/icd.d/lvp_icd.*.json"))
    if not icds:
        missing("mesa-vulkan-drivers (lavapipe)")
    env = harness_env(VK_ICD_FILENAMES=icds[0])
    faults = []
    work = tempfile.mkdtemp()
    try:
        for name in COMPUTE + ["triangle"]:
            out = os.path.join(work, name)
            os.mkdir(out)
            rc, text = run([dump, "-I", stdlib, os.path.join(fixtures, name + ".vesk"), out])
            if rc != 0:
                faults.append("%s: the fixture did not check:\n%s" % (name, text))
                continue
            if name == "triangle":
                faults += draw(out, vk_run, env)
                continue
            job, want, got = (os.path.join(out, n) for n in ("job", "want", "got"))
            rc, text = run([twins, name, job, want])
            if rc != 0:
                faults.append("%s: the twin failed: %s" % (name, text))
                continue
            entry = [t[1] for t in layout_of(os.path.join(out, name + ".layout")) if t[0] == "entry"][0]
            rc, text = run([vk_run, "compute", os.path.join(out, name + ".spv"), entry, job, got], env)
            if rc != 0:
                faults.append("%s: vk_run: %s" % (name, text))
                continue
            a, b = buffers(got), buffers(want)
            for binding in sorted(b):
                if a.get(binding) != b[binding]:
                    first = next(i for i in range(len(b[binding])) if a.get(binding, b"")[i:i + 1] != b[binding][i:i + 1])
                    faults.append("%s: binding %d differs from the twin's from byte %d" % (name, binding, first))
    finally:
        shutil.rmtree(work)
    for fault in faults:
        print(fault)
    print("%d compute fixtures and a triangle run, %d faults" % (len(COMPUTE), len(faults)))
    sys.exit(1 if faults else 0)


def check_stream(layout):
    """Faults of the triangle's vertex stage layout: its stream must be what write_triangle writes."""
    attrs = [t for t in layout_of(layout) if t[0] == "attribute"]
    stream = [t for t in layout_of(layout) if t[0] == "stream"]
    if [t[3] for t in attrs] != ["2", "3"] or stream[0][2] != "20":
        return ["triangle: its stream is not a gpu.Vec2 and a gpu.Vec3 in 20 bytes: %s %s" % (stream, attrs)]
    return []


def write_triangle(path):
    with open(path, "wb") as f:
        for x, y in TRIANGLE:
            f.write(struct.pack("<5f", x, y, 1.0, 0.0, 1.0))


def judge(data, who):
    """Faults of the pixels read back, row 0 first."""
    faults = []
    judged = 0
    for y in range(SIZE):
        for x in range(SIZE):
            want = expected(x, y)
            if want is None:
                continue
            judged += 1
            got = tuple(data[(y * SIZE + x) * 4:(y * SIZE + x) * 4 + 4])
            if got != want:
                faults.append("%s: pixel (%d, %d) is %s, not %s" % (who, x, y, got, want))
    for corner in ((0, 0), (SIZE - 1, 0), (0, SIZE - 1), (SIZE - 1, SIZE - 1)):
        if expected(*corner) != OUTSIDE:
            faults.append("%s: corner %s is not judged background" % (who, corner))
    if expected(SIZE // 2, SIZE // 4) != INSIDE:
        faults.append("%s: the apex side is not judged inside" % who)
    if judged < SIZE * SIZE // 2:
        faults.append("%s: only %d pixels judged" % (who, judged))
    return faults[:20]


def draw(out, vk_run, env):
    faults = check_stream(os.path.join(out, "vs.layout"))
    if faults:
        return faults
    vertices = os.path.join(out, "vertices")
    write_triangle(vertices)
    pixels = os.path.join(out, "pixels")
    rc, text = run([vk_run, "draw", os.path.join(out, "vs.spv"), "vs", os.path.join(out, "ps.spv"), "ps", vertices, "20", "2,3",
                    str(SIZE), str(SIZE), pixels], env)
    if rc != 0:
        return ["triangle: vk_run: %s" % text]
    with open(pixels, "rb") as f:
        return judge(f.read(), "triangle")


if __name__ == "__main__":
    main()
