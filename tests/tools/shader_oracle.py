"""The oracles of shader emission, over every shader of the fixture files given:

- the SPIR-V is valid for Vulkan 1.3 (spirv-val --target-env vulkan1.3);
- the GLSL is valid OpenGL GLSL for its stage (glslangValidator -S <stage>), and compiled for
  OpenGL SPIR-V (glslangValidator -G) it declares, for every variable and struct both modules
  name alike, the same Binding, Location, BuiltIn and Offset decorations, and the same execution
  modes: the OpenGL-only uniforms aside (gpu_u_*, gpu_flip, gpu_zmap, gpu_base_instance), and
  the fragment origin, which Vulkan requires upper-left and OpenGL's SPIR-V gives lower-left (both
  number the target's rows from the one the frame is read back from first); a stage that reads a
  texture table uses OpenGL's bindless textures, which glslang compiles to no SPIR-V, and is
  judged by the first two checks alone;
- a task or mesh stage, which OpenGL has not, has GLSL for Vulkan: it is compiled for Vulkan
  1.3 (glslangValidator -V) and compared with the SPIR-V in the same way;
- the layout text's structs have the sizes and alignments of the tree's "types", their members
  the tree's offsets and sizes, and the SPIR-V's Offset decorations of the same members agree.

  shader_oracle.py <vesk_shader_dump> <stdlib dir> <fixture.vesk>...
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skip import missing  # noqa: E402

STAGES = {"vertex": "vert", "pixel": "frag", "compute": "comp", "task": "task", "mesh": "mesh"}
GL_ONLY = re.compile(r"^(gpu_u_.*|gpu_flip|gpu_zmap|gpu_base_instance)$")


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def decorations(dis):
    """What a disassembly declares: {name: set of (kind, member, value)} and its modes."""
    names, members = {}, {}
    decos = {}
    modes = set()
    for line in dis.splitlines():
        t = line.split()
        if not t:
            continue
        if t[0] == "OpName":
            names[t[1]] = t[2].strip('"')
        elif t[0] == "OpExecutionMode":
            modes.add(" ".join(t[2:]))
        elif t[0] == "OpExecutionModeId" and t[2] == "LocalSizeId":
            # glslang gives a task or mesh stage's size as constants: uint_4 is 4.
            modes.add("LocalSize " + " ".join(x.split("_")[-1] for x in t[3:6]))
        elif t[0] == "OpDecorate" and t[2] in ("Binding", "Location", "BuiltIn"):
            decos.setdefault(t[1], set()).add((t[2], -1, t[3]))
        elif t[0] == "OpMemberDecorate" and t[3] in ("Offset", "BuiltIn"):
            decos.setdefault(t[1], set()).add((t[3], int(t[2]), t[4]))
    by_name = {}
    for ident, found in decos.items():
        name = names.get(ident, ident.lstrip("%"))
        by_name.setdefault(name, set()).update(found)
    return by_name, modes


def compare(ours, theirs, where):
    faults = []
    (a, amodes), (b, bmodes) = ours, theirs
    compared = 0
    for name in sorted(set(a) & set(b)):
        if GL_ONLY.match(name):
            continue
        compared += 1
        if a[name] != b[name]:
            faults.append("%s: %s is declared %s in the SPIR-V but %s from the GLSL" % (where, name, sorted(a[name]), sorted(b[name])))
    origin = re.compile(r"^Origin(Upper|Lower)Left$")
    am = {m for m in amodes if not origin.match(m)}
    bm = {m for m in bmodes if not origin.match(m)}
    if am != bm:
        faults.append("%s: execution modes %s in the SPIR-V, %s from the GLSL" % (where, sorted(am), sorted(bm)))
    # Every resource and interface variable of the SPIR-V has its twin in the GLSL's.
    for name, found in a.items():
        if any(k in ("Binding", "Location") for k, _, _ in found) and name not in b and not name.startswith("gpu_r") and not GL_ONLY.match(name):
            faults.append("%s: %s is in the SPIR-V only" % (where, name))
    return faults, compared


def layout_faults(layout, tree, spirv_decos, where):
    faults = []
    structs, members = {}, {}
    for line in layout.splitlines():
        t = line.split()
        if t[0] == "struct":
            structs[t[1]] = {"size": int(t[2]), "align": int(t[3]), "members": int(t[4]), "tree": t[5]}
        elif t[0] == "member":
            members.setdefault(t[1], []).append({"index": int(t[2]), "offset": int(t[3]), "size": int(t[4]), "name": t[5]})
    types = {t["name"]: t for t in tree["types"]}
    for name, s in structs.items():
        t = types.get(s["tree"])
        if not t:
            faults.append("%s: layout struct %s names %s, which the tree has not" % (where, name, s["tree"]))
            continue
        if (s["size"], s["align"]) != (t["size"], t["align"]):
            faults.append("%s: %s is %d/%d in the layout, %d/%d in the tree" % (where, name, s["size"], s["align"], t["size"], t["align"]))
        ms = members.get(name, [])
        if len(ms) != s["members"]:
            faults.append("%s: %s lists %d members of %d" % (where, name, len(ms), s["members"]))
        offsets = {m: int(v) for k, m, v in spirv_decos.get(name, set()) if k == "Offset"}
        for f in t["fields"]:
            m = [m for m in ms if m["name"] == f["name"]]
            if len(m) != 1:
                faults.append("%s: %s.%s has no member in the layout" % (where, name, f["name"]))
                continue
            m = m[0]
            if (m["offset"], m["size"]) != (f["offset"], f["size"]):
                faults.append("%s: %s.%s at %d (%d bytes) in the layout, %d (%d) in the tree" % (where, name, f["name"], m["offset"], m["size"], f["offset"], f["size"]))
            if offsets.get(m["index"]) != f["offset"]:
                faults.append("%s: %s member %d has Offset %s in the SPIR-V, the tree %d" % (where, name, m["index"], offsets.get(m["index"]), f["offset"]))
    return faults


def main():
    for tool in ("spirv-val", "spirv-dis", "glslangValidator"):
        if not shutil.which(tool):
            missing(tool)
    dump, stdlib, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    faults = []
    checked = 0
    work = tempfile.mkdtemp()
    try:
        for f in files:
            out = os.path.join(work, os.path.basename(f))
            os.mkdir(out)
            rc, text = run([dump, "-I", stdlib, f, out])
            if rc != 0:
                faults.append("%s: the file did not check:\n%s" % (f, text))
                continue
            for line in text.splitlines():
                name, stage = line.split()
                where = "%s:%s" % (os.path.basename(f), name)
                stem = os.path.join(out, name)
                if stage not in STAGES:
                    faults.append("%s: no oracle for a %s stage" % (where, stage))
                    continue
                rc, msg = run(["spirv-val", "--target-env", "vulkan1.3", stem + ".spv"])
                if rc != 0:
                    faults.append("%s: spirv-val: %s" % (where, msg))
                vulkan = stage in ("task", "mesh")
                if not vulkan:
                    rc, msg = run(["glslangValidator", "-S", STAGES[stage], stem + ".glsl"])
                    if rc != 0:
                        faults.append("%s: glslangValidator: %s" % (where, msg))
                with open(stem + ".glsl") as gf:
                    bindless = "GL_ARB_bindless_texture" in gf.read()
                if bindless:
                    # glslang compiles OpenGL's bindless textures to no SPIR-V: the GLSL is
                    # judged by -S alone, the SPIR-V by spirv-val.
                    checked += 1
                    continue
                target = ["-V", "--target-env", "vulkan1.3"] if vulkan else ["-G"]
                rc, msg = run(["glslangValidator"] + target + ["-S", STAGES[stage], stem + ".glsl", "-o", stem + ".gl.spv"])
                if rc != 0:
                    faults.append("%s: glslangValidator %s: %s" % (where, target[0], msg))
                    continue
                ours = decorations(run(["spirv-dis", stem + ".spv"])[1])
                theirs = decorations(run(["spirv-dis", stem + ".gl.spv"])[1])
                found, compared = compare(ours, theirs, where)
                faults += found
                with open(stem + ".layout") as lf, open(stem + ".tree") as tf:
                    faults += layout_faults(lf.read(), json.load(tf), ours[0], where)
                checked += 1
    finally:
        shutil.rmtree(work)
    for fault in faults:
        print(fault)
    print("%d shaders checked, %d faults" % (checked, len(faults)))
    sys.exit(1 if faults or not checked else 0)


if __name__ == "__main__":
    main()
