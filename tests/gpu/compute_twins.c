/* The C twins of the compute fixtures of e2e/shaders: each writes the job vk_run dispatches
 * (workgroup counts, then each buffer's binding, size and first contents) and what the buffers
 * must hold after the dispatch, computed here as the fixture's shader computes them.
 *   compute_twins <fixture> <job> <expected>
 * Signed overflow is left out of every computation, so that C's arithmetic is the shader's. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds the chosen fixture's buffers in the global table bufs and dumps them twice, first as
   input and then with the results filled in. main runs the fixture with 0, writes the job,
   releases the buffers, then runs it with 1 and writes the expected file in the same layout. The
   release between the runs matters: without it the second run would append its buffers after those
   of the first. */
struct Buf {
    uint32_t binding;
    uint32_t size;
    unsigned char *bytes;
};

static struct Buf bufs[8];
static int nbufs;
static uint32_t groups[3] = {1, 1, 1};

/* The zero fill is part of the job: output buffers start as zeros. The pointer stays valid until
   release, and the order of the calls is the order in the file. */
static void *add(uint32_t binding, uint32_t size) {
    struct Buf *b = &bufs[nbufs++];
    b->binding = binding;
    b->size = size;
    b->bytes = calloc(1, size);
    if (!b->bytes) exit(2);
    return b->bytes;
}

static void release(void) {
    for (int i = 0; i < nbufs; i++) free(bufs[i].bytes);
    nbufs = 0;
}

static void write_job(const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f) exit(2);
    fwrite(groups, 4, 3, f);
    for (int i = 0; i < nbufs; i++) {
        fwrite(&bufs[i].binding, 4, 1, f);
        fwrite(&bufs[i].size, 4, 1, f);
        fwrite(bufs[i].bytes, 1, bufs[i].size, f);
    }
    fclose(f);
}

/* arith: four buffers of 256 elements, 64 invocations a workgroup. */
static void arith(int result) {
    enum { N = 256 };
    groups[0] = N / 64;
    int32_t *src = add(0, N * 4);
    int32_t *ints = add(1, N * 4);
    float *floats = add(2, N * 4);
    int64_t *wide = add(3, N * 8);
    for (int i = 0; i < N; i++) src[i] = i * 37 - 3000;
    if (!result) return;
    for (int i = 0; i < N; i++) {
        int32_t a = src[i];
        int32_t b = a % 7 - 3;
        int32_t q = a / 5;
        /* The shader's case b == 0 keeps a / 5. With i = 84, a = 108 and 108 % 7 - 3 = 0, so q =
           21 and ints[84] = 629. */
        if (b != 0) q = a / b;
        /* The shift goes through uint32_t because shifting a negative signed value left is
           undefined in C. */
        ints[i] = ((((a * 3 + 7) / 2 - a % 5) + (int32_t)((uint32_t)a << 2)) ^ ((a >> 1) & 255)) | q;
        float x = (float)a;
        floats[i] = ((x * 0.5f) - 0.5625f) + fmodf(x, 3.0f) * 2.0f;
        /* big needs 64 bits for its square: a = 108 gives 108324, whose square 11734088976 is past
           32 bits. */
        int64_t big = (int64_t)a * 1003;
        wide[i] = (big * big) % 1000000007 + (big >> 3);
    }
}

static void loops(int result) {
    enum { N = 64 };
    groups[0] = N / 32;
    uint32_t *n = add(0, N * 4);
    uint32_t *out = add(1, N * 4);
    for (int i = 0; i < N; i++) n[i] = (uint32_t)(i % 20);
    if (!result) return;
    for (int i = 0; i < N; i++) {
        uint32_t k = n[i], sum = 0;
        /* For k = 3, j = 0 leaves sum 1, j = 1 is skipped and j = 2 leaves 28. Larger k wraps sum
           modulo 2^32, which unsigned arithmetic defines. */
        for (int64_t j = 0; j < (int64_t)k; j++) {
            if (j % 3 == 1) continue;
            sum += (uint32_t)j;
            for (int64_t m = 0; m < 2; m++) sum = sum * 3 + (uint32_t)m;
        }
        uint32_t steps = 0, x = k + 1;
        while (x != 1) {
            if (x % 2 == 0) x = x / 2;
            else x = 3 * x + 1;
            steps += 1;
            /* A bound the data does not reach: x starts at 20 or less, and the longest chain there
               takes 20 steps. */
            if (steps > 200) break;
        }
        out[i] = sum + steps * 7 + k * 2;
    }
}

static int32_t clamp_to(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : x > hi ? hi : x; }

/* The remainder takes the dividend's sign, so the result can be negative: gcd(-1, 36) is -1, and
   the shader must agree. */
static int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

static void helpers(int result) {
    enum { N = 48 };
    groups[0] = N / 16;
    int32_t *src = add(0, N * 4);
    int32_t *out = add(1, N * 4);
    for (int i = 0; i < N; i++) src[i] = i * 7 - 50;
    if (!result) return;
    for (int i = 0; i < N; i++) {
        int32_t lo = clamp_to(src[i] - 10, 0, 100), hi = clamp_to(src[i] + 10, 0, 100);
        out[i] = (hi - lo) * 1000 + gcd(src[i], 36) + clamp_to(src[i], 5, 50);
    }
}

struct Inner {
    uint32_t k;
    float w;
};
/* All members are 4 bytes wide, so there is no padding: pos is at 4, inner at 20, hist at 28, id
   at 40, and the array stride is 44. */
struct Particle {
    float mass;
    float pos[4];
    struct Inner inner;
    int32_t hist[3];
    uint32_t id;
};

static void structs(int result) {
    enum { N = 16 };
    groups[0] = N / 8;
    struct Particle *items = add(0, N * sizeof(struct Particle));
    struct Inner *one = add(1, sizeof(struct Inner));
    for (int i = 0; i < N; i++) {
        struct Particle p = {i * 0.25f, {(float)i, i + 0.5f, i * 2.0f, 1.5f}, {(uint32_t)i * 3, 0.125f * i}, {i, 2 * i, 3 * i}, 100u + i};
        items[i] = p;
    }
    one->k = 7;
    if (!result) return;
    /* Copied before the loop overwrites items[0]; read afterwards, inner.k would be 1 instead of 0
       and one->k would end as 8, not 7. */
    struct Particle first = items[0];
    for (int i = 0; i < N; i++) {
        struct Particle p = items[i], q = p;
        q.pos[0] = p.pos[0] + 0.5f * p.mass;
        q.pos[3] = p.pos[3] * 2.0f;
        q.inner.k = p.inner.k + 1;
        q.hist[1] = p.hist[0] + p.hist[2];
        q.id = p.id * 10 + (uint32_t)i;
        q.pos[1] = q.pos[1] + 1.0f;
        items[i] = q;
    }
    one->k = one->k + first.inner.k;
    one->w = first.pos[2];
}

struct Params {
    float scale;
    float offset[4];
    uint32_t count;
    int32_t bias;
};

static void uniform(int result) {
    enum { N = 64 };
    groups[0] = 1;
    float *src = add(0, N * 4);
    float *out = add(1, N * 4);
    struct Params *u = add(128, sizeof(struct Params));
    struct Params p = {1.5f, {0.25f, -2.0f, 0.0f, 0.0f}, 50, 3};
    *u = p;
    for (int i = 0; i < N; i++) src[i] = i * 0.5f;
    if (!result) return;
    /* Elements 50 to 63 stay zero, so a shader that ignores count shows up. For i = 4: 2 * 1.5 - 2
       + 0.25 * 3 = 1.75. */
    for (uint32_t i = 0; i < p.count; i++) out[i] = (src[i] * p.scale + p.offset[1]) + p.offset[0] * (float)p.bias;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: compute_twins <fixture> <job> <expected>\n", stderr);
        return 2;
    }
    static const struct {
        const char *name;
        void (*run)(int);
    } fixtures[] = {{"arith", arith}, {"loops", loops}, {"helpers", helpers}, {"structs", structs}, {"uniform", uniform}};
    for (size_t k = 0; k < sizeof fixtures / sizeof fixtures[0]; k++) {
        if (strcmp(argv[1], fixtures[k].name) != 0) continue;
        fixtures[k].run(0);
        write_job(argv[2]);
        release();
        fixtures[k].run(1);
        write_job(argv[3]);
        release();
        return 0;
    }
    fprintf(stderr, "compute_twins: no fixture %s\n", argv[1]);
    return 2;
}
