/* The C host of numbers.dll and other.dll under wine, and, built with VESK_TWIN on Linux over
   twin.c, their C twin: both print the same lines. */
#include <stdio.h>
#ifdef VESK_TWIN
#define FAR_CALLS 1
#else
#include <windows.h>
#endif

long long add_ints(long long, long long);
double scale(double, double);
long long sum_bytes(const char *, long long);
long long init_value(void);
long long name_length(long long);
long long apply_table(long long, long long);
long long call_through(long long (*)(long long), long long);

static int reached_main;

/* Called below two frames of the DLL: the stack walk through their unwind data passes both and
   reaches main. */
static long long callback(long long x) {
#ifndef VESK_TWIN
    void *frames[32];
    USHORT n = RtlCaptureStackBackTrace(0, 32, frames, NULL);
    HMODULE self = GetModuleHandleA(NULL);
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)((char *)self + ((IMAGE_DOS_HEADER *)self)->e_lfanew);
    char *lo = (char *)self, *hi = lo + nt->OptionalHeader.SizeOfImage;
    int outside = 0;
    for (USHORT i = 1; i < n; i++) {
        char *p = (char *)frames[i];
        if (p < lo || p >= hi) outside++;
        else if (outside >= 2) reached_main = 1;
    }
#else
    reached_main = 1;
#endif
    return x * 10;
}

int main(void) {
    const char text[] = "abc\xff";
    printf("%lld %g %lld %lld\n", add_ints(40, 2), scale(1.5, 4.0), sum_bytes(text, 4), init_value());
    printf("%lld %lld %lld %lld\n", name_length(0), name_length(2), apply_table(0, 21), apply_table(1, 9));
    printf("%lld %d\n", call_through(callback, 4), reached_main);
#ifndef VESK_TWIN
    HMODULE a = LoadLibraryA("numbers.dll"), again = LoadLibraryA("numbers.dll"), b = LoadLibraryA("other.dll");
    if (!a || a != again || !b) return 2;
    long long (*init_a)(void) = (long long (*)(void))GetProcAddress(a, "init_value");
    long long (*init_b)(void) = (long long (*)(void))GetProcAddress(b, "init_value");
    long long (*table_b)(long long, long long) = (long long (*)(long long, long long))GetProcAddress(b, "apply_table");
    long long (*names_b)(long long) = (long long (*)(long long))GetProcAddress(b, "name_length");
    printf("%lld %lld %lld %lld %d\n", init_a(), init_b(), table_b(0, 21), names_b(1), a != b);
#else
    printf("%lld %lld %lld %lld %d\n", 12341LL, 56781LL, 63LL, 4LL, 1);
#endif
    return 0;
}
