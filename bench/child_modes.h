// What gemx_bench does when the driver starts it again as a child process:
//
//   --client <go> <ms> <out>                        one of our concurrent clients
//   --floor-client <address> <go> <ms> <out>        one of the floor's concurrent clients
//   --floor-server <folder>                         the floor's server, in a process of its own
//   --first <out>                                   a fresh process's first call, timed
//   --warm-calls <warm-up> <n>                      n marked warm calls, for a system-call trace
//   --floor-calls <address> <warm-up> <n>           the same for the floor's client
//   --syscall-costs <iterations>                    each system call of a warm call, timed alone
//
// A concurrent client writes <out>.ready once it is ready to call, waits for
// the go file to hold the common start time (ns on now_ns()'s clock), calls
// for ms milliseconds from then, and writes to out its failed calls, how
// late its first call started after the common start (us), the CPU time of
// its calls (us), then one latency (us) a line.
#pragma once

namespace bench {

// Runs the child mode argv names and returns its exit status; false in
// *handled (and nothing done) when argv names none.
int child_main(int argc, char **argv, bool *handled);

}  // namespace bench
