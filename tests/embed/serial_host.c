/* A host for the save and restore twin: it loads a script of one component "State", spawns
 * it, sets its state by the dispatches of a command file, saves it and prints the stream,
 * restores that stream into a fresh instance of the same script and into an instance of a
 * changed script, and prints what each saves again.
 *
 * Usage: serial_host <script> <changed script> <commands>
 * A command line is "<handler> <letters> <word>..." with each word a decimal i64, or for an
 * "s" letter a hex text ("-" for the empty one).
 * Output, per save: "save <label>" then one line per op: "<op> <name hex> <a> [text hex]",
 * and "restore <label> <code>" with each diagnostic "diag <message>". Exit 0, or 1 when a step
 * failed outright. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veskvm100.h"

static const char kHandlers[] = "fn handlers() {\n    @emit @dispatch fn touch() -> void;\n}\n";

static char *read_all(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *text = malloc((size_t)n + 1);
    if (text && fread(text, 1, (size_t)n, f) != (size_t)n) n = 0;
    if (text) text[n] = 0;
    fclose(f);
    return text;
}

static void hex(const char *bytes, int64_t n) {
    if (n <= 0) {
        fputs("-", stdout);
        return;
    }
    for (int64_t i = 0; i < n; i++) printf("%02x", (unsigned char)bytes[i]);
}

static int unhex(const char *text, char *out) {
    if (strcmp(text, "-") == 0) return 0;
    int n = 0;
    for (; text[0] && text[1]; text += 2) {
        unsigned v;
        sscanf(text, "%2x", &v);
        out[n++] = (char)v;
    }
    return n;
}

/* The stream a save wrote, for the restores. */
struct Op {
    int64_t op;
    char *name;
    int64_t name_len;
    int64_t a;
    char *text;
    int64_t text_len;
};
static struct Op ops[100000];
static int op_count;

static int64_t writer(uint64_t keep, int64_t op, const SerialRecord *r) {
    printf("%lld ", (long long)op);
    hex(r->name, r->name_len);
    printf(" %lld", (long long)(op == 6 ? 0 : r->a));
    if (op == 6) {
        putchar(' ');
        hex((const char *)(intptr_t)r->a, r->b);
    }
    putchar('\n');
    if (keep && op_count < 100000) {
        struct Op *o = &ops[op_count++];
        o->op = op;
        o->name = malloc((size_t)r->name_len + 1);
        memcpy(o->name, r->name, (size_t)r->name_len);
        o->name_len = r->name_len;
        o->a = r->a;
        o->text = NULL;
        o->text_len = 0;
        if (op == 6) {
            o->text = malloc((size_t)r->b + 1);
            memcpy(o->text, (const char *)(intptr_t)r->a, (size_t)r->b);
            o->text_len = r->b;
        }
    }
    return 0;
}

/* Answers a read from the stream: the first field of that name and kind directly inside the
 * object the reader stands in (the stack of entered objects is the reader's path); at the top,
 * the header and "vars". */
static int path[64], depth;

static int named(const struct Op *o, const SerialRecord *r) {
    return o->name_len == r->name_len && memcmp(o->name, r->name, (size_t)r->name_len) == 0;
}

static int find(int from, int64_t kind, const SerialRecord *r) {
    int level = 0;
    for (int i = from; i < op_count; i++) {
        if (level == 1 && ops[i].op == kind && named(&ops[i], r)) return i;
        if (ops[i].op == 0) level++;
        else if (ops[i].op == 1 && --level == 0) return -1;
    }
    return -1;
}

static int64_t reader(uint64_t user, int64_t op, const SerialRecord *r) {
    (void)user;
    if (op == 11) {
        if (depth > 0) depth--;
        return 0;
    }
    int at;
    if (depth == 0) {
        at = -1;
        for (int i = 0; i < 3 && i < op_count; i++)
            if (ops[i].op == (op == 10 ? 0 : op - 10) && named(&ops[i], r)) at = i;
    } else {
        at = find(path[depth - 1], op == 10 ? 0 : op - 10, r);
    }
    if (at < 0) return 0;
    if (op == 10) {
        if (depth < 64) path[depth++] = at;
        return 1;
    }
    if (op == 16) __veskvm_return_string(ops[at].text, ops[at].text_len);
    else ((SerialRecord *)r)->out = ops[at].a;
    return 1;
}

static VmInstance *loaded(VmContext *c, const char *text) {
    VmInstance *in = __veskvm_instance_create(c, 1, NULL, 0);
    if (__veskvm_instance_load(in, text, (int64_t)strlen(text), "state.vesk", 10) != 0) {
        for (uint32_t i = 0; i < __veskvm_diag_count(in); i++) {
            int64_t n = 0, w[5];
            const char *m = __veskvm_diag(in, i, 0, &n);
            __veskvm_diag(in, i, 2, w);
            fprintf(stderr, "serial_host: %lld:%lld %.*s\n", (long long)w[1], (long long)w[2], (int)n, m);
        }
        return NULL;
    }
    return in;
}

static void restore_and_save(VmContext *c, const char *text, const char *label) {
    VmInstance *in = loaded(c, text);
    if (!in) {
        printf("restore %s load-failed\n", label);
        return;
    }
    depth = 0;
    int64_t h = __veskvm_restore(in, 0, reader);
    printf("restore %s %lld\n", label, (long long)(h > 0 ? 0 : h));
    for (uint32_t i = 0; i < __veskvm_diag_count(in); i++) {
        int64_t n = 0;
        const char *m = __veskvm_diag(in, i, 0, &n);
        printf("diag %.*s\n", (int)n, m);
    }
    if (h > 0) {
        printf("save %s\n", label);
        __veskvm_save(in, (VmHandle)h, 0, writer);
    }
    __veskvm_instance_destroy(in);
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: serial_host <script> <changed script> <commands>\n", stderr);
        return 2;
    }
    char *script = read_all(argv[1]), *changed = read_all(argv[2]), *commands = read_all(argv[3]);
    if (!script || !changed || !commands) return 2;
    char iface[512];
    snprintf(iface, sizeof iface, "gen game.handlers %zu\n%s", strlen(kHandlers), kHandlers);
    VmContext *c = __veskvm_context_create("twin", 4, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x80, NULL);
    __veskvm_context_add_host(c, "game", 4, iface, (int64_t)strlen(iface));
    if (__veskvm_context_seal(c, NULL) != 0) return 1;
    VmInstance *in = loaded(c, script);
    int64_t h = in ? __veskvm_spawn(in, "State", 5) : -1;
    if (h <= 0) {
        fprintf(stderr, "serial_host: spawn %lld\n", (long long)h);
        return 1;
    }
    static char texts[64][4096];
    for (char *line = strtok(commands, "\n"); line; line = strtok(NULL, "\n")) {
        char handler[256], letters[80];
        int at = 0;
        if (sscanf(line, "%255s %79s %n", handler, letters, &at) < 2) continue;
        int64_t words[130] = {0};
        int w = 0, t = 0;
        char *rest = line + at;
        for (size_t k = 0; k + 1 < strlen(letters); k++) {
            char word[8200];
            int used = 0;
            if (sscanf(rest, "%8199s %n", word, &used) < 1) break;
            rest += used;
            if (letters[k] == 's') {
                int n = unhex(word, texts[t]);
                words[w++] = (int64_t)(intptr_t)texts[t++];
                words[w++] = n;
            } else {
                words[w++] = strtoll(word, NULL, 10);
            }
        }
        int64_t code = __veskvm_dispatch(in, (VmHandle)h, handler, (uint32_t)strlen(handler), letters, strlen(letters), words);
        if (code != 0) {
            int64_t n = 0;
            const char *m = __veskvm_error(in, 0, &n);
            fprintf(stderr, "serial_host: %s gave %lld: %.*s\n", handler, (long long)code, (int)n, m);
            return 1;
        }
    }
    printf("save first\n");
    if (__veskvm_save(in, (VmHandle)h, 1, writer) != 0) return 1;
    __veskvm_instance_destroy(in);
    restore_and_save(c, script, "fresh");
    restore_and_save(c, changed, "changed");
    __veskvm_context_destroy(c);
    for (int i = 0; i < op_count; i++) {
        free(ops[i].name);
        free(ops[i].text);
    }
    free(script);
    free(changed);
    free(commands);
    return 0;
}
