test -j 4
