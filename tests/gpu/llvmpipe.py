"""The GLSL of the fixture shaders on Mesa's OpenGL driver (llvmpipe, an OpenGL 4.3 core context
through EGL without a window):

- every stage is compiled and linked as the OpenGL back end links it: a file's vertex and pixel
  stage together, so that the driver matches what one hands the other, and every other stage
  alone; a vertex stage also with the draw-parameter lines the back end inserts for
  GL_ARB_shader_draw_parameters (level 2), and for OpenGL 4.6 (level 1) where the driver has it
  (llvmpipe here has 4.5). Task and mesh stages (OpenGL has none) and stages reading a texture
  table (bindless textures, which llvmpipe lacks) are left to the SPIR-V oracles;
- the triangle fixture is drawn with the uniforms the back end sets (gpu_flip -1, gpu_zmap 1) and
  its pixels, row 0 first, are the ones lavapipe must give: the apex at the top of the frame.

  llvmpipe.py <vesk_shader_dump> <stdlib dir> <gl_run> <fixture.vesk>...
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from skip import missing  # noqa: E402
from lavapipe import SIZE, check_stream, harness_env, judge, write_triangle  # noqa: E402

GL_STAGES = {"vertex": "vert", "pixel": "frag", "compute": "comp"}


def run(cmd, env=None):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    return p.returncode, p.stdout


def main():
    dump, stdlib, gl_run, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    # Mesa's software driver, whatever GPU the machine has.
    env = harness_env(LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe", EGL_PLATFORM="surfaceless")
    faults, linked = [], 0
    work = tempfile.mkdtemp()
    try:
        for f in files:
            out = os.path.join(work, os.path.basename(f))
            os.mkdir(out)
            rc, text = run([dump, "-I", stdlib, f, out])
            if rc != 0:
                faults.append("%s: the file did not check:\n%s" % (f, text))
                continue
            stages = []
            for line in text.splitlines():
                name, stage = line.split()
                path = os.path.join(out, name + ".glsl")
                with open(path) as g:
                    if stage not in GL_STAGES or "GL_ARB_bindless_texture" in g.read():
                        continue
                stages.append((name, GL_STAGES[stage], path))
            kinds = [k for _, k, _ in stages]
            if kinds.count("vert") == 1 and kinds.count("frag") == 1:
                programs = [[s for s in stages if s[1] != "comp"]] + [[s] for s in stages if s[1] == "comp"]
            else:
                programs = [[s] for s in stages]
            for program in programs:
                where = "%s:%s" % (os.path.basename(f), "+".join(n for n, _, _ in program))
                args = ["%s:%s" % (k, p) for _, k, p in program]
                levels = [0, 1, 2] if any(k == "vert" for _, k, _ in program) else [0]
                for level in levels:
                    rc, text = run([gl_run, "link", str(level)] + args, env)
                    if rc == 3:
                        missing("an OpenGL 4.3 core driver (libgl1-mesa-dri, libegl-mesa0)")
                    if rc == 4 and level == 1:
                        continue
                    if rc != 0:
                        faults.append("%s at draw-parameter level %d: %s" % (where, level, text.strip()))
                    else:
                        linked += 1
            if os.path.basename(f) == "triangle.vesk":
                faults += draw(out, gl_run, env)
    finally:
        shutil.rmtree(work)
    for fault in faults:
        print(fault)
    print("%d programs linked by the OpenGL driver and the triangle drawn, %d faults" % (linked, len(faults)))
    sys.exit(1 if faults or not linked else 0)


def draw(out, gl_run, env):
    faults = check_stream(os.path.join(out, "vs.layout"))
    if faults:
        return faults
    vertices, pixels = os.path.join(out, "vertices"), os.path.join(out, "pixels")
    write_triangle(vertices)
    rc, text = run([gl_run, "draw", os.path.join(out, "vs.glsl"), os.path.join(out, "ps.glsl"), vertices, "20", "2,3",
                    str(SIZE), str(SIZE), pixels], env)
    if rc != 0:
        return ["triangle: gl_run: %s" % text]
    with open(pixels, "rb") as f:
        return judge(f.read(), "triangle on OpenGL")


if __name__ == "__main__":
    main()
