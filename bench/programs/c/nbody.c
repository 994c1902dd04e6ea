/* The n-body simulation of five planets over n steps (500000 unless given) of 0.01 days, the
   energy before and after printed with "%.9f": the C twin of ../nbody.vesk. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#define PI 3.141592653589793
/* With distances in astronomical units and time in years, a solar mass of 4 * PI * PI makes the
   gravitational constant 1, which is why no such factor appears in advance or energy. */
#define SOLAR_MASS (4.0 * PI * PI)
#define DAYS_PER_YEAR 365.24

struct Body { double x, y, z, vx, vy, vz, mass; };

/* Takes velocity per day and mass as a fraction of the sun's, and scales both to the per-year
   units used everywhere else, so the dt given to advance counts in years. */
static struct Body planet(double x, double y, double z, double vx, double vy, double vz, double mass) {
    struct Body b = {x, y, z, vx * DAYS_PER_YEAR, vy * DAYS_PER_YEAR, vz * DAYS_PER_YEAR, mass * SOLAR_MASS};
    return b;
}

/* Gives body 0 the velocity that cancels the others' momentum. This relies on body 0 having mass
   SOLAR_MASS and being at rest on entry: a second call would sum to about zero and stop it again. */
static void offset_momentum(struct Body *b) {
    double px = 0.0, py = 0.0, pz = 0.0;
    for (int i = 0; i < 5; i++) {
        px += b[i].vx * b[i].mass;
        py += b[i].vy * b[i].mass;
        pz += b[i].vz * b[i].mass;
    }
    b[0].vx = -px / SOLAR_MASS;
    b[0].vy = -py / SOLAR_MASS;
    b[0].vz = -pz / SOLAR_MASS;
}

static void advance(struct Body *b, double dt) {
    for (int i = 0; i < 5; i++) {
        double bix = b[i].x, biy = b[i].y, biz = b[i].z, bimass = b[i].mass;
        double bivx = b[i].vx, bivy = b[i].vy, bivz = b[i].vz;
        /* Starting at i + 1 visits each pair once and updates both bodies with opposite pushes.
           Since j never equals i, body i's velocity can stay in locals until the loop ends. */
        for (int j = i + 1; j < 5; j++) {
            double dx = bix - b[j].x, dy = biy - b[j].y, dz = biz - b[j].z;
            double d2 = dx * dx + dy * dy + dz * dz;
            /* dx, dy and dz are not normalised, hence the cube of the distance: for d2 = 4 and dt
               = 0.01 this is 0.01 / (4 * 2) = 0.00125. */
            double mag = dt / (d2 * sqrt(d2));
            double bim = bimass * mag, bjm = b[j].mass * mag;
            bivx -= dx * bjm;
            bivy -= dy * bjm;
            bivz -= dz * bjm;
            b[j].vx += dx * bim;
            b[j].vy += dy * bim;
            b[j].vz += dz * bim;
        }
        b[i].vx = bivx;
        b[i].vy = bivy;
        b[i].vz = bivz;
    }
    /* Positions move only after every pair is done, so all forces in a step come from the same
       positions, while the move uses the new velocities. */
    for (int i = 0; i < 5; i++) {
        b[i].x += dt * b[i].vx;
        b[i].y += dt * b[i].vy;
        b[i].z += dt * b[i].vz;
    }
}

static double energy(const struct Body *b) {
    double e = 0.0;
    for (int i = 0; i < 5; i++) {
        e += 0.5 * b[i].mass * (b[i].vx * b[i].vx + b[i].vy * b[i].vy + b[i].vz * b[i].vz);
        for (int j = i + 1; j < 5; j++) {
            double dx = b[i].x - b[j].x, dy = b[i].y - b[j].y, dz = b[i].z - b[j].z;
            /* Potential energy is negative and belongs to the pair, so it is subtracted once per
               pair. */
            e -= (b[i].mass * b[j].mass) / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

int main(int argc, char **argv) {
    struct Body bodies[5] = {
        {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, SOLAR_MASS},
        planet(4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03,
               7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04),
        planet(8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03,
               4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04),
        planet(1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03,
               2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05),
        planet(1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03,
               1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05),
    };
    /* Must precede the first energy printout, as it changes the sun's velocity. */
    offset_momentum(bodies);
    printf("%.9f\n", energy(bodies));
    long n = argc > 1 ? atol(argv[1]) : 500000;
    for (long step = 0; step < n; step++) advance(bodies, 0.01);
    printf("%.9f\n", energy(bodies));
    return 0;
}
