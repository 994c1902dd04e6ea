/* The C twin of ../threads.vesk: a pthread pool of the same shape as the thread runtime (one
 * lock, a queue per pool of up to four workers started as work waits, results handed back to
 * the submitting thread and delivered there, fans whose caller runs pieces while it waits).
 * n (100,000 unless given) empty tasks submitted and delivered, then n/100 tasks that fan over
 * 10 parts whose pieces fan again over 10. Prints "<ns tasks> <ns fans> <delivered> <sum>".
 * Built by bench/programs/threads.sh with gcc -O2 -pthread. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct Task {
    struct Task *next;
    long (*run)(long);
    long arg, result;
} Task;

typedef struct Fan {
    struct Fan *next;
    long (*run)(long);
    const long *args;
    long *results;
    int count, taken, done;
    pthread_cond_t *waiter;
} Fan;

typedef struct Pool {
    pthread_cond_t cv;
    Task *head, *tail;
    Fan *fans;
    int workers, idle, max, queued;
} Pool;

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t main_cv = PTHREAD_COND_INITIALIZER;
static Task *inbox;
static long outstanding;
static int stopping;
static __thread pthread_cond_t *my_cv;

static void *worker(void *arg);

static void grow(Pool *p, int waiting) {
    if (waiting > p->idle && p->workers < p->max) {
        pthread_t t;
        p->workers++;
        if (pthread_create(&t, NULL, worker, p) != 0) p->workers--;
        else pthread_detach(t);
    }
    if (p->idle > 0) pthread_cond_signal(&p->cv);
}

static Pool *pool_new(void) {
    Pool *p = calloc(1, sizeof *p);
    pthread_cond_init(&p->cv, NULL);
    p->max = 4;
    return p;
}

/* Runs piece i of f with the lock released; takes and leaves it held. */
static void run_piece(Fan *f, int i) {
    pthread_mutex_unlock(&mu);
    f->results[i] = f->run(f->args[i]);
    pthread_mutex_lock(&mu);
    if (++f->done == f->count) pthread_cond_signal(f->waiter);
}

static void *worker(void *arg) {
    Pool *p = arg;
    pthread_cond_t cv;
    pthread_cond_init(&cv, NULL);
    my_cv = &cv;
    pthread_mutex_lock(&mu);
    for (;;) {
        Fan *f = p->fans;
        if (f) {
            int i = f->taken++;
            if (f->taken == f->count) p->fans = f->next;
            run_piece(f, i);
            continue;
        }
        Task *t = p->head;
        if (t) {
            p->head = t->next;
            if (!p->head) p->tail = NULL;
            p->queued--;
            pthread_mutex_unlock(&mu);
            t->result = t->run(t->arg);
            pthread_mutex_lock(&mu);
            t->next = inbox;
            inbox = t;
            pthread_cond_signal(&main_cv);
            continue;
        }
        if (stopping) break;
        p->idle++;
        pthread_cond_wait(&p->cv, &mu);
        p->idle--;
    }
    p->workers--;
    pthread_mutex_unlock(&mu);
    pthread_cond_destroy(&cv);
    return NULL;
}

static void submit(Pool *p, long (*run)(long), long arg) {
    Task *t = malloc(sizeof *t);
    t->next = NULL;
    t->run = run;
    t->arg = arg;
    pthread_mutex_lock(&mu);
    if (p->tail) p->tail->next = t; else p->head = t;
    p->tail = t;
    p->queued++;
    outstanding++;
    grow(p, p->queued);
    pthread_mutex_unlock(&mu);
}

/* Runs run over args on the pool and its caller; results in order. */
static void fan(Pool *p, long (*run)(long), const long *args, long *results, int count) {
    Fan f = {NULL, run, args, results, count, 0, 0, my_cv};
    pthread_mutex_lock(&mu);
    if (!p->fans) p->fans = &f; else {
        Fan *last = p->fans;
        while (last->next) last = last->next;
        last->next = &f;
    }
    grow(p, count - 1);
    while (f.done < f.count) {
        if (f.taken < f.count) {
            int i = f.taken++;
            if (f.taken == f.count) {
                Fan **at = &p->fans;
                while (*at && *at != &f) at = &(*at)->next;
                if (*at) *at = f.next;
            }
            run_piece(&f, i);
        } else {
            pthread_cond_wait(f.waiter, &mu);
        }
    }
    pthread_mutex_unlock(&mu);
}

static long delivered, sum;
static void on_value(long v) { delivered++; sum += v; }

/* Delivers every result on the calling (main) thread until none is outstanding. */
static void wait_all(void) {
    pthread_mutex_lock(&mu);
    while (outstanding > 0) {
        while (!inbox) pthread_cond_wait(&main_cv, &mu);
        Task *got = inbox;
        inbox = NULL;
        pthread_mutex_unlock(&mu);
        long n = 0;
        while (got) {
            Task *next = got->next;
            on_value(got->result);
            free(got);
            got = next;
            n++;
        }
        pthread_mutex_lock(&mu);
        outstanding -= n;
    }
    pthread_mutex_unlock(&mu);
}

static Pool *work, *outer, *mid, *leaf;

static long nothing(long i) { return i; }
static long value(long x) { return x; }
static long spread_mid(long k) {
    long parts[10], leaves[10], s = 0;
    for (int i = 0; i < 10; i++) parts[i] = k + i;
    fan(leaf, value, parts, leaves, 10);
    for (int i = 0; i < 10; i++) s += leaves[i];
    return s;
}
static long spread(long k) {
    long parts[10], sums[10], s = 0;
    for (int i = 0; i < 10; i++) parts[i] = k + i;
    fan(mid, spread_mid, parts, sums, 10);
    for (int i = 0; i < 10; i++) s += sums[i];
    return s;
}

static long nanos(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

int main(int argc, char **argv) {
    long n = argc > 1 ? atol(argv[1]) : 100000;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    my_cv = &cv;
    work = pool_new();
    outer = pool_new();
    mid = pool_new();
    leaf = pool_new();
    long t0 = nanos();
    for (long i = 0; i < n; i++) submit(work, nothing, i);
    wait_all();
    long t1 = nanos();
    for (long k = 0; k < n / 100; k++) submit(outer, spread, k);
    wait_all();
    long t2 = nanos();
    printf("%ld %ld %ld %ld\n", t1 - t0, t2 - t1, delivered, sum);
    pthread_mutex_lock(&mu);
    stopping = 1;
    Pool *pools[] = {work, outer, mid, leaf};
    for (int i = 0; i < 4; i++) pthread_cond_broadcast(&pools[i]->cv);
    pthread_mutex_unlock(&mu);
    return 0;
}
