string-build linux with_build.tac
