/* The C twin of numbers.vesk. */
static long long inits;
static long long started;
static const char *names[3] = {"zero", "one", "two"};
static long long twice(long long x) { return 2 * x; }
static long long square(long long x) { return x * x; }
static long long (*table[2])(long long) = {twice, square};
/* Runs when the program or library is loaded, before main, so init_value gives 1234 * 10 + 1 =
   12341. */
__attribute__((constructor)) static void start(void) { inits += 1; started = 1234; }
long long add_ints(long long a, long long b) { return a + b; }
double scale(double x, double k) { return x * k; }
/* Bytes count as unsigned: "abc\xff" gives 97 + 98 + 99 + 255 = 549. */
long long sum_bytes(const char *p, long long n) {
    long long t = 0;
    for (long long i = 0; i < n; i++) t += (unsigned char)p[i];
    return t;
}
long long init_value(void) { return started * 10 + inits; }
long long name_length(long long i) { long long n = 0; while (names[i][n]) n++; return n; }
long long apply_table(long long i, long long x) { return table[i](x); }
/* Work remains after both calls, so neither is a tail call. With x * 10 and 4: (50 + 1) * 2 = 102. */
static long long inner(long long (*cb)(long long), long long x) { return cb(x + 1) + 1; }
long long call_through(long long (*cb)(long long), long long x) { return inner(cb, x) * 2; }
