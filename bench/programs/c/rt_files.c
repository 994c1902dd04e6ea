/* The C twin of rt_files.vesk: the same file written and read back in 64 KiB and then 1 MiB
   calls, with the same system calls the Linux bridge makes (open with O_CLOEXEC, one write or
   read a call), each phase timed by the monotonic clock. Same output.
     rt_files <path> <MiB> */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int64_t nanos(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void write_all(const char *path, unsigned char *buf, int64_t chunk, int64_t total) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) exit(2);
    for (int64_t done = 0; done < total;) {
        ssize_t w = write(fd, buf, (size_t)chunk);
        if (w <= 0) exit(3);
        done += w;
    }
    close(fd);
}

static int64_t read_all(const char *path, unsigned char *buf, int64_t chunk) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) exit(4);
    int64_t sum = 0;
    for (;;) {
        ssize_t r = read(fd, buf, (size_t)chunk);
        if (r < 0) exit(5);
        if (r == 0) break;
        sum += buf[r - 1];
    }
    close(fd);
    return sum;
}

int main(int argc, char **argv) {
    if (argc < 3) return 1;
    int64_t total = atoll(argv[2]) * 1048576;
    unsigned char *buf = calloc(1, 1048576);
    if (!buf) return 1;
    for (int64_t i = 0; i < 1048576; i++) buf[i] = (unsigned char)(i * 7 % 251);
    int64_t times[4], sum = 0;
    const int64_t chunks[2] = {65536, 1048576};
    for (int k = 0; k < 2; k++) {
        int64_t t0 = nanos();
        write_all(argv[1], buf, chunks[k], total);
        int64_t t1 = nanos();
        sum += read_all(argv[1], buf, chunks[k]);
        int64_t t2 = nanos();
        times[2 * k] = t1 - t0;
        times[2 * k + 1] = t2 - t1;
    }
    printf("%lld %lld %lld %lld %lld\n", (long long)times[0], (long long)times[1], (long long)times[2],
           (long long)times[3], (long long)sum);
    return 0;
}
