/* fib(32) by plain recursion: the C twin of ../fib.vesk at its default size. */
#include <stdio.h>

static long fib(long n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

int main(void) {
    printf("%ld\n", fib(32));
    return 0;
}
