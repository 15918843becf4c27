// PrepareProcess: what the command makes sure of before anything else runs.
//
//   - Descriptors 0, 1 and 2 are open: a closed one is opened on the null device, so that no
//     descriptor the program opens later (an eventfd, a pipe) takes its number and is then read
//     as standard input or written as standard output. Closed standard input thus reads as an
//     empty input.
//   - SIGPIPE is ignored: a log line or a reply written to a reader that went away fails and
//     is dropped, instead of ending the process and leaving its children running.
//
// Child programs get the default action for every signal back (base/process.h).
//
// Call it first in main, before any thread starts.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_PROCESS_SETUP_H_
#define VESK_CMD_VESK_TAMSEL_CMD_PROCESS_SETUP_H_

namespace cmd {

void PrepareProcess();

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_PROCESS_SETUP_H_
