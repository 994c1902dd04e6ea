// Test tool: checks a file as `vesk check` does, shader emission included, and writes what
// each shader of the root module was given into a directory: <name>.glsl, <name>.msl,
// <name>.layout, <name>.spv (its SPIR-V, decoded from the Base64 text) and <name>.tree (the
// description tree the emitter read); then prints one line "<name> <stage>" per shader.
//   vesk_shader_dump [-I <dir>]... <file> <out dir>
// With --print and a list of the texts (glsl, msl, layout, spirv) it prints those instead, each
// after a line "== <name> <text>", for fixtures that show them.
//   vesk_shader_dump [-I <dir>]... --print <text>[,<text>]... <file>
// The exit status is 1 when the file does not check, 2 for a usage error or a file that could
// not be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/cmd_check.h"
#include "cli/host.h"
#include "cli/load.h"

namespace {

struct Dump {
    const char *dir;    // or null: print
    const char *print;  // the texts to print
    bool ok;
};

bool write_file(const std::string &path, const char *bytes, size_t len) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes, 1, len, f) == len;
    return std::fclose(f) == 0 && ok;
}

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Every character outside the alphabet is skipped, as the GPU library's reader skips it.
std::string base64_decode(const char *text, size_t len) {
    std::string out;
    unsigned bits = 0, pending = 0;
    for (size_t i = 0; i < len; i++) {
        int v = b64_value(text[i]);
        if (v < 0) continue;
        bits = (bits << 6) | unsigned(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(char((bits >> pending) & 0xFF));
        }
    }
    return out;
}

const AstExpr *field_text(const AstConst *c, const char *name) {
    const AstExpr *init = c->init;
    if (!init || init->kind != EXPR_STRUCT_LIT) return nullptr;
    for (u32 i = 0; i < init->struct_lit.field_count; i++) {
        const AstFieldInit &f = init->struct_lit.fields[i];
        if (f.value && f.value->kind == EXPR_STRING && f.name_len == std::strlen(name) && std::memcmp(f.name, name, f.name_len) == 0)
            return f.value;
    }
    return nullptr;
}

const char *stage_word(u8 stage) {
    switch (stage) {
    case SHADER_VERTEX: return "vertex";
    case SHADER_PIXEL: return "pixel";
    case SHADER_COMPUTE: return "compute";
    case SHADER_TASK: return "task";
    case SHADER_MESH: return "mesh";
    default: return "helper";
    }
}

// Prints the texts --print lists, in its order.
void print(const AstConst *c, const char *list) {
    for (const char *p = list; *p;) {
        const char *end = std::strchr(p, ',');
        std::string part(p, end ? size_t(end - p) : std::strlen(p));
        const AstExpr *t = field_text(c, part.c_str());
        std::printf("== %.*s %s\n", int(c->name_len), c->name, part.c_str());
        if (t) std::fwrite(t->string_lit.text, 1, t->string_lit.text_len, stdout);
        if (!end) break;
        p = end + 1;
    }
}

void dump(const AstModule *root, void *user) {
    auto *d = static_cast<Dump *>(user);
    for (const AstConst *c = root ? root->consts : nullptr; c; c = c->next) {
        if (!c->shader_of) continue;
        if (!d->dir) {
            print(c, d->print);
            continue;
        }
        std::string stem = std::string(d->dir) + "/" + std::string(c->name, c->name_len);
        static const char *const exts[] = {"glsl", "msl", "layout"};
        for (const char *ext : exts) {
            const AstExpr *t = field_text(c, ext);
            if (!t || !write_file(stem + "." + ext, t->string_lit.text, t->string_lit.text_len)) d->ok = false;
        }
        const AstExpr *spirv = field_text(c, "spirv");
        std::string code = spirv ? base64_decode(spirv->string_lit.text, spirv->string_lit.text_len) : std::string();
        if (!spirv || !write_file(stem + ".spv", code.data(), code.size())) d->ok = false;
        const AstFn *f = c->shader_of;
        if (!f->shader_tree || !write_file(stem + ".tree", f->shader_tree, f->shader_tree_len)) d->ok = false;
        std::printf("%.*s %s\n", int(c->name_len), c->name, stage_word(f->shader_stage));
    }
}

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    if (parse_global_options(&argc, argv) >= 0) return 2;
    const char *path = nullptr, *dir = nullptr, *texts = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-I") == 0 && i + 1 < argc) add_extra_path(argv[++i]);
        else if (std::strcmp(argv[i], "--print") == 0 && i + 1 < argc) texts = argv[++i];
        else if (!path) path = argv[i];
        else if (!dir) dir = argv[i];
        else path = nullptr;
    }
    if (!path || !dir == !texts) {
        std::fputs("usage: vesk_shader_dump [-I <dir>]... <file> <out dir>\n"
                   "       vesk_shader_dump [-I <dir>]... --print <text>[,<text>]... <file>\n", stderr);
        return 2;
    }
    Dump d{dir, texts, true};
    check_begin_file(path);
    if (!check_file_then(path, dump, &d)) return 1;
    return d.ok ? 0 : 2;
}
