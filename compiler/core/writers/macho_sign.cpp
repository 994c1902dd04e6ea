// SHA-256 and the ad-hoc embedded signature every Mach-O file ends with, so that it runs
// without a signing tool.
#include <cstring>

#include "writers/bytes.h"
#include "writers/macho.h"

namespace {

// Computes SHA-256 and uses it to write a code signature behind the first N bytes of a Mach-O
// file. The caller reserves mo_codesig_size bytes at N, finishes everything before N, and only
// then calls mo_codesig_write, since each 4096-byte page is hashed as it stands and a later change
// would invalidate its hash. The numbers in the signature are big-endian, hence the put_be
// helpers.
constexpr u32 kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr u32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
    0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
constexpr u32 kPage = 4096;

// n must be 1 to 31: a shift by 32 is undefined.
u32 rotr(u32 v, u32 n) { return v >> n | v << (32 - n); }
u32 get_be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]); }
void put_be32(u8 *p, u32 v) {
    for (u32 i = 0; i < 4; i++) p[i] = u8(v >> (24 - 8 * i));
}
void put_be64(u8 *p, u64 v) {
    put_be32(p, u32(v >> 32));
    put_be32(p + 4, u32(v));
}

// Folds one 64-byte block into h. The eighth working variable is called k because h is the state.
void mo_sha256_block(u32 h[8], const u8 *block) {
    u32 w[64];
    for (u32 i = 0; i < 16; i++) w[i] = get_be32(block + 4 * i);
    for (u32 i = 16; i < 64; i++) {
        u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (u32 i = 0; i < 64; i++) {
        u32 t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

}  // namespace

void macho64_sha256(const u8 *bytes, u32 len, u8 out[32]) {
    u32 h[8];
    std::memcpy(h, kInit, sizeof h);
    u32 full = len / 64 * 64;
    for (u32 at = 0; at < full; at += 64) mo_sha256_block(h, bytes + at);
    u8 tail[128] = {};
    u32 r = len - full;
    if (r) std::memcpy(tail, bytes + full, r);
    tail[r] = 0x80;
    // The 0x80 byte and the 8-byte bit length must fit behind the rest: up to 55 bytes fit one
    // block (55 + 1 + 8 = 64). For len = 120, r is 56, so two blocks are hashed and 960 goes at
    // tail + 120.
    u32 end = r <= 55 ? 64 : 128;
    put_be64(tail + end - 8, u64(len) * 8);
    mo_sha256_block(h, tail);
    if (end == 128) mo_sha256_block(h, tail + 64);
    for (u32 i = 0; i < 8; i++) put_be32(out + 4 * i, h[i]);
}

u32 mo_codesig_size(u32 N, u32 ident_len) {
    u64 pages = (u64(N) + kPage - 1) / kPage;
    // 109 is 20 bytes of outer header and slot, 88 of code directory and the identifier's NUL. N =
    // 10000 with a 4-byte identifier has 3 pages: 109 + 4 + 96 = 209, rounded to 224.
    return u32(wr_align(109 + u64(ident_len) + 32 * pages, 16));
}

void mo_codesig_write(u8 *file, u32 N, const char *ident, u32 ident_len, u32 exec_seg_limit, u64 exec_seg_flags) {
    u32 pages = u32((u64(N) + kPage - 1) / kPage);
    u8 *s = file + N;
    // Clears the padding too, and every field not set below stays 0.
    std::memset(s, 0, mo_codesig_size(N, ident_len));
    put_be32(s, 0xFADE0CC0);  // embedded signature
    // The lengths stored here and in the code directory leave out the padding to 16.
    put_be32(s + 4, 109 + ident_len + 32 * pages);
    put_be32(s + 8, 1);
    put_be32(s + 12, 0);   // the code directory slot
    put_be32(s + 16, 20);
    u8 *cd = s + 20;
    put_be32(cd, 0xFADE0C02);
    put_be32(cd + 4, 89 + ident_len + 32 * pages);
    put_be32(cd + 8, 0x20400);
    put_be32(cd + 12, 0x20002);  // ad hoc, linker-signed
    // The hashes follow the identifier and its NUL, which starts at 88.
    put_be32(cd + 16, 89 + ident_len);
    put_be32(cd + 20, 88);
    put_be32(cd + 28, pages);
    put_be32(cd + 32, N);
    cd[36] = 32;  // hash size
    cd[37] = 2;   // SHA-256
    cd[39] = 12;  // 4096-byte pages
    put_be64(cd + 72, exec_seg_limit);
    put_be64(cd + 80, exec_seg_flags);
    if (ident_len) std::memcpy(cd + 88, ident, ident_len);
    u8 *hashes = cd + 89 + ident_len;
    for (u32 p = 0; p < pages; p++) {
        u32 from = p * kPage;
        // The last page is hashed at its true length: for N = 10000 the pages are 4096, 4096 and
        // 1808 bytes.
        u32 n = N - from < kPage ? N - from : kPage;
        macho64_sha256(file + from, n, hashes + 32 * p);
    }
}
