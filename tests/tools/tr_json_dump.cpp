// Test tool: reads translation files with the localization's JSON reader and prints, per file,
// either the tree (objects as lists of [key, value] pairs, in order, strings as JSON) or the
// one message with its line and column.
//   vesk_tr_json_dump <file>...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compile/tr_json.h"
#include "front/arena.h"
#include "front/platform.h"

namespace {

void put_string(std::string &out, const char *s, u32 len) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (u32 i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void put_node(std::string &out, const JsonValue *n) {
    if (n->type == JSON_STRING) {
        put_string(out, n->string, u32(n->count));
        return;
    }
    out += '[';
    for (u64 i = 0; i < n->count; i++) {
        const JsonMember &m = n->members[i];
        if (i) out += ',';
        out += '[';
        put_string(out, m.key, u32(m.key_len));
        out += ',';
        put_node(out, m.value);
        out += ']';
    }
    out += ']';
}

void print_diag(const Diag *d, void *) { std::printf("error %u:%u %s\n", d->pos.line, d->pos.col, d->message); }

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        std::printf("== %s\n", argv[i]);
        char *text = nullptr;
        u64 len = 0;
        if (vesk_read_regular(argv[i], u64(64) << 20, false, &text, &len) != VESK_READ_OK) {
            std::printf("unreadable\n");
            continue;
        }
        Arena *arena = vesk_arena_create(1u << 20);
        TrReport report{arena, print_diag, nullptr, true};
        TrJsonFile file;
        if (tr_json_read_file(&report, &file, argv[i], text, len)) {
            std::string out;
            put_node(out, file.top);
            std::printf("%s\n", out.c_str());
            tr_json_file_free(&file);
        }
        vesk_arena_destroy(arena);
        std::free(text);
    }
    return 0;
}
