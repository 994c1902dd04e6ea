// What the command line needs of the console and the environment beyond the platform layer.
#pragma once

// Standard output and standard error write bytes as they are (no line-ending conversion).
void host_binary_stdio();
// Standard input reads bytes as they are.
void host_binary_stdin();
bool host_stderr_is_terminal();
// Whether standard output is a pipe or socket whose reader went away (a write there fails
// with EPIPE, or raises SIGPIPE).
bool host_stdout_reader_gone();
// Ends the process as a write to a closed pipe ends it by default (POSIX: SIGPIPE restored
// and raised); returns where there is no such signal.
void host_die_of_broken_pipe();
// Sets the environment variable VESK for child processes; false when the system refuses.
bool host_set_vesk_env(const char *path);
// Lets whoever may read the file run it (POSIX: an execute bit beside each read bit); true
// where files carry no such bits.
bool host_make_executable(const char *path);
