// The setup command: puts the directory of the running vesk on the user's PATH, or with
// `remove` takes it off. On Windows the PATH is the user's registry value; on POSIX it is a
// marked block in the shell start files.
#pragma once

// 0 done (also when there was nothing to do), 1 when it could not be done; what was there
// before stays as it was then.
int cmd_setup(bool remove);
