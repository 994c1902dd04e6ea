#include <cstdio>

int main() {
    std::puts("vesk 2.0.26");
    return 0;
}
